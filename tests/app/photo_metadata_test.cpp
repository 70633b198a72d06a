// What a converted photo says about itself: the metadata of a camera JPEG or a TIFF master after
// the whole conversion, read back by exiftool, with the pixels checked against ImageMagick.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/convert_photo.h"
#include "tests/support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

void Put32Be(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The smallest ICC profile exiftool reads without complaint: a header naming `space` and one
// media white point tag.
Bytes IccProfile(const std::string& space, const std::string& profileClass) {
  Bytes p(164, 0);
  Put32Be(p, 0, 164);
  Put32Be(p, 8, 0x02100000);
  std::copy(profileClass.begin(), profileClass.end(), p.begin() + 12);
  std::copy(space.begin(), space.end(), p.begin() + 16);
  const std::string pcs = "XYZ ", magic = "acsp", wtpt = "wtpt";
  std::copy(pcs.begin(), pcs.end(), p.begin() + 20);
  std::copy(magic.begin(), magic.end(), p.begin() + 36);
  for (size_t at : {size_t{68}, size_t{152}}) {
    Put32Be(p, at, 0xF6D6);
    Put32Be(p, at + 4, 0x10000);
    Put32Be(p, at + 8, 0xD32D);
  }
  Put32Be(p, 128, 1);
  std::copy(wtpt.begin(), wtpt.end(), p.begin() + 132);
  Put32Be(p, 136, 144);
  Put32Be(p, 140, 20);
  std::copy(pcs.begin(), pcs.end(), p.begin() + 144);
  return p;
}

// A copy of a JPEG file with its first two APP1 segments (EXIF, then XMP, as exiftool writes them)
// in the other order; empty when the file does not have two.
Bytes SwapFirstTwoApp1(const Bytes& jpeg) {
  std::vector<Bytes> segments;
  size_t p = 2;
  while (p + 4 <= jpeg.size() && jpeg[p] == 0xFF && jpeg[p + 1] != 0xDA) {
    const size_t len = static_cast<size_t>(jpeg[p + 2] << 8 | jpeg[p + 3]);
    segments.emplace_back(jpeg.begin() + static_cast<std::ptrdiff_t>(p),
                          jpeg.begin() + static_cast<std::ptrdiff_t>(p + 2 + len));
    p += 2 + len;
  }
  std::vector<size_t> app1;
  for (size_t i = 0; i < segments.size(); ++i)
    if (segments[i][1] == 0xE1) app1.push_back(i);
  if (app1.size() < 2) return {};
  std::swap(segments[app1[0]], segments[app1[1]]);
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(p), jpeg.end());
  return out;
}

class PhotoMetadata : public ::testing::Test {
 protected:
  static bool Run(const std::string& command) { return test::RunCommand(command + " > /dev/null 2>&1") == 0; }
  static std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

