#pragma once
// Checks a format's row reader against its whole load: the rows must be the bytes the load puts in
// its colour buffer, the parameter set must be filled alike, and damage and failure must come as
// the load's do.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "io/formats.h"
#include "io/image_io.h"

namespace qv::test {

// The parameter-set fields a conversion reads from a load, as one text (so that a difference shows
// which field it is).
inline std::string ParamsDigest(const TIOParamsVals& p) {
  std::ostringstream s;
  s << "size " << p.Width << "x" << p.Height << " dpi " << p.DpiX() << "x" << p.DpiY() << " bits "
    << p.BitsPerSample << "x" << p.SamplesPerPixel << " type " << p.FileType << " name " << p.FileName
    << " orientation " << p.TiffOrientation() << "/" << p.ExifOrientation() << " tiff " << int(p.TiffCompression) << "/"
    << int(p.TiffPhotometric) << "/" << p.TiffPlanarConfig << " images " << p.TiffImageCount << " palette "
    << p.PaletteCount << "/" << p.Palette.size() << " bmp " << p.BmpVersion << "/" << int(p.BmpCompression)
    << " exif " << p.ExifPresent << " [" << p.ExifSoftware << "|" << p.ExifDateTime << "|" << p.ExifArtist << "|"
    << p.ExifImageDescription << "|" << p.TiffImageDescription << "|" << p.ExifMake << "|" << p.ExifModel << "]"
    << " unit " << p.ExifResolutionUnit << " icc " << p.TiffIccProfile.size() << " tags";
  for (uint16_t t : p.ExifTagsRead) s << " " << t;
  s << " markers";
  for (int32_t i = 0; i < p.JpegMarkers.Count(); ++i) {
    s << " " << int(p.JpegMarkers.CodeAt(i)) << ":";
    for (uint8_t b : p.JpegMarkers.BytesAt(i)) s << int(b) << ",";
  }
  return s.str();
}

// Reads the file's header as a conversion does and asks the format's row whether it reads rows.
inline bool HeaderSaysRows(const std::filesystem::path& file, int32_t fileType,
                           const std::function<void(TQvImageIO&)>& setup) {
  TQvImageIO io;
  setup(io);
  io.ReadFileParams(file, fileType);
  const TFormatRow* row = FormatForType(fileType);
  return !io.Aborting && row && row->rowsReadable && row->rowsReadable(io.Params());
}

// The file is read as rows, and every row, the parameter set, the damage note and the outcome
// (complete, failed, no picture) are the whole load's. The load must give a colour buffer.
inline void ExpectRowsAsLoaded(const std::filesystem::path& file, int32_t fileType,
                               const std::function<void(TQvImageIO&)>& setup, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_TRUE(HeaderSaysRows(file, fileType, setup));

  TQvImageIO whole;
  setup(whole);
  whole.LoadFile(file);
  TQvBitmap& b = *whole.Bitmap();
  const bool picture = b.HasPixels();
  if (picture) ASSERT_EQ(b.PixelFormat(), PixelFormat::Rgb24);

  TQvImageIO io;
  setup(io);
  std::unique_ptr<TRowSource> rows = io.OpenRowsFile(file);
  ASSERT_TRUE(rows != nullptr);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(ParamsDigest(io.Params()), ParamsDigest(whole.Params()));
  if (picture) {
    ASSERT_EQ(rows->Width(), b.Width());
    ASSERT_EQ(rows->Height(), b.Height());
  }

  int32_t given = 0;
  int32_t differing = 0;
  const size_t bytes = size_t(3) * size_t(std::max(rows->Width(), 0));
  while (const uint8_t* row = rows->NextRow()) {
    ASSERT_LT(given, rows->Height()) << "a row past the last";
    if (picture && std::memcmp(row, b.RowPointer(given), bytes) != 0 && differing++ < 3)
      ADD_FAILURE() << "row " << given << " differs from the whole load's";
    ++given;
  }
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(rows->NextRow(), nullptr) << "rows after the end or after a failure";
  if (whole.Aborting) {
    EXPECT_TRUE(rows->Failed()) << "the whole load failed";
    EXPECT_TRUE(io.Aborting);
    EXPECT_LT(given, rows->Height());
  } else if (!picture) {
    EXPECT_TRUE(rows->Failed()) << "the whole load gave no picture";
    EXPECT_FALSE(io.Aborting);
  } else {
    EXPECT_FALSE(rows->Failed());
    EXPECT_EQ(given, rows->Height());
  }
  EXPECT_EQ(rows->Damage(), whole.Damage);
}

// The file is not read as rows: the header read says so and the row reader hands over to the load,
// without a failure.
inline void ExpectLoadedWhole(const std::filesystem::path& file, int32_t fileType,
                              const std::function<void(TQvImageIO&)>& setup, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_FALSE(HeaderSaysRows(file, fileType, setup));
  TQvImageIO io;
  setup(io);
  EXPECT_EQ(io.OpenRowsFile(file), nullptr);
  EXPECT_FALSE(io.Aborting);
}

}  // namespace qv::test
