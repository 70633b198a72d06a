// TIFF images read row by row give what the whole load gives: fixtures of every layout the row
// reader takes are made by ImageMagick and tiffcp, loaded whole and read as rows, and compared
// byte for byte, parameter set and damage included.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "io/image_io.h"
#include "io/tiff/lzw_decoder.h"
#include "oracle_tiff.h"
#include "tests/io/row_source_check.h"
#include "tests/support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::Quoted;
using test::RunCommand;

void Plain(TQvImageIO&) {}
void Native(TQvImageIO& io) { io.SetNativePixelFormat(true); }
void Upright(TQvImageIO& io) { io.Params().TiffApplyOrientation = true; }
void SecondImage(TQvImageIO& io) { io.Params().TiffImageIndex = 1; }

struct Case {
  const char* source;
  const char* tiffcp;  // options; "" keeps ImageMagick's file as it is
  void (*setup)(TQvImageIO&) = Plain;
};

class TiffRows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InstallDefaultTiffLzwDecoder();
    dir_ = new test::TempDir();
    // Sizes that leave partial edge tiles and a short last strip. Texts, resolution and
    // orientation reach the parameter set, which the rows must fill as the load does.
    const std::string plasma = "convert -size 45x37 -seed 3 plasma: ";
    const std::string tags = " -density 300x150 -units PixelsPerInch -set comment 'row test' ";
    const std::map<std::string, std::string> sources = {
        {"rgb", plasma + tags + "-depth 8"},
        {"rgb16", plasma + "-depth 16"},
        {"grey4", plasma + "-colorspace Gray -depth 4"},
        {"grey8", plasma + tags + "-colorspace Gray -depth 8"},
        {"grey16", plasma + "-colorspace Gray -depth 16"},
        {"pal8", plasma + "-depth 8 -type Palette"},
        {"pal4", plasma + "-depth 4 -colors 16 -type Palette"},
        {"pal1", plasma + "-colors 2 -type Palette -depth 1"},
        {"cmyk", plasma + "-depth 8 -colorspace CMYK"},
        {"mono", plasma + "-monochrome -depth 1"},
        {"rgba", plasma + "-depth 8 -alpha set -channel A -evaluate set 60% +channel"},
        {"turned", plasma + "-depth 8 -orient RightTop"},
        {"pages", plasma + "-depth 8 ( +clone -negate ) -adjoin"},
        {"msb", plasma + "-depth 8 -endian MSB"},
    };
    for (const auto& [name, cmd] : sources) {
      std::string c = cmd;
      for (auto pos = c.find("( "); pos != std::string::npos; pos = c.find("( ", pos + 3)) c.replace(pos, 1, "\\(");
      for (auto pos = c.find(" )"); pos != std::string::npos; pos = c.find(" )", pos + 3)) c.replace(pos + 1, 1, "\\)");
      ASSERT_EQ(RunCommand(c + " -compress none " + Quoted(Src(name))), 0) << c;
    }
    ASSERT_EQ(RunCommand("tiffset -s 315 'Someone' " + Quoted(Src("rgb")) + " >/dev/null"), 0);
    // WhiteIsZero grey: the same samples relabelled.
    fs::copy_file(Src("grey8"), Src("grey8w"));
    ASSERT_EQ(RunCommand("tiffset -s 262 0 " + Quoted(Src("grey8w")) + " >/dev/null"), 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path Src(const std::string& name) { return *dir_ / (name + ".tif"); }

  // The case's file: the source through tiffcp with the case's options.
  static fs::path Make(const Case& c, int n) {
    if (std::string(c.tiffcp).empty()) return Src(c.source);
    const fs::path file = *dir_ / ("case" + std::to_string(n) + ".tif");
    EXPECT_EQ(RunCommand("tiffcp " + std::string(c.tiffcp) + " " + Quoted(Src(c.source)) + " " + Quoted(file)), 0);
    return file;
  }
  static std::string What(const Case& c) { return std::string(c.source) + " " + c.tiffcp; }

  static test::TempDir* dir_;
};
test::TempDir* TiffRows::dir_ = nullptr;