  // exiftool's "-s -n" listing as tag name → value (the first of a name wins).
  std::map<std::string, std::string> Tags(const fs::path& file, const std::string& options = "") {
    const fs::path listing = dir / "listing.txt";
    EXPECT_EQ(test::RunCommand("exiftool -s -n " + options + " " + Q(file) + " > " + Q(listing) + " 2> /dev/null"), 0);
    std::map<std::string, std::string> tags;
    std::istringstream in(test::ReadFileText(listing));
    for (std::string line; std::getline(in, line);) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      name.erase(name.find_last_not_of(' ') + 1);
      tags.emplace(name, colon + 2 <= line.size() ? line.substr(colon + 2) : "");
    }
    return tags;
  }

  // The warnings and errors of `exiftool -validate -warning -a`, one a line.
  std::set<std::string> Complaints(const fs::path& file) {
    const fs::path listing = dir / "validate.txt";
    test::RunCommand("exiftool -validate -warning -error -a -s " + Q(file) + " > " + Q(listing) + " 2>&1");
    std::set<std::string> lines;
    std::istringstream in(test::ReadFileText(listing));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("Warning", 0) == 0 || line.rfind("Error", 0) == 0) lines.insert(line);
    return lines;
  }

  // Mean absolute difference per channel between two images of one size, through ImageMagick.
  double MeanDifference(const fs::path& a, const fs::path& b) {
    const fs::path out = dir / "mae.txt";
    // compare prints the MAE as "raw (normalized)" on stderr and exits 1 when the images differ.
    test::RunCommand("compare -metric MAE " + Q(a) + " " + Q(b) + " null: 2> " + Q(out));
    const std::string text = test::ReadFileText(out);
    const size_t open = text.find('(');
    return open == std::string::npos ? 1e9 : std::atof(text.c_str() + open + 1) * 255.0;
  }

  static std::string Joined(const std::set<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
  }

  TConvertResult Convert(const fs::path& from, const fs::path& to, bool grey, int32_t sizeIndex) {
    TQvImageView view;
    TConversionSettings s;
    s.SizeIndex = sizeIndex;
    s.QualityIndex = 0;  // quality 100, so that the pixel check can be tight
    s.GrayLevel = grey;
    return ConvertPhoto(view, s, from.string(), to.string());
  }

  void WriteProfiles() {
    test::WriteFileBytes(dir / "rgb.icc", IccProfile("RGB ", "mntr"));
    test::WriteFileBytes(dir / "gray.icc", IccProfile("GRAY", "mntr"));
    test::WriteFileBytes(dir / "cmyk.icc", IccProfile("CMYK", "prtr"));
  }

  test::TempDir dir;
};

