#pragma once
// The table of image file formats: type number, description, extensions and what can be done with
// each. The built-in list is the start of the I/O front end's registry, which may append formats of
// its own at run time.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qv {

// File type numbers (the parameter set's FileType). 0 means none; 1 to 18 are the registry's
// traditional numbers (15, video, is set by a load but never registered); 19 on are the formats
// added since.
inline constexpr int32_t kFileTypeNone = 0;
inline constexpr int32_t kFileTypeTiff = 1;
inline constexpr int32_t kFileTypeGif = 2;
inline constexpr int32_t kFileTypeJpeg = 3;
inline constexpr int32_t kFileTypePcx = 4;
inline constexpr int32_t kFileTypeBmp = 5;
inline constexpr int32_t kFileTypeIco = 6;
inline constexpr int32_t kFileTypeCur = 7;
inline constexpr int32_t kFileTypePng = 8;
inline constexpr int32_t kFileTypeWmf = 9;
inline constexpr int32_t kFileTypeEmf = 10;
inline constexpr int32_t kFileTypeTga = 11;
inline constexpr int32_t kFileTypePxm = 12;
inline constexpr int32_t kFileTypeJp2 = 13;
inline constexpr int32_t kFileTypeJ2k = 14;
inline constexpr int32_t kFileTypeAvi = 15;
inline constexpr int32_t kFileTypeWbmp = 16;
inline constexpr int32_t kFileTypePostScript = 17;
inline constexpr int32_t kFileTypePdf = 18;
inline constexpr int32_t kFileTypeWebP = 19;
inline constexpr int32_t kFileTypeHeif = 20;
inline constexpr int32_t kFileTypeAvif = 21;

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
