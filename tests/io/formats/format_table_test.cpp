// The format table: every row is reachable by its type and extensions, its content tests pick it,
// and its entry points agree with the registry records the front end builds.
#include "io/formats.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "io/image_io.h"

namespace qv {
namespace {

// Copies head into a byte vector and pads it with zeros up to size; a head longer than size is
// kept whole. For example, Bytes("BM", 15) gives 'B', 'M' and 13 zero bytes.
std::vector<uint8_t> Bytes(std::string head, size_t size) {
  std::vector<uint8_t> b(head.begin(), head.end());
  b.resize(std::max(size, b.size()), 0);
  return b;
}

// Each row must have a unique fileType, and every lookup by its type or extension must return that
// very row's address, not just an equal row.
TEST(FormatTable, EveryRowIsReachableByItsTypeAndExtensions) {
  std::set<int32_t> types;
  for (const TFormatRow& row : FormatTable()) {
    SCOPED_TRACE(std::string(row.name));
    // set::insert reports false for a type already present, so a second row with the same fileType
    // fails here.
    EXPECT_TRUE(types.insert(row.fileType).second) << "one row per type";
    EXPECT_EQ(FormatForType(row.fileType), &row);
    for (std::string_view e : row.loadExtensions) {
      // Load extensions are stored with their leading dot; the registry test below strips it
      // before its own lookup.
      EXPECT_EQ(e.front(), '.');
      EXPECT_EQ(FormatForLoadExtension(e), &row) << e;
    }
    for (std::string_view e : row.saveExtensions) EXPECT_EQ(FormatForSaveExtension(e), &row) << e;
    // A photo extension must also be one of the row's load extensions, and the row must have a
    // file reader.
    for (std::string_view e : row.photoExtensions) {
      EXPECT_TRUE(IsPhotoFileExtension(e)) << e;
      EXPECT_NE(std::find(row.loadExtensions.begin(), row.loadExtensions.end(), e), row.loadExtensions.end())
          << e << ": a photo extension the load does not take";
      EXPECT_NE(row.loadFile, nullptr) << e << ": a photo extension of a format that cannot be read";
    }
    // A format read through a codec has all its read entry points; one with an encoder saves.
    if (row.codec) {
      EXPECT_NE(row.codec->decode, nullptr);
      EXPECT_TRUE(row.loadFile && row.loadStream && row.readHeader);
      // With a codec, an encoder goes with a file save, and a file save with a stream save, so a
      // codec row has both save entry points or neither.
      EXPECT_EQ(row.codec->encode != nullptr, row.saveFile != nullptr);
      EXPECT_EQ(row.saveFile != nullptr, row.saveStream != nullptr);
    }
  }
  // The traditional numbers keep their meaning.
  EXPECT_EQ(FormatForLoadExtension(".jpg")->fileType, kFileTypeJpeg);
  EXPECT_EQ(FormatForLoadExtension(".fax")->fileType, kFileTypeTiff);
  EXPECT_EQ(FormatForLoadExtension(".win")->fileType, kFileTypeTga);
  EXPECT_EQ(FormatForLoadExtension(".pix"), nullptr) << "PIX is reached through the registry only";
  EXPECT_EQ(FormatForSaveExtension(".jfif"), nullptr) << "the JPEG save keeps its three extensions";
  EXPECT_EQ(FormatForLoadExtension(".jfif")->fileType, kFileTypeJpeg);
  EXPECT_EQ(FormatForSaveExtension(".pdf")->fileType, kFileTypePdf);
}

// Compares the registry records built by TQvImageIO with the table: every row except AVI must have
// a record under its type.
TEST(FormatTable, RegistryRecordsFollowTheRows) {
  TQvImageIO io;
  for (const TFormatRow& row : FormatTable()) {
    SCOPED_TRACE(std::string(row.name));
    const TQvFormatRecord* rec = io.FindFormatByType(row.fileType);
    if (row.fileType == kFileTypeAvi) {
      EXPECT_EQ(rec, nullptr) << "video is never registered";
      continue;
    }
    // ASSERT leaves the whole test at the first row with no record, so later rows go unchecked
    // after such a failure.
    ASSERT_NE(rec, nullptr);
    // Only types numbered from kFileTypeWebP upward have their read and write flags and extension
    // lookups compared with the row.
    if (row.fileType >= kFileTypeWebP) {
      EXPECT_EQ(rec->Info.CanRead, row.loadFile != nullptr);
      EXPECT_EQ(rec->Info.CanWrite, row.saveFile != nullptr);
      // substr(1) drops the dot, because the registry's extension lookup takes the bare extension.
      for (std::string_view e : row.loadExtensions) EXPECT_EQ(io.FindFormatByExtension(e.substr(1)), rec) << e;
    }
  }
  EXPECT_EQ(io.FindFormatByExtension("webp")->Info.FileType, kFileTypeWebP);
  // The upper-case "HEIC" still finds the HEIF record, so the registry lookup ignores case.
  EXPECT_EQ(io.FindFormatByExtension("HEIC")->Info.FileType, kFileTypeHeif);
}

// Each case pairs a padded head with the type content detection must return; kFileTypeNone marks
// data that must match no row.
TEST(FormatTable, ContentTestsPickTheirRowInOrder) {
  const std::vector<std::pair<std::vector<uint8_t>, int32_t>> cases = {
      {Bytes(std::string("JFIF\0", 5), 13), kFileTypeJpeg},
      {Bytes("\xff\xd8\xff\xe0", 40), kFileTypeJpeg},
      {Bytes("GIF89a", 14), kFileTypeGif},
      {Bytes(std::string("PCX2\0", 5), 13), kFileTypePcx},
      {Bytes("\x0a\x05", 200), kFileTypePcx},
      {Bytes("BM", 15), kFileTypeBmp},
      {Bytes(std::string("TIFF\0", 5), 13), kFileTypeTiff},
      {Bytes("II*", 9), kFileTypeTiff},
      {Bytes("\x89PNG\r\n\x1a\n", 20), kFileTypePng},
      {Bytes(std::string("\0\0\1\0\1\0\x10\x10\0\0\1\0\x20\0\x40\1\0\0\x16\0\0\0", 22), 400), kFileTypeIco},
      {Bytes(std::string("\0\0\2\0\1\0\x10\x10\0\0\1\0\x20\0\x40\1\0\0\x16\0\0\0", 22), 400), kFileTypeCur},
      {Bytes(std::string("\0\0\2\0\0\0\0\0\0\0\0\0\x10\0\x10\0\x18\0", 18), 40), kFileTypeTga},
      {Bytes("P6\n", 20), kFileTypePxm},
      {Bytes(std::string("RIFF\0\0\0\0WEBPVP8 ", 16), 40), kFileTypeWebP},
      {Bytes(std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24), 40), kFileTypeHeif},
      {Bytes(std::string("\0\0\0\x18" "ftypmif1\0\0\0\0mif1miaf", 24), 40), kFileTypeHeif},
      {Bytes(std::string("\0\0\0\x1c" "ftypavif\0\0\0\0avifmif1miaf", 28), 40), kFileTypeAvif},
      {Bytes(std::string("\0\0\0\x18" "ftypmif1\0\0\0\0mif1avif", 24), 40), kFileTypeAvif},
      {Bytes(std::string("\0\0\0\x0cjP  \r\n\x87\n", 12), 30), kFileTypeJp2},
      {Bytes("\xff\x4f\xff\x51", 30), kFileTypeJ2k},
      {Bytes(std::string("RIFF\0\0\0\0AVI ", 12), 30), kFileTypeAvi},
      // Not a still image: an MP4 'ftyp' and a RIFF wave file.
      {Bytes(std::string("\0\0\0\x18" "ftypisom\0\0\0\0isomavc1", 24), 40), kFileTypeNone},
      {Bytes(std::string("RIFF\0\0\0\0WAVEfmt ", 16), 40), kFileTypeNone},
  };
  // Collects every expected type so the loop at the end can check that each row with content tests
  // has a case here.
  std::set<int32_t> seen;
  TQvImageIO io;
  for (const auto& [bytes, type] : cases) {
    sys::MemoryStream s(bytes);
    // Detection must also rewind: the position is 0 again after every probe.
    EXPECT_EQ(io.DetectStreamType(s), type) << "case for type " << type;
    EXPECT_EQ(s.Position(), 0);
    seen.insert(type);
  }
  // A row with a non-empty tests list and no case in the list above fails here.
  for (const TFormatRow& row : FormatTable())
    if (!row.tests.empty()) EXPECT_TRUE(seen.count(row.fileType)) << row.name << " has content tests but no case here";
}

// Loading as GIF and saving as TGA or HEIF must each set Aborting and leave the bitmap and the
// output stream as they were.
TEST(FormatTable, RowsWithoutEntryPointsFailVisibly) {
  TQvImageIO io;
  // A 4x3 buffer is allocated first so that the width check after the failed GIF load shows the
  // old picture survived.
  io.Bitmap()->AllocateBuffer(4, 3, PixelFormat::Rgb24);
  sys::MemoryStream gif(Bytes("GIF89a", 40));
  io.LoadStreamAs(gif, kFileTypeGif);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.Bitmap()->Width(), 4) << "the buffer keeps what it had";
  sys::MemoryStream out;
  io.SaveStreamAs(out, kFileTypeTga);
  EXPECT_TRUE(io.Aborting);
  // The failed TGA save must write no bytes at all.
  EXPECT_EQ(out.Size(), 0);
  sys::MemoryStream heif;
  io.SaveStreamAs(heif, kFileTypeHeif);
  EXPECT_TRUE(io.Aborting) << "HEIF is read, not written";
}

}  // namespace
}  // namespace qv
