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

  ToolOutput r = runTool(Context::background(), toolPath(bin, "ideviceinfo"), {"-s"});
  EXPECT_EQ(r.error.text(), "инструмент ideviceinfo не найден");  // the file name, not the path
  EXPECT_EQ(r.output, "");

  r = runTool(Context::background(), toolPath(bin, "irecovery"), {"-q"});
  EXPECT_EQ(r.error.text(), "инструмент irecovery не найден");

  r = runTool(Context::background(), toolPath(bin, "idevice_id"), {"-l", "two words"});
  EXPECT_TRUE(r.error.ok()) << r.error.text();
  EXPECT_EQ(r.output, "-l two words\n");
}

}  // namespace
}  // namespace orrelin
