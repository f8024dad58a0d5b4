/*
 * Gives tests a private directory that is deleted with its owner, and reads and writes whole
 * files, reporting stream errors as GoogleTest failures.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

namespace orrelin::testing {

// A random name that nobody has taken: create_directory tells whether this call made it.
TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 names(seed());
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = base / ("orrelin-test-" + std::to_string(names()));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      // create_directory leaves the mode to the umask; replacing it keeps just the owner's rights.
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, ec);
      path_ = candidate;
      return;
    }
  }
  // path_ stays empty in this case, and the test goes on with its failure recorded.
  ADD_FAILURE() << "no temporary directory could be made in " << base;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken rights away from the directory, and without write and search permission
  // its entries could not be removed. The error_code overloads keep filesystem errors from
  // throwing out of the destructor.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string readFileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // EXPECT does not stop the test, so the caller still gets a string, empty if the file did not
  // open.
  EXPECT_TRUE(in.good()) << "cannot read " << file;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFileText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  EXPECT_TRUE(out.good()) << "cannot write " << file;
}

}  // namespace orrelin::testing
