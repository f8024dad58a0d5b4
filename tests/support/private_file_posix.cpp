/*
 * Sets exact modes with chmod, which, unlike file creation, ignores the umask; a refused chmod
 * fails the test but lets it run on.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/private_file.h"
#include "support/temp_dir.h"

namespace orrelin::testing {

void writePrivateFile(const std::filesystem::path& file, const std::string& text) {
  writeFileText(file, text);
  EXPECT_EQ(::chmod(file.c_str(), 0600), 0) << file;
}

void openToEveryone(const std::filesystem::path& file) {
  EXPECT_EQ(::chmod(file.c_str(), 0644), 0) << file;
}

}  // namespace orrelin::testing
