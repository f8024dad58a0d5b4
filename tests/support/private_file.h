// Files that only the user may read and change, and files open to others, in the platform's
// own terms (private_file_posix.cpp: permission bits; private_file_win.cpp: access lists).
// Both fail the test on error.
#ifndef ORRELIN_TESTS_SUPPORT_PRIVATE_FILE_H_
#define ORRELIN_TESTS_SUPPORT_PRIVATE_FILE_H_

#include <filesystem>
#include <string>

namespace orrelin::testing {

// Writes `text` into `file`, which then only its owner, the user, may read or change (POSIX:
// 0600; Windows: an access list of the user alone, nothing inherited).
void writePrivateFile(const std::filesystem::path& file, const std::string& text);

// Lets everyone read `file` too (POSIX: 0644; Windows: an entry for Everyone).
void openToEveryone(const std::filesystem::path& file);

}  // namespace orrelin::testing

#endif  // ORRELIN_TESTS_SUPPORT_PRIVATE_FILE_H_
