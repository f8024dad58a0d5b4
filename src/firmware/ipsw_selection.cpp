/*
 * Turns a path as a user gave it into the selected IPSW. chooseIPSW strips blanks and quotes,
 * tests the extension, then the disk, and only then calls select, which stores the path and its
 * tool form together under mu_. Readers get copies made under the same lock, so the two texts of
 * one copy belong to the same selection.
 */
#include "firmware/ipsw_selection.h"

#include <filesystem>

#include "base/text.h"
#include "base/utf8_path.h"

namespace orrelin {

std::string normalizeChosenPath(std::string_view path) {
  path = trimSpace(path);
  while (!path.empty() && path.front() == '"') path.remove_prefix(1);
  while (!path.empty() && path.back() == '"') path.remove_suffix(1);
  return std::string(path);
}

bool hasIpswExtension(std::string_view path) {
  // Scans back from the end, so the last dot or separator decides: "w.ipsw.part" compares ".part",
  // and "/dir.ipsw/file" stops at the slash.
  for (std::size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == '/' || c == '\\') return false;
    if (c == '.') return equalFold(path.substr(i - 1), ".ipsw");
  }
  return false;
}

std::string toolArgumentPath(std::string_view path) {
  const std::filesystem::path chosen = pathFromUtf8(path);
  if (chosen.is_relative() && !path.empty()) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(chosen, ec);
    if (!ec) return utf8Path(absolute);
  }
  if (path.starts_with('-')) return "./" + std::string(path);
  return std::string(path);
}

void IpswSelection::select(const std::string& path) {
  // Built before the lock is taken, so that mu_ is not held while the path is made absolute.
  SelectedIpsw next{path, toolArgumentPath(path)};
  MutexLock lock(mu_);
  selected_ = std::move(next);
}

SelectedIpsw IpswSelection::selected() const {
  MutexLock lock(mu_);
  return selected_;
}

std::string IpswSelection::selectedIPSW() const {
  MutexLock lock(mu_);
  return selected_.path;
}

Result<std::string> IpswSelection::chooseIPSW(std::string_view chosen) {
  const std::string path = normalizeChosenPath(chosen);
  if (!hasIpswExtension(path)) return Error(ErrorKind::kInvalid, kNotAnIpsw);
  // A path that holds a NUL byte names no file (the file system refuses it as well).
  if (holdsNul(std::string_view(path)) || !files_.isExistingNonDirectory(pathFromUtf8(path))) {
    return Error(ErrorKind::kNotFound, kIpswNotFound);
  }
  select(path);
  return path;
}

}  // namespace orrelin
