// A private copy in memory of a loadable module, made from its file only when the bytes copied
// match the module's fingerprint (its size and SHA-256, recorded by the build), so that what
// the dynamic loader then maps is exactly what was checked: a file cut short by an
// interrupted update, one from another build, or one rewritten while or after it is read
// changes nothing that is loaded. Linux only (a sealed memfd): module_image_linux.cpp.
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

#include "base/error.h"

namespace orrelin {

struct ModuleFingerprint {
  std::uint64_t size = 0;   // in bytes
  std::string_view sha256;  // 64 lower-case hexadecimal digits
};

class ModuleImage {
 public:
  // Copies `file` (a link is followed) into a sealed memory file, checking the bytes copied
  // against `expected`. Failures, whose texts leave the file's name to the caller:
  //   "missing" (kNotFound);
  //   "not a regular file" (kInvalid): a folder, a FIFO, a device, refused without waiting;
  //   "damaged or from another build: its size differs from this build's" (kInvalid);
  //   "damaged or from another build: its SHA-256 differs from this build's" (kInvalid);
  //   any other failure to open or read the file or to make the copy: the system's text, as
  //   os_error.h words it ("open: Permission denied").
  // Reads at most expected.size + 1 bytes, whatever the file's size.
  static Result<ModuleImage> copy(const std::filesystem::path& file,
                                  const ModuleFingerprint& expected);

  ModuleImage(ModuleImage&& other) noexcept;
  ModuleImage& operator=(ModuleImage&& other) noexcept;
  ~ModuleImage();

  // The path under which the dynamic loader (dlopen) opens the copy; it names the copy only
  // while this object lives.
  std::string loadPath() const;

 private:
  explicit ModuleImage(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace orrelin

#endif  // ORRELIN_BASE_HTTPS_MODULE_IMAGE_H_
