#include "restore/restore_run.h"

#include <vector>

#include "base/utf8_path.h"
#include "device/device_tools.h"
#include "restore/line_reader.h"
#include "restore/restore_log.h"

namespace orrelin {
namespace {

// A restore prints tens of thousands of progress lines: a larger pipe lets the tool run
// ahead of the reader with fewer switches between the two.
constexpr std::size_t kRestorePipeBytes = 1 << 20;

}  // namespace

Error RestoreRun::performRestore(const Context& context, const Device& device,
                                 const SelectedIpsw& ipsw) const {
  Result<RestoreLog> log = createRestoreLog(d_.files, d_.logs, d_.clock.systemNow());
  if (!log.ok()) return log.error();
  WritableFile& file = *log.value().file;

  Result<std::unique_ptr<ChildProcess>> started =
      d_.tools.startTool(context, kIdevicerestore,
                         {"--ecid", device.ecid, "--erase", "--plain-progress", "--cache-path",
                          utf8Path(d_.cache), ipsw.toolArgument},
                         ProcessOptions{.pipeBytes = kRestorePipeBytes});
  if (!started.ok()) {
    (void)file.close();
    return started.error();
  }
  ChildProcess& child = *started.value();

  // Lines are handled a read at a time: the complete lines of one read go to the log file
  // in one write and to the job's tail in one hold of the lock, in arrival order.
  LineReader reader;
  const auto publish = [&](std::string_view lines) {
    (void)file.append(lines);  // a failed write must not stop a restore half way
    d_.jobs.updateJob([lines](Job& job) { job.log.append(lines); });
  };

  std::vector<char> buffer(256 * 1024);
  Error readFailure;
  for (;;) {
    Result<std::size_t> n = child.read(buffer.data(), buffer.size());
    if (!n.ok()) {
      readFailure = n.error();
      break;
    }
    if (n.value() == 0) break;
    // After an over-long line the reader drops everything: the tool is drained, not
    // stopped in the middle of flashing.
    reader.feed(std::string_view(buffer.data(), n.value()), publish);
  }
  reader.finish(publish);

  const Error waited = child.wait();
  (void)file.close();
  if (waited) return waited;
  if (Error e = reader.error()) return e;
  return readFailure;
}

}  // namespace orrelin
