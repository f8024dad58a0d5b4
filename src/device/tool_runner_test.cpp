#include "device/tool_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace orrelin {
namespace {

TEST(ToolRunnerTest, LookUpAndRun) {
  testing::TempDir dir;
  const auto bin = dir.path() / "bin";
  std::filesystem::create_directories(bin / "irecovery");  // a directory named like the tool
  testing::writeFileText(bin / "idevice_id", "#!/bin/sh\necho \"$@\"\n");
  ::chmod((bin / "idevice_id").c_str(), 0755);

  EXPECT_EQ(toolPath(bin, "ideviceinfo"), bin / "ideviceinfo");

  const ToolRunner tools(realProcessLauncher(), realFileSystem(), bin, dir.path());
  EXPECT_EQ(tools.tool("idevice_id"), bin / "idevice_id");
  ToolOutput r = tools.runTool(Context::background(), "ideviceinfo", {"-s"});
  EXPECT_EQ(r.error.text(), "инструмент ideviceinfo не найден");  // the file name, not the path
  EXPECT_EQ(r.output, "");

  EXPECT_TRUE(r.error.is(ErrorKind::kNotFound));
  r = tools.runTool(Context::background(), "irecovery", {"-q"});
  EXPECT_EQ(r.error.text(), "инструмент irecovery не найден");

  r = tools.runTool(Context::background(), "idevice_id", {"-l", "two words"});
  EXPECT_TRUE(r.error.ok()) << r.error.text();
  EXPECT_EQ(r.output, "-l two words\n");
}

TEST(ToolRunnerTest, ToolsRunInTheGivenWorkingDirectory) {
  // A newer restore tool leaves its own log file in its working directory.
  testing::TempDir dir;
  const auto bin = dir.path() / "bin";
  const auto logs = dir.path() / "Logs";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(logs);
  testing::writeFileText(bin / "idevicerestore", "#!/bin/sh\necho log > restore_1_2.log\npwd\n");
  ::chmod((bin / "idevicerestore").c_str(), 0755);
  const ToolRunner tools(realProcessLauncher(), realFileSystem(), bin, logs);

  const ToolOutput r = tools.runTool(Context::background(), "idevicerestore", {"--ipsw-info", "x"});
  EXPECT_TRUE(r.error.ok()) << r.error.text();
  EXPECT_EQ(r.output, logs.string() + "\n");
  EXPECT_EQ(testing::readFileText(logs / "restore_1_2.log"), "log\n");

  std::filesystem::remove(logs / "restore_1_2.log");
  auto started = tools.startTool(Context::background(), "idevicerestore", {});
  ASSERT_TRUE(started.ok()) << started.error().text();
  char buf[256];
  std::string out;
  for (Result<std::size_t> n = started.value()->read(buf, sizeof buf); n.ok() && n.value() > 0;
       n = started.value()->read(buf, sizeof buf)) {
    out.append(buf, n.value());
  }
  EXPECT_TRUE(started.value()->wait().ok());
  EXPECT_EQ(out, logs.string() + "\n");
  EXPECT_TRUE(std::filesystem::exists(logs / "restore_1_2.log"));

  // A working directory that has gone is made again; one that cannot be made leaves the
  // tool in the service's own, instead of failing the run.
  std::filesystem::remove_all(logs);
  EXPECT_EQ(tools.runTool(Context::background(), "idevicerestore", {}).output,
            logs.string() + "\n");
  std::filesystem::remove_all(logs);
  testing::writeFileText(logs, "a file in the way");
  // This run is in the test's own working directory, where nothing may be left behind.
  testing::writeFileText(bin / "idevicerestore", "#!/bin/sh\npwd\n");
  const ToolOutput inOwn = tools.runTool(Context::background(), "idevicerestore", {});
  EXPECT_TRUE(inOwn.error.ok()) << inOwn.error.text();
  EXPECT_EQ(inOwn.output, std::filesystem::current_path().string() + "\n");
}

}  // namespace
}  // namespace orrelin