// A camera JPEG halved: everything the photographer and the camera stated survives, the size tags
// say the output's size, no tag appears that the source did not have, and exiftool finds nothing
// wrong that it did not find in the source. The same holds when an XMP packet stands before the
// EXIF block.
TEST_F(PhotoMetadata, CameraJpegRoundTrip) {
  WriteProfiles();
  const fs::path src = dir / "camera.jpg", out = dir / "out.jpg";
  ASSERT_TRUE(Run("convert -size 240x160 gradient:red-blue -strip -quality 95 " + Q(src)));
  ASSERT_TRUE(Run("convert -size 40x30 xc:green -strip " + Q(dir / "thumb.jpg")));
  ASSERT_TRUE(Run("exiftool -q -overwrite_original -Make=QvCam '-Model=QV 100' "
                  "'-DateTimeOriginal=2021:03:04 05:06:07' '-CreateDate=2021:03:04 05:06:07' "
                  "'-ModifyDate=2021:03:05 01:02:03' -ExposureTime=1/250 -FNumber=5.6 -ISO=200 -EXIF:Flash#=0 "
                  "-ExposureCompensation=0 -FocalLength=35 -Orientation#=6 -GPSLatitude=48.85 -GPSLatitudeRef=N "
                  "-GPSLongitude=2.29 -GPSLongitudeRef=E '-ThumbnailImage<=" + (dir / "thumb.jpg").string() + "' "
                  "-XMP:Title=Tower '-ICC_Profile<=" + (dir / "rgb.icc").string() + "' '-Comment=a comment' "
                  "'-IPTC:Caption-Abstract=A caption' -IPTC:Keywords=tower '-Artist=Ann Smith' "
                  "'-Copyright=(c) Ann Smith' -ExifImageWidth=240 -ExifImageHeight=160 -ColorSpace#=1 "
                  "-ExifVersion=0232 -FlashpixVersion=0100 '-ComponentsConfiguration#=1 2 3 0' "
                  "-YCbCrPositioning#=1 -XResolution=72 -YResolution=72 -ResolutionUnit=inches "
                  "-UserComment=hello -SceneType#=1 -FileSource#=3 " + Q(src)));
  const fs::path xmpFirst = dir / "xmp-first.jpg";
  const Bytes swapped = SwapFirstTwoApp1(test::ReadFileBytes(src));
  ASSERT_FALSE(swapped.empty());
  test::WriteFileBytes(xmpFirst, swapped);
  ASSERT_LT(test::ReadFileText(xmpFirst).find("http://ns.adobe.com/xap/1.0/"), test::ReadFileText(xmpFirst).find(std::string("Exif\0", 5)));

  for (const fs::path& source : {src, xmpFirst}) {
    SCOPED_TRACE(source.filename().string());
    ASSERT_TRUE(Convert(source, out, false, 1).converted);

    const std::set<std::string> before = Complaints(source), after = Complaints(out);
    for (const std::string& c : after) EXPECT_TRUE(before.count(c)) << "new complaint: " << c;

    const auto a = Tags(src, "-EXIF:all -IPTC:all -XMP:all -ICC_Profile:ColorSpaceData -Comment");
    const auto b = Tags(out, "-EXIF:all -IPTC:all -XMP:all -ICC_Profile:ColorSpaceData -Comment -File:ImageWidth "
                             "-File:ImageHeight");
    EXPECT_EQ(b.at("ImageWidth"), "120");
    EXPECT_EQ(b.at("ImageHeight"), "80");
    EXPECT_EQ(b.count("ExifImageWidth") ? b.at("ExifImageWidth") : "", "120");
    EXPECT_EQ(b.count("ExifImageHeight") ? b.at("ExifImageHeight") : "", "80");
    for (const char* kept : {"Make", "Model", "DateTimeOriginal", "CreateDate", "ModifyDate", "ExposureTime",
                             "FNumber", "ISO", "Flash", "ExposureCompensation", "FocalLength", "Orientation", "Artist",
                             "Copyright", "ColorSpace", "ExifVersion", "FlashpixVersion", "YCbCrPositioning",
                             "XResolution", "YResolution", "ResolutionUnit", "UserComment", "SceneType", "FileSource",
                             "Caption-Abstract", "Keywords", "Title", "ColorSpaceData", "Comment"}) {
      ASSERT_TRUE(a.count(kept)) << kept << " missing from the fixture";
      EXPECT_EQ(b.count(kept) ? b.at(kept) : "(missing)", a.at(kept)) << kept;
    }
    // The source was coded Y Cb Cr; the conversion writes R G B as they are, and says so.
    EXPECT_EQ(a.at("ComponentsConfiguration"), "1 2 3 0");
    EXPECT_EQ(b.count("ComponentsConfiguration") ? b.at("ComponentsConfiguration") : "", "4 5 6 0");
    for (const auto& [name, value] : b) {
      if (name == "ImageWidth" || name == "ImageHeight") continue;
      EXPECT_TRUE(a.count(name)) << name << " = " << value << " was not in the source";
    }

    // The pixels: the source halved by ImageMagick, within JPEG and resampler tolerance.
    ASSERT_TRUE(Run("convert " + Q(src) + " -resize 120x80! " + Q(dir / "expected.png")));
    EXPECT_LT(MeanDifference(out, dir / "expected.png"), 3.0);
  }
}

// A TIFF master without an EXIF directory keeps its captions, credits, resolution and
// orientation, its IPTC records and its RGB profile.
TEST_F(PhotoMetadata, TiffMasterKeepsItsMetadata) {
  WriteProfiles();
  const fs::path src = dir / "master.tif", out = dir / "out.jpg";
  ASSERT_TRUE(Run("convert -size 64x48 gradient:red-blue -strip -compress none " + Q(src)));
  ASSERT_TRUE(Run("exiftool -q -overwrite_original '-ImageDescription=Harbour at dawn' -Make=QvScan "
                  "'-Model=Film 9' -Software=Darkroom '-ModifyDate=2020:01:02 03:04:05' '-Artist=Ann Smith' "
                  "'-Copyright=(c) Ann Smith' -Orientation#=8 -XResolution=150 -YResolution=150 "
                  "-ResolutionUnit=inches '-IPTC:Caption-Abstract=A caption' '-ICC_Profile<=" +
                  (dir / "rgb.icc").string() + "' " + Q(src)));
  ASSERT_EQ(Tags(src, "-ExifOffset").count("ExifOffset"), 0u) << "the fixture must have no EXIF directory";

  ASSERT_TRUE(Convert(src, out, false, 0).converted);

  const auto t = Tags(out, "-EXIF:all -IPTC:all -ICC_Profile:ColorSpaceData");
  const std::map<std::string, std::string> expected = {
      {"ImageDescription", "Harbour at dawn"}, {"Make", "QvScan"}, {"Model", "Film 9"}, {"Software", "Darkroom"},
      {"ModifyDate", "2020:01:02 03:04:05"}, {"Artist", "Ann Smith"}, {"Copyright", "(c) Ann Smith"},
      {"Orientation", "8"}, {"XResolution", "150"}, {"YResolution", "150"}, {"Caption-Abstract", "A caption"},
      {"ColorSpaceData", "RGB"}, {"ExifImageWidth", "64"}, {"ExifImageHeight", "48"}};
  for (const auto& [name, value] : expected) EXPECT_EQ(t.count(name) ? t.at(name) : "(missing)", value) << name;
  EXPECT_EQ(test::ReadFileText(dir / "rgb.icc").size(), 164u);
  ASSERT_EQ(test::RunCommand("exiftool -b -ICC_Profile " + Q(out) + " > " + Q(dir / "out.icc")), 0);
  EXPECT_EQ(test::ReadFileText(dir / "out.icc"), test::ReadFileText(dir / "rgb.icc"));
  EXPECT_EQ(Joined(Complaints(out)), "");

  // As stored: the orientation travels as a tag, the pixels are not turned.
  EXPECT_LT(MeanDifference(out, src), 2.0);
}

