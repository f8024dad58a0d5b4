// Files the service writes. Implemented per platform (file_posix.cpp).
#ifndef ORRELIN_BASE_FILE_H_
#define ORRELIN_BASE_FILE_H_

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace orrelin {

// A file open for writing. Not thread-safe; closed when destroyed.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all of `data` at the end of the file.
  virtual Error append(std::string_view data) = 0;
  virtual Error close() = 0;
};

struct NewFile {
  std::unique_ptr<WritableFile> file;  // set on success
  Error error;
  bool alreadyExists = false;  // the failure was an existing file of that name
};

// Creates a file that must not exist yet, opened for reading and writing, with permission
// 0666 before the umask.
NewFile createNewFile(const std::filesystem::path& path);

// Looks a path up following symbolic links: true when it names something that is not a
// directory.
bool isExistingNonDirectory(const std::filesystem::path& path);

}  // namespace orrelin

#endif  // ORRELIN_BASE_FILE_H_
