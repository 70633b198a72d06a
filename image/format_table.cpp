/*
 * Holds the built-in format list, built once on the first call, and looks up records by type
 * number.
 */
#include "image/format_table.h"

#include <cctype>

namespace qv {

std::string TQvFileFormatInfo::FirstExtension() const {
  // With no ';', find returns npos and substr keeps the whole string: "GIF" stays "GIF", while
  // "TIF;TIFF" gives "TIF".
  std::string ext = Extensions.substr(0, Extensions.find(';'));
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext;
}

// A function-local static is built once on first use, and the returned reference stays valid for
// the rest of the program.
const std::vector<TQvFileFormatInfo>& BuiltInFormats() {
  static const std::vector<TQvFileFormatInfo> table = {
      {1, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F", 8, true, true},
      {2, "CompuServe Bitmap", "GIF", 16, true, true},
      {3, "JPEG Bitmap", "JPG;JPEG;JPE", 4, true, true},
      {4, "PaintBrush", "PCX", 64, true, true},
      {5, "Windows Bitmap", "BMP;DIB;RLE", 32, true, true},
      {6, "Windows Icon", "ICO", 0, true, true},
      {7, "Windows Cursor", "CUR", 0, true, false},
      {8, "Portable Network Graphics", "PNG", 128, true, true},
      {9, "Windows Metafile", "WMF", 0, true, false},
      {10, "Enhanced Windows Metafile", "EMF", 0, true, false},
      {11, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", 256, true, true},
      {12, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", 0, true, true},
      {16, "Wireless Bitmap", "WBMP", 0, true, true},
      {13, "JPEG2000", "JP2", 512, true, true},
      {14, "JPEG2000 Code Stream", "J2K;JPC;J2C", 512, true, true},
      {17, "PostScript Level 2", "PS;EPS", 0, false, true},
      {18, "Adobe PDF", "PDF", 0, false, true},
  };
  return table;
}

// This is a linear scan that returns the first match, so with duplicate type numbers the earlier
// record wins; type 15 finds nothing in the built-in list.
const TQvFileFormatInfo* FindFileFormat(std::span<const TQvFileFormatInfo> table, int32_t fileType) {
  for (const TQvFileFormatInfo& f : table)
    if (f.FileType == fileType) return &f;
  return nullptr;
}

const TQvFileFormatInfo* FindFileFormat(int32_t fileType) { return FindFileFormat(BuiltInFormats(), fileType); }

}  // namespace qv