TEST_F(TiffRows, EveryLayoutReadAsRowsIsTheLoadsBuffer) {
  const Case cases[] = {
      // RGB: every coding, strips of several heights (one strip for the whole image too), tiles
      // with partial edge tiles, both byte orders
      {"rgb", ""},                          {"rgb", "-c none -r 1"},
      {"rgb", "-c none -r 100"},            {"rgb", "-c lzw"},
      {"rgb", "-c lzw:2 -r 5"},             {"rgb", "-c lzw:2 -B -r 3"},
      {"rgb", "-c packbits -r 8"},          {"rgb", "-c lzw:2 -t -w 16 -l 16"},
      {"rgb", "-c none -t -w 32 -l 16"},    {"rgb", "-c packbits -t -w 16 -l 48"},
      {"msb", "-c lzw:2 -r 4"},             {"rgb16", "-c lzw:2 -r 6"},
      {"rgb16", "-c none -B"},
      // JPEG: YCbCr and RGB strips, one strip, tiles
      {"rgb", "-c jpeg -r 16"},             {"rgb", "-c jpeg:r -r 8"},
      {"rgb", "-c jpeg"},                   {"rgb", "-c jpeg -t -w 16 -l 16"},
      // planar RGB in strips
      {"rgb", "-p separate -c none -r 4"},  {"rgb", "-p separate -c lzw:2 -r 7"},
      {"rgb", "-p separate -c packbits"},
      // grey of 4, 8 and 16 bits, both photometric interpretations
      {"grey8", ""},                        {"grey8", "-c lzw:2 -r 5"},
      {"grey8w", "-c packbits -r 4"},       {"grey8", "-c lzw -t -w 16 -l 32"},
      {"grey8", "-c jpeg -r 8"},            {"grey4", "-c lzw -r 3"},
      {"grey4", "-c none"},                 {"grey16", "-c lzw:2 -B -r 5"},
      // palette of 1, 4 and 8 bits
      {"pal8", "-c lzw -r 6"},              {"pal8", "-c packbits -t -w 16 -l 16"},
      {"pal4", "-c none -r 2"},             {"pal1", "-c lzw"},
      {"pal1", "-c packbits -r 4"},
      // separated (CMYK)
      {"cmyk", "-c lzw -r 5"},              {"cmyk", "-c none -t -w 16 -l 16"},
      // stored turned, not turned by the load; the second image of a file
      {"turned", "-c lzw"},                 {"pages", "-c lzw -r 4", SecondImage},
      {"pages", "-c lzw -r 4"},
      // kept in their own pixel format only at 8-bit BlackIsZero grey and 8-bit palette
      {"grey4", "-c lzw", Native},          {"grey8w", "-c none", Native},
  };
  int n = 0;
  for (const Case& c : cases) test::ExpectRowsAsLoaded(Make(c, n++), kFileTypeTiff, c.setup, What(c));
}

TEST_F(TiffRows, LayoutsTheLoadTurnsOrKeepsInOtherFormatsAreLoadedWhole) {
  const Case cases[] = {
      {"mono", "-c none"},           {"mono", "-c g4"},            // bilevel buffer
      {"rgba", "-c lzw"},            {"rgba", "-c none -t -w 16 -l 16"},  // alpha mask
      {"grey8", "-c lzw", Native},   {"pal8", "-c none", Native},  // grey and palette buffers
      {"grey16", "-c none", Native},
      {"turned", "-c lzw", Upright},                               // turned by the load
      {"rgb", "-c zip"},                                           // a coding without a decoder
      {"rgb", "-p separate -c none -t -w 16 -l 16"},               // planar tiles
  };
  int n = 100;
  for (const Case& c : cases) test::ExpectLoadedWhole(Make(c, n++), kFileTypeTiff, c.setup, What(c));
}

// A load that stretches the picture to square pixels is not a matter of rows.
TEST_F(TiffRows, UnequalResolutionsWithAspectAdjustingAreLoadedWhole) {
  const Case c{"rgb", "-c lzw"};
  const fs::path file = Make(c, 200);
  TQvImageIO io;
  io.AutoAdjustDPI = true;
  EXPECT_EQ(io.OpenRowsFile(file), nullptr);
  EXPECT_FALSE(io.Aborting);
  // With equal resolutions nothing is stretched: rows.
  const fs::path square = Make({"grey8", "-c lzw"}, 201);
  ASSERT_EQ(RunCommand("tiffset -s 283 300 " + Quoted(square) + " >/dev/null"), 0);
  test::ExpectRowsAsLoaded(square, kFileTypeTiff, [](TQvImageIO& io) { io.AutoAdjustDPI = true; }, "square pixels");
}

// ---------------------------------------------------------------------------------------------
// Damage and failure: the file's directory comes first, so that cutting or spoiling the strip
// data leaves a readable header.

