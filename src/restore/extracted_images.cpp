/*
 * Maps an IPSW's path to one folder directly under the cache and deletes that folder. An empty
 * path from the mapping means that there is nothing to delete, and the removal then stops before
 * it touches the file system.
 */
#include "restore/extracted_images.h"

#include "base/text.h"
#include "base/utf8_path.h"

namespace orrelin {

std::filesystem::path extractionFolder(const std::filesystem::path& cache, std::string_view ipsw) {
  std::string name = utf8Path(pathFromUtf8(ipsw).filename());
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot + 1 < name.size()) {
    const char next = name[dot + 1];
    if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z')) name.erase(dot);
  }
  // An empty name would give the cache itself and ".." its parent, and the caller deletes the
  // whole tree.
  if (name.empty() || name == "." || name == "..") return {};
  return cache / pathFromUtf8(name);
}

Error removeExtractedImages(FileSystem& files, const std::filesystem::path& cache,
                            std::string_view ipsw, const std::filesystem::path& keep) {
  const std::filesystem::path folder = extractionFolder(cache, ipsw);
  if (folder.empty()) return Error::none();
  // Folder names that differ in letter case only may be one folder (Windows).
  if (folder.parent_path() == keep.parent_path() &&
      equalFold(utf8Path(folder.filename()), utf8Path(keep.filename()))) {
    return Error::none();
  }
  const Error removed = files.removeDirTree(folder);
  // No folder, or something else under that name, counts as nothing to remove.
  if (removed.is(ErrorKind::kNotFound) || removed.is(ErrorKind::kInvalid)) return Error::none();
  return removed;
}

}  // namespace orrelin
