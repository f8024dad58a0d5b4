#include "cli/api_records.h"

#include <boost/describe/class.hpp>

#include "base/json/decode.h"
#include "base/json/writer.h"
#include "base/text.h"

namespace orrelin {

// The decoder's names for the API's records, which it finds by argument-dependent look-up
// in the records' own namespace; only this file decodes them.
[[maybe_unused]] static constexpr std::string_view jsonTypeName(const Device*) { return "device"; }
[[maybe_unused]] static constexpr std::string_view jsonTypeName(const Firmware*) {
  return "firmware";
}

namespace cli {
namespace {

struct StatusAnswer {
  json::RawJson device;
  std::string hint;
  std::string selectedIPSW;
};
BOOST_DESCRIBE_STRUCT(StatusAnswer, (), (device, hint, selectedIPSW))
[[maybe_unused]] constexpr std::string_view jsonTypeName(const StatusAnswer*) { return "status"; }

// The job record as it travels: its log as plain text.
struct JobAnswer {
  std::string kind;
  std::string state;
  std::string message;
  std::int64_t progress = 0;
  std::int64_t total = 0;
  std::string startedAt;
  std::string finishedAt;
  std::string log;
};
BOOST_DESCRIBE_STRUCT(JobAnswer, (),
                      (kind, state, message, progress, total, startedAt, finishedAt, log))
[[maybe_unused]] constexpr std::string_view jsonTypeName(const JobAnswer*) { return "job"; }

struct ErrorAnswer {
  std::string error;
};
BOOST_DESCRIBE_STRUCT(ErrorAnswer, (), (error))
[[maybe_unused]] constexpr std::string_view jsonTypeName(const ErrorAnswer*) { return "error"; }

// The first member named `key` (byte for byte) of an object at the top of the document whose
// value is a text; read from the decoder's events, so that any other document is read too.
struct FirstTextMember {
  std::string_view key;
  std::optional<std::string> text;
  bool atKey = false;  // the last event was the member name `key`

  void readJsonEvent(const json::Event& event) {
    if (event.depth != 1) return;
    const bool wanted = atKey;
    atKey = event.step == json::Event::Step::kKey && event.value.text == key;
    if (wanted && !text && event.step == json::Event::Step::kScalar &&
        event.value.kind == json::Kind::kString) {
      text.emplace(event.value.text);
    }
  }
};

Error unreadable(std::string_view what, const Error& e) {
  return Error("ответ " + std::string(what) + " не прочитан: " + e.text());
}

}  // namespace

Result<Status> decodeStatus(std::string_view body) {
  StatusAnswer answer;
  if (Error e = json::decode(body, answer)) return unreadable("/api/status", e);
  Status status{std::nullopt, std::move(answer.hint), std::move(answer.selectedIPSW)};
  if (!answer.device.text.empty() && answer.device.text != "null") {
    Device device;
    if (Error e = json::decode(answer.device.text, device)) return unreadable("/api/status", e);
    status.device = std::move(device);
  }
  return status;
}

Result<std::vector<Firmware>> decodeCatalog(std::string_view body) {
  std::vector<Firmware> rows;
  if (Error e = json::decode(body, rows)) return unreadable("/api/catalog", e);
  return rows;
}

Result<Job> decodeJob(std::string_view body) {
  JobAnswer a;
  if (Error e = json::decode(body, a)) return unreadable("/api/job", e);
  return Job{std::move(a.kind),
             std::move(a.state),
             std::move(a.message),
             a.progress,
             a.total,
             std::move(a.startedAt),
             std::move(a.finishedAt),
             LogTail(std::string_view(a.log))};
}

Result<std::string> decodeText(std::string_view body, std::string_view key) {
  FirstTextMember member{key, std::nullopt};
  if (Error e = json::decode(body, member)) return unreadable("службы", e);
  if (member.text) return std::move(*member.text);
  return Error("в ответе службы нет поля " + std::string(key) + ": " +
               std::string(trimSpace(body)));
}

std::string errorText(int status, std::string_view body) {
  ErrorAnswer answer;
  if (json::decode(body, answer).ok() && !answer.error.empty()) return answer.error;
  const std::string_view trimmed = trimSpace(body);
  return trimmed.empty() ? "HTTP " + std::to_string(status) : std::string(trimmed);
}

std::string requestBody(std::string_view key, std::string_view value) {
  json::Writer w;
  w.beginObject();
  w.key(key);
  w.string(value);
  w.endObject();
  return w.text();
}

}  // namespace cli
}  // namespace orrelin
