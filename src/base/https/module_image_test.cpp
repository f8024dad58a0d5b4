// Module images: a copy is made only of a file that matches the fingerprint, from the very
// bytes that were checked, and nothing done to the file afterwards reaches the copy; where no
// memory file can be made, the copy is a file without a name, checked the same way.
#include "base/https/module_image.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/https/https_module.h"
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

// Refused a memory file (as under a container runtime's seccomp profile), the copy is a file
// with no name in the private folder: the same checks, the same bytes, whatever becomes of
// the module's file, and no name left in the folder. Which copy it is, only its debug text
// says.
TEST_F(ModuleImageTest, WithoutAMemoryFileTheCopyIsAFileWithoutAName) {
  writeFileText(at("other"), "abd");
  // Made with its missing parents, as the cache folder may not be there yet.
  const std::filesystem::path folder = at("home") / ".cache";
  const struct {
    const char* name;
    ModuleImageOptions options;
    std::string kind;
  } cases[] = {
      {"memory file", {.privateFolder = folder}, "sealed memory file"},
      {"memory file refused",
       {.privateFolder = folder, .refuseMemoryFile = true},
       "unnamed file in " + folder.string()},
      {"unnamed file refused too",
       {.privateFolder = folder, .refuseMemoryFile = true, .refuseUnnamedFile = true},
       "removed 0600 file in " + folder.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFileText(at("module"), "abc");
    const Result<ModuleImage> image = ModuleImage::copy(at("module"), kAbc, c.options);
    ASSERT_TRUE(image.ok()) << image.error().text();
    EXPECT_EQ(image->debugText(), c.kind);
    writeFileText(at("module"), "xyz");
    EXPECT_EQ(readFileText(image->loadPath()), "abc");
    const Result<ModuleImage> other = ModuleImage::copy(at("other"), kAbc, c.options);
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error().text(),
              "damaged or from another build: its SHA-256 differs from this build's");

    if (!c.options.refuseMemoryFile) {
      EXPECT_FALSE(std::filesystem::exists(folder)) << "a memory file needs no folder";
      continue;
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "a copy has a name";
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
  }
}

// With no way left to make a copy, the failure names each way's.
TEST_F(ModuleImageTest, WithNoWayToMakeACopyTheFailureSaysWhy) {
  writeFileText(at("module"), "abc");
  const Result<ModuleImage> noFolder =
      ModuleImage::copy(at("module"), kAbc, {.refuseMemoryFile = true});
  ASSERT_FALSE(noFolder.ok());
  EXPECT_EQ(noFolder.error().text(), "memfd_create: refused");

  // A folder that cannot be made: a file stands in its path.
  const std::filesystem::path blocked = at("module") / "cache";
  const Result<ModuleImage> noPlace =
      ModuleImage::copy(at("module"), kAbc, {.privateFolder = blocked, .refuseMemoryFile = true});
  ASSERT_FALSE(noPlace.ok());
  const std::string text = noPlace.error().text();
  EXPECT_TRUE(text.starts_with("memfd_create: refused; O_TMPFILE " + blocked.string() + ": "))
      << text;
  EXPECT_NE(text.find("; mkdtemp " + blocked.string() + ": "), std::string::npos) << text;
  EXPECT_EQ(readFileText(at("module")), "abc");
}

TEST(BuiltHttpsModuleTest, TheModuleOfThisBuildMatchesTheFingerprintInTheCore) {
  // Fails when the build did not record the module it made (or the core was not relinked).
  EXPECT_EQ(kBuiltHttpsModule.sha256.size(), 64u);
  EXPECT_EQ(kBuiltHttpsModule.size, std::filesystem::file_size(ORRELIN_HTTPS_MODULE));
  const Result<ModuleImage> image = ModuleImage::copy(ORRELIN_HTTPS_MODULE, kBuiltHttpsModule);
  EXPECT_TRUE(image.ok()) << image.error().text();
}

// The dynamic loader maps the module from either copy without a name (kept loaded, as the
// service keeps it).
TEST(BuiltHttpsModuleTest, TheModuleLoadsFromACopyWithoutAName) {
  testing::TempDir dir;
  const ModuleImageOptions cases[] = {
      {.privateFolder = dir.path(), .refuseMemoryFile = true},
      {.privateFolder = dir.path(), .refuseMemoryFile = true, .refuseUnnamedFile = true},
  };
  for (const ModuleImageOptions& options : cases) {
    const Result<ModuleImage> image =
        ModuleImage::copy(ORRELIN_HTTPS_MODULE, kBuiltHttpsModule, options);
    ASSERT_TRUE(image.ok()) << image.error().text();
    SCOPED_TRACE(image->debugText());
    void* handle = ::dlopen(image->loadPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    EXPECT_NE(::dlsym(handle, kHttpsModuleEntry), nullptr);
  }
}

}  // namespace
}  // namespace orrelin
