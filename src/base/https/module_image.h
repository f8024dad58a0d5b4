// A private copy of a loadable module, made from its file only when the bytes copied match
// the module's fingerprint (its size and SHA-256, recorded by the build), so that what the
// dynamic loader then maps is exactly what was checked: a file cut short by an interrupted
// update, one from another build, or one rewritten while or after it is read changes nothing
// that is loaded. Linux only: module_image_linux.cpp.
//
// The copy is a sealed memory file (memfd) where the system gives one. Where it refuses
// (the seccomp profiles of container runtimes, gVisor, old kernels), it is a file that has no
// name, in a folder of the user's own: an unnamed file (O_TMPFILE), or else a 0600 file made
// in a fresh 0700 folder without following links and removed at once. Either way nobody else
// can reach it, and it is checked the same way. Which one was made says debugText() alone.
//
// Ownership: a ModuleImage owns its memory file; a library loaded from it keeps its own
// mapping after the image is gone. Thread-safety: copy() may run on any number of threads at
// once; one ModuleImage belongs to one thread at a time.
#ifndef ORRELIN_BASE_HTTPS_MODULE_IMAGE_H_
#define ORRELIN_BASE_HTTPS_MODULE_IMAGE_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace orrelin {

struct ModuleFingerprint {
  std::uint64_t size = 0;   // in bytes
  std::string_view sha256;  // 64 lower-case hexadecimal digits
};

// Where a copy may go besides a memory file.
struct ModuleImageOptions {
  // A folder of the user's (the user's cache folder) for a copy without a name when the
  // system gives no memory file; empty: no such copy.
  std::filesystem::path privateFolder;
  // For tests: ways of making the copy that are not tried, as if the system refused them.
  bool refuseMemoryFile = false;
  bool refuseUnnamedFile = false;
};

class ModuleImage {
 public:
  // Copies `file` (a link is followed) into a private copy, checking the bytes copied against
  // `expected`. Failures, whose texts leave the file's name to the caller:
  //   "missing" (kNotFound);
  //   "not a regular file" (kInvalid): a folder, a FIFO, a device, refused without waiting;
  //   "damaged or from another build: its size differs from this build's" (kInvalid);
  //   "damaged or from another build: its SHA-256 differs from this build's" (kInvalid);
  //   any other failure to open or read the file or to make the copy: the system's text, as
  //   os_error.h words it ("open: Permission denied"); when no way of making a copy is
  //   left, the memory file's and each other way's, joined by "; ".
  // Reads at most expected.size + 1 bytes, whatever the file's size. A failed copy leaves
  // nothing behind.
  static Result<ModuleImage> copy(const std::filesystem::path& file,
                                  const ModuleFingerprint& expected,
                                  const ModuleImageOptions& options = {});

  ModuleImage(ModuleImage&& other) noexcept;
  ModuleImage& operator=(ModuleImage&& other) noexcept;
  ~ModuleImage();

  // The path under which the dynamic loader (dlopen) opens the copy; it names the copy only
  // while this object lives.
  std::string loadPath() const;

  // What kind of copy this is and where: "sealed memory file", "unnamed file in <folder>",
  // "removed 0600 file in <folder>". For debugging only; nothing shows it to a user.
  const std::string& debugText() const { return debugText_; }

 private:
  ModuleImage(int fd, std::string debugText) : fd_(fd), debugText_(std::move(debugText)) {}
  int fd_ = -1;
  std::string debugText_;
};

}  // namespace orrelin

#endif  // ORRELIN_BASE_HTTPS_MODULE_IMAGE_H_
