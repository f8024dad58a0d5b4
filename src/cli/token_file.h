// The session token of a running service, read from a file that only the user can read and
// change: the way to hand it to `orrelin` without showing it in the process list
// (--token-file FILE; the ORRELIN_TOKEN variable is the other).
//
// The file is refused, with the reason, unless it is a regular file reached without
// following a symbolic link (its last component), owned by the user who runs `orrelin`, that
// nobody else may read or change:
//   - POSIX: no permission bit for its group or others (0600 or 0400; chmod 600 FILE);
//   - Windows: no link or other reparse point; the owner is the user (or the Administrators
//     group); every entry of its access list that grants reading or changing it names the
//     user, SYSTEM or the Administrators group (who can read every file anyway). A file
//     without an access list (open to everyone) is refused.
// Per platform: token_file_posix.cpp, token_file_win.cpp.
#ifndef ORRELIN_CLI_TOKEN_FILE_H_
#define ORRELIN_CLI_TOKEN_FILE_H_

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orrelin::cli {

// More than this is no token file.
inline constexpr std::size_t kMaxTokenFileSize = 4096;

// The token in `path` (see above). The failure's text names the file and says why it was
// refused, or the system's reason when it cannot be read.
Result<std::string> readTokenFile(const std::filesystem::path& path);

// The token that the text of a token file holds: one word of visible ASCII characters, white
// space (a closing line feed) around it ignored. `shownPath` names the file in failures.
Result<std::string> tokenFromFileText(std::string_view text, std::string_view shownPath);

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_TOKEN_FILE_H_
