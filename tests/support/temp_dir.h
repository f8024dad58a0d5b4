// A fresh directory under the system's temporary folder, removed with everything in it
// when the object goes away.
#ifndef ORRELIN_TESTS_SUPPORT_TEMP_DIR_H_
#define ORRELIN_TESTS_SUPPORT_TEMP_DIR_H_

#include <filesystem>
#include <string>

namespace orrelin::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Whole-file helpers for tests; they fail the test on error.
std::string readFileText(const std::filesystem::path& file);
void writeFileText(const std::filesystem::path& file, const std::string& text);

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_TEMP_DIR_H_