// A profile reaches the output only when it describes the output's colour space: a CMYK or grey
// source's profile on RGB pixels would make colour-managed viewers show the wrong colours.
TEST_F(PhotoMetadata, AProfileIsKeptOnlyForItsOwnColourSpace) {
  WriteProfiles();
  const struct {
    const char* name;
    const char* make;      // ImageMagick arguments after the gradient
    const char* profile;
    bool grey;             // write a gray-level JPEG
    const char* expected;  // ColorSpaceData of the output, "" for no profile
  } cases[] = {
      {"CMYK JPEG", "-colorspace CMYK out.jpg", "cmyk.icc", false, ""},
      {"grey JPEG to colour", "-colorspace Gray out.jpg", "gray.icc", false, ""},
      {"grey JPEG to grey", "-colorspace Gray out.jpg", "gray.icc", true, "GRAY"},
      {"colour JPEG to grey", "out.jpg", "rgb.icc", true, ""},
      {"colour JPEG to colour", "out.jpg", "rgb.icc", false, "RGB"},
      {"CMYK TIFF", "-colorspace CMYK -depth 8 -compress none out.tif", "cmyk.icc", false, ""},
      {"grey TIFF to colour", "-colorspace Gray -depth 8 -compress none out.tif", "gray.icc", false, ""},
      {"grey TIFF to grey", "-colorspace Gray -depth 8 -compress none out.tif", "gray.icc", true, "GRAY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string make = c.make;
    const std::string ext = make.substr(make.size() - 4);
    const fs::path src = dir / ("source" + ext), out = dir / "converted.jpg";
    make.replace(make.size() - 7, 7, Q(src));
    fs::remove(src);
    ASSERT_TRUE(Run("convert -size 48x32 gradient:red-blue -strip " + make));
    ASSERT_TRUE(Run("exiftool -q -overwrite_original '-ICC_Profile<=" + (dir / c.profile).string() + "' " + Q(src)));
    ASSERT_TRUE(Convert(src, out, c.grey, 0).converted);
    const auto t = Tags(out, "-ICC_Profile:ColorSpaceData");
    EXPECT_EQ(t.count("ColorSpaceData") ? t.at("ColorSpaceData") : "", c.expected);
    EXPECT_EQ(Joined(Complaints(out)), "");

    // The pixels match ImageMagick's own decode of the source, as colour or grey.
    const fs::path expected = dir / "expected.png";
    ASSERT_TRUE(Run("convert " + Q(src) + " -colorspace sRGB " + (c.grey ? "-grayscale Rec601Luma " : "") +
                    "-type TrueColor " + Q(expected)));
    EXPECT_LT(MeanDifference(out, expected), 3.0);
  }
}

}  // namespace
}  // namespace qv
