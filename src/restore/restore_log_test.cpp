/*
 * Runs createRestoreLog on the real file system inside a temporary folder, once with names that
 * collide and once with a folder that does not exist.
 */
#include "restore/restore_log.h"

#include <gtest/gtest.h>

#include "base/utf8_path.h"
#include "support/temp_dir.h"
#include "support/time_zone.h"

namespace orrelin {
namespace {

TEST(RestoreLogTest, SameSecondGetsASuffixAndNeverTruncates) {
  // File names carry local time, so the zone is fixed to make the expected names the same on every
  // machine.
  testing::ScopedTimeZone utc("UTC0");
  testing::TempDir dir;
  const auto when = SystemClock::from_time_t(1714561387);  // 2024-05-01 11:03:07 UTC
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) {
    Result<RestoreLog> log = createRestoreLog(realFileSystem(), dir.path(), when);
    ASSERT_TRUE(log.ok()) << log.error().text();
    // Each run writes its own number; had a later run reopened the first file, "run 0" would be
    // gone or followed by more text.
    ASSERT_TRUE(log.value().file->append("run " + std::to_string(i) + "\n").ok());
    names.push_back(log.value().path.filename().string());
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "restore-20240501-110307.log", "restore-20240501-110307-2.log",
                       "restore-20240501-110307-3.log", "restore-20240501-110307-4.log"}));
  EXPECT_EQ(testing::readFileText(dir.path() / names[0]), "run 0\n");
  EXPECT_EQ(testing::readFileText(dir.path() / names[3]), "run 3\n");
}

TEST(RestoreLogTest, MissingFolderFails) {
  testing::TempDir dir;
  Result<RestoreLog> log =
      createRestoreLog(realFileSystem(), dir.path() / "absent", SystemClock::now());
  // The folder is not created on demand: the first attempt's error is not kExists, so it comes
  // straight back.
  ASSERT_FALSE(log.ok());
  // The system's own wording follows "open <path>: ".
  EXPECT_TRUE(log.error().is(ErrorKind::kNotFound)) << log.error().text();
  EXPECT_TRUE(log.error().text().starts_with("open " + utf8Path(dir.path() / "absent")))
      << log.error().text();
}

}  // namespace
}  // namespace orrelin
