#include "restore/restore_run.h"

#include <vector>

#include "base/utf8_path.h"
#include "device/device_tools.h"
#include "restore/extracted_images.h"
#include "restore/line_reader.h"
#include "restore/restore_log.h"
#include "restore/tool_error_lines.h"

namespace orrelin {
namespace {

// A restore prints tens of thousands of progress lines: a larger pipe lets the tool run
// ahead of the reader with fewer switches between the two.
constexpr std::size_t kRestorePipeBytes = 1 << 20;

// Reads the tool's two streams to their end, each line whole into the log file and the
// job's tail as it arrives, and remembers its "ERROR:" lines. Returns the reading's failure,
// if any.
Error readTool(ChildProcess& child, WritableFile& file, JobTracker& jobs,
               ToolErrorLines& errorLines, LineReader (&readers)[2]) {
  OutputStream from = OutputStream::kOutput;
  // The complete lines of one read go to the log file in one write and to the job's tail in
  // one hold of the lock.
  const auto publish = [&](std::string_view lines) {
    (void)file.append(lines);  // a failed write must not stop a restore half way
    jobs.updateJob([lines](Job& job) { job.log.append(lines); });
    errorLines.take(from, lines);
  };
  std::vector<char> buffer(256 * 1024);
  Error readFailure;
  for (;;) {
    Result<std::size_t> n = child.readFrom(buffer.data(), buffer.size(), from);
    if (!n.ok()) {
      readFailure = n.error();
      break;
    }
    if (n.value() == 0) break;
    // After an over-long line the reader drops everything: the tool is drained, not
    // stopped in the middle of flashing.
    readers[from == OutputStream::kError].feed(std::string_view(buffer.data(), n.value()), publish);
  }
  for (const OutputStream stream : {OutputStream::kOutput, OutputStream::kError}) {
    from = stream;
    readers[stream == OutputStream::kError].finish(publish);
  }
  return readFailure;
}

}  // namespace

Error RestoreRun::performRestore(const Context& context, const Device& device,
                                 const SelectedIpsw& ipsw) const {
  Result<RestoreLog> log = createRestoreLog(d_.files, d_.logs, d_.clock.systemNow());
  if (!log.ok()) return log.error();
  WritableFile& file = *log.value().file;

  // The two streams apart: a line of one never has a piece of the other inside it (the tool
  // writes its standard output in blocks that end anywhere), and its error lines can be told
  // from the rest.
  Result<std::unique_ptr<ChildProcess>> started = d_.tools.startTool(
      context, kIdevicerestore,
      {"--ecid", device.ecid, "--erase", "--plain-progress", "--cache-path", utf8Path(d_.cache),
       ipsw.toolArgument},
      ProcessOptions{.pipeBytes = kRestorePipeBytes, .separateErrorStream = true});
  if (!started.ok()) {
    (void)file.close();
    return started.error();
  }
  ChildProcess& child = *started.value();

  ToolErrorLines errorLines;
  LineReader readers[2];  // standard output, standard error
  const Error readFailure = readTool(child, file, d_.jobs, errorLines, readers);
  const Error waited = child.wait();
  (void)file.close();
  // Whatever the outcome, the images the tool extracted for this IPSW go; a failure to
  // remove them does not change the outcome.
  (void)removeExtractedImages(d_.files, d_.cache, ipsw.toolArgument, d_.logs);

  // A tool that failed by itself says why; a run that this service stopped keeps its
  // context's error.
  if (waited.is(ErrorKind::kCanceled) || waited.is(ErrorKind::kDeadline)) return waited;
  if (waited) return withToolReason(waited, errorLines);
  for (const LineReader& reader : readers) {
    if (Error e = reader.error()) return e;
  }
  return readFailure;
}

}  // namespace orrelin
