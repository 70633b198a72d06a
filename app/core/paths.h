#pragma once
// Paths of the batch run: photo extensions, where a photo's JPEG goes, folder-text endings. Paths
// are byte strings, as the file system gives them.
#include <string>

namespace qv {

// The extension from the last '.' of the file name, lower case ("" when there is none).
std::string LowerExtensionOf(const std::string& path);

// A photo of the folder walk by its extension, in any case: the format table's photo extensions
// (".jpg", ".jpeg", ".tif", ".tiff", ".bmp", ".png", ".webp", ".heic", ".avif" …).
bool IsPhotoExtension(const std::string& path);

// The file name's extension replaced by `ext` (added when there is none).
std::string ChangeExtension(const std::string& path, const std::string& ext);

// A folder text with a trailing separator: nothing is added when it already ends in "/" or "\".
std::string WithTrailingSeparator(const std::string& folder);

// Where the batch run writes `entry` (found under `source`, which ends in a separator): the target
// folder, the path relative to the source, the extension of the output format (".jpg" by default).
std::string TargetPathFor(const std::string& entry, const std::string& source, const std::string& target,
                          const std::string& ext = ".jpg");

// The single-photo command's output: "Resized <name>.jpg" (or the format's extension) beside the photo.
std::string SinglePhotoTarget(const std::string& photo, const std::string& ext = ".jpg");

}  // namespace qv
