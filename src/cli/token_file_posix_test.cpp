// The POSIX side of the token file's checks: permission bits, links, FIFOs, owners.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "cli/token_file.h"
#include "support/temp_dir.h"

namespace orrelin::cli {
namespace {

// A file of another user: made so when this runs as root; otherwise a system file (root's).
std::filesystem::path fileOfAnotherUser(const std::filesystem::path& dir) {
  // The refusal is still about the owner whatever the mode of this file, because readTokenFile
  // compares owners before it looks at the permission bits.
  if (::geteuid() != 0) return "/etc/passwd";
  const std::filesystem::path file = dir / "foreign";
  testing::writeFileText(file, "3f9a0c\n");
  // With a private mode, the owner is the only thing left to refuse.
  EXPECT_EQ(::chmod(file.c_str(), 0600), 0);
  EXPECT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  return file;
}

// The cases share one file and run in table order. Each `make` is called inside the loop, just
// before the read, because building the paths while filling the table would apply all the modes
// before the first check.
TEST(ReadTokenFilePosix, OnlyARegularFileOfTheUserThatNobodyElseMayUse) {
  testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "token";
  testing::writeFileText(file, "3f9a0c\n");
  const struct {
    const char* name;
    std::function<std::filesystem::path()> make;
    const char* refusal;  // nullptr: the token is read
  } cases[] = {
      {"0600", [&] { return ::chmod(file.c_str(), 0600) == 0 ? file : ""; }, nullptr},
      {"0400", [&] { return ::chmod(file.c_str(), 0400) == 0 ? file : ""; }, nullptr},
      {"0700: no more than the owner", [&] { return ::chmod(file.c_str(), 0700) == 0 ? file : ""; },
       nullptr},
      {"0640", [&] { return ::chmod(file.c_str(), 0640) == 0 ? file : ""; },
       "доступен группе или другим (права 0640); оставьте доступ только себе: chmod 600 "},
      {"0604", [&] { return ::chmod(file.c_str(), 0604) == 0 ? file : ""; }, "(права 0604)"},
      {"0620: others may change it", [&] { return ::chmod(file.c_str(), 0620) == 0 ? file : ""; },
       "(права 0620)"},
      {"a link to a private file",
       [&] {
         ::chmod(file.c_str(), 0600);
         // The target is set back to 0600 first, since an earlier case left it open to the group;
         // the link is then the only reason to refuse.
         const std::filesystem::path link = dir.path() / "link";
         std::filesystem::create_symlink(file, link);
         return link;
       },
       "символическая ссылка"},
      {"a FIFO, which nobody writes",
       [&] {
         // Opening a FIFO for reading normally blocks until a writer comes, so this case would
         // hang if readTokenFile opened it without O_NONBLOCK.
         const std::filesystem::path fifo = dir.path() / "fifo";
         return ::mkfifo(fifo.c_str(), 0600) == 0 ? fifo : "";
       },
       "не обычный файл"},
      {"another user's file", [&] { return fileOfAnotherUser(dir.path()); },
       "принадлежит другому пользователю"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = c.make();
    // An empty path means that the case's own setup failed, for example chmod, and not the code
    // under test.
    ASSERT_FALSE(path.empty());
    Result<std::string> token = readTokenFile(path);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(token.ok()) << token.error().text();
      EXPECT_EQ(token.value(), "3f9a0c");
    } else {
      ASSERT_FALSE(token.ok());
      // The fragment may stand anywhere in the message, as the uid or the path around it differs
      // between runs; the start of the message is checked separately below.
      EXPECT_NE(token.error().text().find(c.refusal), std::string::npos) << token.error().text();
      EXPECT_TRUE(token.error().text().starts_with("файл токена " + path.string()))
          << token.error().text();
    }
  }
}

}  // namespace
}  // namespace orrelin::cli
