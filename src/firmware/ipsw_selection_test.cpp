/*
 * Checks normalisation and the extension test on tables of inputs, then selecting and choosing
 * through an IpswSelection on the real file system, with files in a temporary directory. The rows
 * of a table share one selection, so their order matters where a refusal must leave it empty.
 */
#include "firmware/ipsw_selection.h"

#include <gtest/gtest.h>

#include "base/utf8_path.h"
#include "support/temp_dir.h"

namespace orrelin {
namespace {

TEST(ChooseTest, Normalisation) {
  // Blanks are trimmed once, before the quotes, which is why those inside the quotes survive. Each
  // side loses its quotes on its own: three in front and two behind all go, without having to pair
  // up.
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\fw\\w.ipsw", "C:\\fw\\w.ipsw"},
      {"\"C:\\fw\\w.ipsw\"", "C:\\fw\\w.ipsw"},
      {"  \"C:\\fw\\w.ipsw\"  ", "C:\\fw\\w.ipsw"},
      {"\t\r\n/tmp/w.ipsw \n", "/tmp/w.ipsw"},
      {"\"\"\"/tmp/w.ipsw\"\"", "/tmp/w.ipsw"},
      {"\" /tmp/w.ipsw \"", " /tmp/w.ipsw "},              // blanks inside the quotes stay
      {"\"/tmp/a\"b.ipsw\"", "/tmp/a\"b.ipsw"},            // only leading and trailing quotes go
      {"\xC2\xA0/tmp/w.ipsw\xE3\x80\x80", "/tmp/w.ipsw"},  // Unicode white space
      {"./rel/../w.ipsw", "./rel/../w.ipsw"},              // not cleaned, not made absolute
      {"", ""},
      {"\"\"", ""},
  };
  for (const auto& [input, want] : cases) {
    EXPECT_EQ(normalizeChosenPath(input), want) << input;
  }
}

TEST(ChooseTest, Extension) {
  // ".ipsw" alone passes because a dot in first place counts, while "ipsw" has no dot and the scan
  // runs out. "w.ipsw " fails since its blank belongs to the extension compared; chooseIPSW
  // normalises first, so such a blank does not reach this test there.
  const std::pair<std::string, bool> cases[] = {
      {"w.ipsw", true},
      {"/x/y/Watch6,1_10.6_21U580_Restore.IPSW", true},
      {"C:\\x\\w.IpSw", true},
      {"w.ip\xC5\xBFw", true},  // LONG S folds onto s
      {"w.ipsw ", false},
      {"w.ipsw.part", false},
      {"w.ipsw/", false},
      {"/dir.ipsw/file", false},
      {"C:\\dir.ipsw\\file", false},
      {"ipsw", false},
      {".ipsw", true},
      {"", false},
      {"w.ipswx", false},
  };
  for (const auto& [path, want] : cases) {
    EXPECT_EQ(hasIpswExtension(path), want) << path;
  }
}

TEST(ChooseTest, ToolArgumentFormIsMadeOnceWhenSelected) {
  const std::filesystem::path cwd = std::filesystem::current_path();
  // Taken from the working directory so that the first two rows are absolute on Windows too, where
  // a path without a drive counts as relative.
  const std::string root = utf8Path(cwd.root_path());  // "/" or "C:\"
  std::vector<std::pair<std::string, std::string>> cases = {
      {root + "fw/w.ipsw", root + "fw/w.ipsw"},
      {root + "fw/-w.ipsw", root + "fw/-w.ipsw"},
      {"w.ipsw", utf8Path(cwd / "w.ipsw")},              // the tools run in another folder
      {"--debug.ipsw", utf8Path(cwd / "--debug.ipsw")},  // never taken for an option
      {utf8Path(pathFromUtf8("Прошивки") / pathFromUtf8("часы.ipsw")),
       utf8Path(cwd / pathFromUtf8("Прошивки") / pathFromUtf8("часы.ipsw"))},
  };
  // POSIX leaves the path as written; Windows' absolute form resolves "..".
  if (std::filesystem::path::preferred_separator == '/') {
    cases.push_back({"sub/../-h.ipsw", utf8Path(cwd) + "/sub/../-h.ipsw"});
  }
  IpswSelection selection(realFileSystem());
  EXPECT_EQ(selection.selected().path, "");
  for (const auto& [path, want] : cases) {
    // select does not look at the disk, so none of these files has to exist.
    selection.select(path);
    EXPECT_EQ(selection.selected().path, path);
    EXPECT_EQ(selection.selected().toolArgument, want) << path;
    EXPECT_EQ(selection.selectedIPSW(), path);
  }
}

TEST(ChooseTest, ChoiceIsNormalisedCheckedAndSelected) {
  testing::TempDir dir;
  testing::writeFileText(dir.path() / "w.ipsw", "x");
  std::filesystem::create_directories(dir.path() / "dir.ipsw");
  IpswSelection selection(realFileSystem());
  const std::string real = utf8Path(dir.path() / "w.ipsw");
  // The ".part" row fails on its extension before the disk is asked, so that file need not exist.
  // "dir.ipsw" passes the extension test and does exist, but is refused as a directory.
  const struct {
    std::string path;
    std::string error;  // "" for selected
  } cases[] = {
      {real + ".part", "выберите полный файл .ipsw"},
      {utf8Path(dir.path() / "absent.ipsw"), "файл IPSW не найден"},
      {utf8Path(dir.path() / "dir.ipsw"), "файл IPSW не найден"},
      {" \"" + real + "\"\n", ""},
  };
  // The accepted row has to stay last: the refused ones expect an empty selection, which would no
  // longer hold once a file is selected.
  for (const auto& c : cases) {
    const Result<std::string> chosen = selection.chooseIPSW(c.path);
    EXPECT_EQ(chosen.ok() ? "" : chosen.error().text(), c.error) << c.path;
    if (c.error.empty()) {
      EXPECT_EQ(chosen.value(), real);
    } else {
      EXPECT_EQ(selection.selectedIPSW(), "") << "a refusal selects nothing: " << c.path;
    }
  }
  EXPECT_EQ(selection.selectedIPSW(), real);
}

TEST(ChooseTest, PathWithANulByteIsNeverSelected) {
  testing::TempDir dir;
  testing::writeFileText(dir.path() / "w.ipsw", "x");
  IpswSelection selection(realFileSystem());
  const std::string real = utf8Path(dir.path() / "w.ipsw");
  // The text before the NUL names an existing file (JSON's "\u0000" decodes to such a byte).
  const struct {
    // The rows give explicit lengths because a string built from a bare literal would end at the
    // NUL; 6 covers the NUL and the five characters of ".ipsw".
    std::string path;
    ErrorKind kind;
    const char* error;
  } cases[] = {
      {real + std::string("\0.ipsw", 6), ErrorKind::kNotFound, "файл IPSW не найден"},
      {real + std::string("\0", 1), ErrorKind::kInvalid, "выберите полный файл .ipsw"},
  };
  // The first row ends in ".ipsw" after its NUL, so it passes the extension test and is refused by
  // the NUL check. In the second the NUL is part of the extension, which then differs from
  // ".ipsw", hence the other error kind.
  for (const auto& c : cases) {
    const Result<std::string> chosen = selection.chooseIPSW(c.path);
    // Asserted, not just expected, because error() is read next and needs a failed result.
    ASSERT_FALSE(chosen.ok()) << c.error;
    EXPECT_TRUE(chosen.error().is(c.kind)) << c.error;
    EXPECT_EQ(chosen.error().text(), c.error);
  }
  EXPECT_EQ(selection.selectedIPSW(), "");

  // The file system refuses such a path too, instead of using the part before the NUL.
  const std::filesystem::path cut = pathFromUtf8(real + std::string("\0.ipsw", 6));
  EXPECT_FALSE(realFileSystem().isExistingNonDirectory(cut));
  // Cut at the NUL, this path would name the existing w.ipsw, so its content is read afterwards to
  // show that creating left it alone.
  EXPECT_TRUE(realFileSystem().createFile(cut).error().is(ErrorKind::kInvalid));
  EXPECT_EQ(testing::readFileText(dir.path() / "w.ipsw"), "x") << "the file was truncated";
}

}  // namespace
}  // namespace orrelin
