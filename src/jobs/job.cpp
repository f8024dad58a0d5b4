/*
 * Writes a job record into a JSON writer as one object; the order of the calls here is the order
 * of the keys in the output.
 */
#include "jobs/job.h"

namespace orrelin {

void writeJson(json::Writer& w, const Job& job) {
  w.beginObject();
  w.key("kind");
  w.string(job.kind);
  w.key("state");
  w.string(job.state);
  w.key("message");
  w.string(job.message);
  w.key("progress");
  w.number(job.progress);
  w.key("total");
  w.number(job.total);
  w.key("startedAt");
  w.string(job.startedAt);
  if (!job.finishedAt.empty()) {
    w.key("finishedAt");
    w.string(job.finishedAt);
  }
  w.key("log");
  w.string(job.log.view());
  w.endObject();
}

}  // namespace orrelin
