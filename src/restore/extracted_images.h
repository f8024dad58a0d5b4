// The images that the restore tool extracts from an IPSW into the cache folder it is given
// (the filesystem image, gigabytes, into a folder named after the IPSW), which the tool
// keeps for a later run of the same IPSW: the restore removes them when its run ends, so
// that no run leaves any behind.
#ifndef ORRELIN_RESTORE_EXTRACTED_IMAGES_H_
#define ORRELIN_RESTORE_EXTRACTED_IMAGES_H_

#include <filesystem>
#include <string_view>

#include "base/env/file_system.h"
#include "base/error.h"

namespace orrelin {

// The folder in `cache` where the restore tool extracts the images of the IPSW `ipsw` (its
// path as handed to the tool): the IPSW's file name, without its extension when there is one
// (from the name's last "." when a letter follows it). Empty when that leaves no name, or
// only "." or "..".
std::filesystem::path extractionFolder(const std::filesystem::path& cache, std::string_view ipsw);

// Removes the extraction folder of `ipsw` in `cache` with everything in it. Touches nothing
// when there is none, when something other than a folder has its name, or when it is the
// folder `keep` (the service's own logs, which an IPSW named after it would point at).
// Returns the file system's error when the removal failed.
Error removeExtractedImages(FileSystem& files, const std::filesystem::path& cache,
                            std::string_view ipsw, const std::filesystem::path& keep);

}  // namespace orrelin

#endif  // ORRELIN_RESTORE_EXTRACTED_IMAGES_H_
