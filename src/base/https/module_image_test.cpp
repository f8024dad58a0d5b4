// Module images: a copy is made only of a file that matches the fingerprint, from the very
// bytes that were checked, and nothing done to the file afterwards reaches the copy.
#include "base/https/module_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/https/https_module_fingerprint.h"
#include "support/temp_dir.h"

namespace orrelin {
namespace {

using testing::readFileText;
using testing::writeFileText;

// The SHA-256 of "abc" (FIPS 180-2, appendix B.1).
constexpr ModuleFingerprint kAbc{
    3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"};

class ModuleImageTest : public ::testing::Test {
 protected:
  std::filesystem::path at(const std::string& name) const { return dir.path() / name; }

  testing::TempDir dir;
};

TEST_F(ModuleImageTest, RefusesWhatIsNotTheModuleOfThisBuild) {
  writeFileText(at("short"), "ab");
  writeFileText(at("long"), "abcd");
  writeFileText(at("other"), "abd");
  std::filesystem::create_directory(at("folder"));
  // A FIFO with no writer: a blocking open would wait for ever.
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    ErrorKind kind;
    std::string text;
  } cases[] = {
      {"short", ErrorKind::kInvalid,
       "damaged or from another build: its size differs from this build's"},
      {"long", ErrorKind::kInvalid,
       "damaged or from another build: its size differs from this build's"},
      {"other", ErrorKind::kInvalid,
       "damaged or from another build: its SHA-256 differs from this build's"},
      {"missing", ErrorKind::kNotFound, "missing"},
      {"folder", ErrorKind::kInvalid, "not a regular file"},
      {"fifo", ErrorKind::kInvalid, "not a regular file"},
  };
  for (const auto& c : cases) {
    const Result<ModuleImage> image = ModuleImage::copy(at(c.name), kAbc);
    ASSERT_FALSE(image.ok()) << c.name;
    EXPECT_EQ(image.error().text(), c.text) << c.name;
    EXPECT_TRUE(image.error().is(c.kind)) << c.name;
  }
}

TEST_F(ModuleImageTest, TheCopyHoldsTheCheckedBytesWhateverBecomesOfTheFile) {
  writeFileText(at("module"), "abc");
  std::filesystem::create_symlink(at("module"), at("link"));
  for (const char* name : {"module", "link"}) {
    const Result<ModuleImage> image = ModuleImage::copy(at(name), kAbc);
    ASSERT_TRUE(image.ok()) << name << ": " << image.error().text();
    EXPECT_EQ(readFileText(image->loadPath()), "abc") << name;
  }

  Result<ModuleImage> image = ModuleImage::copy(at("module"), kAbc);
  ASSERT_TRUE(image.ok()) << image.error().text();
  writeFileText(at("module"), "xyz");
  std::filesystem::remove(at("module"));
  EXPECT_EQ(readFileText(image->loadPath()), "abc");

  // Sealed: not even its owner can change it.
  const int fd = ::open(image->loadPath().c_str(), O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    EXPECT_LT(::write(fd, "x", 1), 0);
    ::close(fd);
  }
  EXPECT_EQ(readFileText(image->loadPath()), "abc");

  // A moved image keeps the copy.
  const ModuleImage moved = std::move(image.value());
  EXPECT_EQ(readFileText(moved.loadPath()), "abc");
}

TEST(BuiltHttpsModuleTest, TheModuleOfThisBuildMatchesTheFingerprintInTheCore) {
  // Fails when the build did not record the module it made (or the core was not relinked).
  EXPECT_EQ(kBuiltHttpsModule.sha256.size(), 64u);
  EXPECT_EQ(kBuiltHttpsModule.size, std::filesystem::file_size(ORRELIN_HTTPS_MODULE));
  const Result<ModuleImage> image = ModuleImage::copy(ORRELIN_HTTPS_MODULE, kBuiltHttpsModule);
  EXPECT_TRUE(image.ok()) << image.error().text();
}

}  // namespace
}  // namespace orrelin
