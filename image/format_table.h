#pragma once
// The table of image file formats: type number, description, extensions and what can be done with
// each. The built-in list is the start of the I/O front end's registry, which may append formats of
// its own at run time.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qv {

// Type number of the JPEG format, the one format every part of the program names directly.
inline constexpr int32_t kFileTypeJpeg = 3;

struct TQvFileFormatInfo {
  int32_t FileType = 0;      // 1 TIFF, 2 GIF, 3 JPEG, … (0 = none)
  std::string Description;   // "TIFF Bitmap"
  std::string Extensions;    // upper case, separated by ';': "TIF;TIFF;FAX;G3N;G3F"
  uint32_t DialogPage = 0;   // bit of the format's page in the parameter dialogs (0 = none)
  bool CanRead = false;
  bool CanWrite = false;

  // The text before the first ';', in upper case ("TIF").
  std::string FirstExtension() const;
};

// The 17 built-in formats in registry order (16 comes before 13; 15, video, is not registered).
const std::vector<TQvFileFormatInfo>& BuiltInFormats();

// The first record of `table` with this type number, or null.
const TQvFileFormatInfo* FindFileFormat(std::span<const TQvFileFormatInfo> table, int32_t fileType);
// The same over the built-in list.
const TQvFileFormatInfo* FindFileFormat(int32_t fileType);

}  // namespace qv
