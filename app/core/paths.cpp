/*
 * Splits paths at the last '/' or '\' and the last '.', and builds output paths from the pieces.
 * NameStart keeps a dot in a folder name from counting as an extension.
 */
#include "app/core/paths.h"

#include <cctype>

#include "app/core/texts.h"
#include "io/formats.h"

namespace qv {

namespace {
// Index of the name's first byte: 0 without a separator, else one past the last one.
size_t NameStart(const std::string& path) {
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? 0 : sep + 1;
}
}  // namespace

std::string LowerExtensionOf(const std::string& path) {
  const size_t dot = path.rfind('.');
  // A dot before the name start belongs to a folder: "a.b/c" has no extension.
  if (dot == std::string::npos || dot < NameStart(path)) return {};
  std::string ext = path.substr(dot);
  // ASCII only: under a Turkish locale tolower('I') is no 'i', and "IMG.HEIC" would be no photo.
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

bool IsPhotoExtension(const std::string& path) { return IsPhotoFileExtension(LowerExtensionOf(path)); }

std::string ChangeExtension(const std::string& path, const std::string& ext) {
  const size_t dot = path.rfind('.');
  // "dir.x/photo" with ".jpg" gives "dir.x/photo.jpg"; "a.tif" gives "a.jpg".
  if (dot == std::string::npos || dot < NameStart(path)) return path + ext;
  return path.substr(0, dot) + ext;
}

std::string WithTrailingSeparator(const std::string& folder) {
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) return folder;
  // An empty folder text becomes "/".
  return folder + "/";
}

std::string TargetPathFor(const std::string& entry, const std::string& source, const std::string& target,
                          const std::string& ext) {
  // Source must prefix entry: entry "/in/sub/a.tif", source "/in/", target "/out/" gives
  // "/out/sub/a.jpg". A shorter entry is kept whole.
  const std::string relative = entry.size() >= source.size() ? entry.substr(source.size()) : entry;
  return ChangeExtension(target + relative, ext);
}

std::string SinglePhotoTarget(const std::string& photo, const std::string& ext) {
  const size_t start = NameStart(photo);
  // The prefix goes before the file name, not the folder: "/p/a.png" gives "/p/Resized a.jpg".
  return ChangeExtension(photo.substr(0, start) + texts::kSinglePrefix + photo.substr(start), ext);
}

}  // namespace qv
