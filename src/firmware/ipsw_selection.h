// The IPSW selected for the next restore, and the choice of a file that is already on disk.
// A completed download selects its file too.
//
// Thread-safety: every method may be called from any thread; mu_ guards only the copy of
// the selection.
#ifndef ORRELIN_FIRMWARE_IPSW_SELECTION_H_
#define ORRELIN_FIRMWARE_IPSW_SELECTION_H_

#include <string>
#include <string_view>

#include "base/env/file_system.h"
#include "base/error.h"
#include "base/mutex.h"

namespace orrelin {

inline constexpr const char* kNotAnIpsw = "выберите полный файл .ipsw";
inline constexpr const char* kIpswNotFound = "файл IPSW не найден";

// A selected IPSW: the path as chosen (what the API shows), and the form in which it is
// handed to the tools (made once, when the file is selected).
struct SelectedIpsw {
  std::string path;
  std::string toolArgument;
};

// Removes surrounding white space, then every leading and trailing double quote. Nothing
// else changes: blanks inside the quotes stay, the path is neither made absolute nor cleaned.
std::string normalizeChosenPath(std::string_view path);

// True when the extension (from the last "." after the last "\" or "/") is ".ipsw" in any
// letter case.
bool hasIpswExtension(std::string_view path);

// The form of a path to hand a tool: a relative path is made absolute against the service's
// working directory, where it was chosen (the tools run in another one), and so can never be
// taken for an option either; should that fail, a path that begins with "-" gets "./" in
// front. Absolute paths are unchanged.
std::string toolArgumentPath(std::string_view path);

class IpswSelection {
 public:
  // `files` must outlive the selection.
  explicit IpswSelection(FileSystem& files) : files_(files) {}

  // Selects `path` (already checked by the caller).
  void select(const std::string& path) EXCLUDES(mu_);
  // The selection; both texts empty when nothing is selected.
  SelectedIpsw selected() const EXCLUDES(mu_);
  // The selected path as the API shows it ("" when none).
  std::string selectedIPSW() const EXCLUDES(mu_);

  // The user's choice of a file on disk: `path` as the user gave it is normalised
  // (normalizeChosenPath), checked and selected; returns the selected path. Fails, selecting
  // nothing, with kInvalid (kNotAnIpsw) when it does not end in ".ipsw", or kNotFound
  // (kIpswNotFound) when no such file exists (a directory, or a path with a NUL byte).
  Result<std::string> chooseIPSW(std::string_view path) EXCLUDES(mu_);

 private:
  FileSystem& files_;
  mutable Mutex mu_;
  SelectedIpsw selected_ GUARDED_BY(mu_);
};

}  // namespace orrelin

#endif  // ORRELIN_FIRMWARE_IPSW_SELECTION_H_