// A classic little-endian TIFF: one IFD at offset 8 (every tag as LONG values), then the strips.
std::vector<uint8_t> WriteStripsFirstDirectory(std::map<uint16_t, std::vector<uint32_t>> tags,
                                               const std::vector<std::vector<uint8_t>>& strips) {
  tags.erase(273);
  tags.erase(279);
  tags[273] = std::vector<uint32_t>(strips.size());
  tags[279] = {};
  for (const auto& s : strips) tags[279].push_back(static_cast<uint32_t>(s.size()));
  const uint32_t ifd_size = 2 + 12 * static_cast<uint32_t>(tags.size()) + 4;
  uint32_t arrays = 0;
  for (const auto& [tag, values] : tags)
    if (values.size() > 1) arrays += 4 * static_cast<uint32_t>(values.size());
  uint32_t data = 8 + ifd_size + arrays;
  for (size_t i = 0; i < strips.size(); ++i) {
    tags[273][i] = data;
    data += static_cast<uint32_t>(strips[i].size());
  }
  std::vector<uint8_t> out;
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put('I' | ('I' << 8), 2);
  put(42, 2);
  put(8, 4);
  put(static_cast<uint32_t>(tags.size()), 2);
  uint32_t array_at = 8 + ifd_size;
  for (const auto& [tag, values] : tags) {
    put(tag, 2);
    put(4, 2);
    put(static_cast<uint32_t>(values.size()), 4);
    if (values.size() == 1) {
      put(values[0], 4);
    } else {
      put(array_at, 4);
      array_at += 4 * static_cast<uint32_t>(values.size());
    }
  }
  put(0, 4);
  for (const auto& [tag, values] : tags)
    if (values.size() > 1)
      for (uint32_t v : values) put(v, 4);
  for (const auto& s : strips) out.insert(out.end(), s.begin(), s.end());
  return out;
}

TEST_F(TiffRows, DamagedStripsEndTheRowsAsTheyEndTheLoad) {
  const fs::path lzw = Make({"rgb", "-c lzw:2 -r 4"}, 300);
  const test::ParsedTiff t = test::ParseTiff(test::ReadFileBytes(lzw));
  ASSERT_GE(t.Strips.size(), 8u);
  const std::vector<uint8_t> good = WriteStripsFirstDirectory(t.Tags, t.Strips);
  ASSERT_EQ(t.Tag(259, 0), 5u);

  struct Damage {
    const char* what;
    const char* note;  // the damage note the load gives
    bool fails;        // the load fails
    std::function<std::vector<uint8_t>(std::vector<uint8_t>)> spoil;
  };
  const size_t fifth = good.size() - t.Strips[5].size() - t.Strips[6].size() - t.Strips[7].size();
  const Damage cases[] = {
      {"cut inside the fifth strip", "truncated TIFF data", false,
       [&](std::vector<uint8_t> f) {
         f.resize(fifth - t.Strips[4].size() / 2);
         return f;
       }},
      {"cut one byte short of the last strip", "truncated TIFF data", false,
       [&](std::vector<uint8_t> f) {
         f.resize(good.size() - 1);
         return f;
       }},
      {"codes past the table in the third strip", "", true,
       [&](std::vector<uint8_t> f) {
         const size_t third = fifth - t.Strips[4].size() - t.Strips[3].size() - t.Strips[2].size();
         std::fill(f.begin() + static_cast<ptrdiff_t>(third + 2), f.begin() + static_cast<ptrdiff_t>(third + 40),
                   uint8_t{0xFF});
         return f;
       }},
  };
  int n = 0;
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    const fs::path file = *dir_ / ("damaged" + std::to_string(n++) + ".tif");
    test::WriteFileBytes(file, d.spoil(good));
    TQvImageIO whole;
    whole.LoadFile(file);
    // The fixture does what it is meant to: the load notes the damage or fails.
    ASSERT_EQ(whole.Aborting, d.fails);
    EXPECT_EQ(whole.Damage, d.note);
    test::ExpectRowsAsLoaded(file, kFileTypeTiff, Plain, d.what);
  }

  // Every strip past the end of the file: the header cannot be backed by data, and the load
  // refuses it before anything is drawn. The row reader refuses it alike.
  size_t data = 0;
  for (const auto& strip : t.Strips) data += strip.size();
  std::vector<uint8_t> gone = good;
  gone.resize(good.size() - data);
  const fs::path file = *dir_ / "gone.tif";
  test::WriteFileBytes(file, gone);
  TQvImageIO whole;
  whole.LoadFile(file);
  ASSERT_TRUE(whole.Aborting);
  TQvImageIO io;
  EXPECT_EQ(io.OpenRowsFile(file), nullptr);
  EXPECT_TRUE(io.Aborting);
}

// An uncompressed strip is read a row at a time: a file cut inside it gives the rows the load
// draws, the missing bytes as 0.
TEST_F(TiffRows, CutUncompressedStripGivesTheLoadsRows) {
  const fs::path one = Make({"rgb", "-c none -r 100"}, 400);
  const test::ParsedTiff t = test::ParseTiff(test::ReadFileBytes(one));
  ASSERT_EQ(t.Strips.size(), 1u);
  std::vector<uint8_t> f = WriteStripsFirstDirectory(t.Tags, t.Strips);
  f.resize(f.size() - t.Strips[0].size() / 3 - 7);  // inside a row
  const fs::path file = *dir_ / "cut_raw.tif";
  test::WriteFileBytes(file, f);
  test::ExpectRowsAsLoaded(file, kFileTypeTiff, Plain, "cut uncompressed strip");
}

}  // namespace
}  // namespace qv
