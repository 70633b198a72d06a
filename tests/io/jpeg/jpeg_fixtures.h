#pragma once
// Helpers for the JPEG codec tests: a deterministic test picture, PNM files for the oracle tools,
// a walk over a stream's header markers, and direct library calls that make streams our encoder
// cannot (2 or 5 components) and read CMYK samples without our conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "image/bitmap.h"
#include "sys/stream.h"
#include "tests/support/test_support.h"

namespace qv::test {

struct Rgb {
  uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Pixels of an image held as red, green, blue, top row first.
struct Picture {
  int width = 0;
  int height = 0;
  int channels = 3;  // 1 (grey) or 3
  std::vector<uint8_t> data;
  uint8_t At(int x, int y, int c) const { return data[(static_cast<size_t>(y) * width + x) * channels + c]; }
};

// A picture with detail in every channel, so that a swapped channel or a shifted row shows.
inline Picture TestPicture(int width, int height) {
  Picture p{width, height, 3, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* px = &p.data[(static_cast<size_t>(y) * width + x) * 3];
      px[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      px[1] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
      px[2] = static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);
    }
  }
  return p;
}

inline void WritePpm(const std::filesystem::path& path, const Picture& p) {
  std::ofstream out(path, std::ios::binary);
  out << (p.channels == 1 ? "P5\n" : "P6\n") << p.width << " " << p.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(p.data.data()), static_cast<std::streamsize>(p.data.size()));
}

// Reads a binary PGM or PPM as written by djpeg.
inline Picture ReadPnm(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  Picture p;
  if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) return p;
  p.channels = bytes[1] == '5' ? 1 : 3;
  size_t pos = 2;
  int fields[3] = {0, 0, 0};
  for (int f = 0; f < 3; ++f) {
    while (pos < bytes.size() && (std::isspace(bytes[pos]) || bytes[pos] == '#')) {
      if (bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      } else {
        ++pos;
      }
    }
    while (pos < bytes.size() && std::isdigit(bytes[pos])) fields[f] = fields[f] * 10 + (bytes[pos++] - '0');
  }
  ++pos;  // the single blank after the maximum value
  p.width = fields[0];
  p.height = fields[1];
  size_t n = static_cast<size_t>(p.width) * p.height * p.channels;
  if (pos + n > bytes.size()) return Picture{};
  p.data.assign(bytes.begin() + static_cast<long>(pos), bytes.begin() + static_cast<long>(pos + n));
  return p;
}

// The bitmap's pixels as red, green, blue.
inline Picture FromBitmap(TQvBitmap& bmp) {
  Picture p{bmp.Width(), bmp.Height(), 3, {}};
  p.data.reserve(static_cast<size_t>(p.width) * p.height * 3);
  for (int y = 0; y < p.height; ++y) {
    const uint8_t* row = bmp.RowPointer(y);
    for (int x = 0; x < p.width; ++x) {
      p.data.push_back(row[x * 3 + 2]);
      p.data.push_back(row[x * 3 + 1]);
      p.data.push_back(row[x * 3 + 0]);
    }
  }
  return p;
}

// Fills an Rgb24 bitmap from a picture.
inline void ToBitmap(const Picture& p, TQvBitmap& bmp) {
  bmp.AllocateBuffer(p.width, p.height, PixelFormat::Rgb24);
  for (int y = 0; y < p.height; ++y) {
    uint8_t* row = bmp.RowPointer(y);
    for (int x = 0; x < p.width; ++x) {
      row[x * 3 + 2] = p.At(x, y, 0);
      row[x * 3 + 1] = p.At(x, y, p.channels == 3 ? 1 : 0);
      row[x * 3 + 0] = p.At(x, y, p.channels == 3 ? 2 : 0);
    }
  }
}

inline std::string Quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Runs a tool and fails the test when it does not succeed.
inline void MustRun(const std::string& command) {
  ASSERT_EQ(RunCommand(command + " 2>/dev/null"), 0) << command;
}

// One marker segment of a stream's header (SOI to SOS), payload without the length field.
struct Segment {
  uint8_t code;
  std::vector<uint8_t> payload;
  size_t offset;  // of the FF byte
};

inline std::vector<Segment> HeaderSegments(const std::vector<uint8_t>& jpeg) {
  std::vector<Segment> out;
  size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
    uint8_t code = jpeg[pos + 1];
    size_t len = (jpeg[pos + 2] << 8) | jpeg[pos + 3];
    if (len < 2 || pos + 2 + len > jpeg.size()) break;
    out.push_back({code, std::vector<uint8_t>(jpeg.begin() + static_cast<long>(pos + 4),
                                              jpeg.begin() + static_cast<long>(pos + 2 + len)),
                   pos});
    if (code == 0xDA) break;
    pos += 2 + len;
  }
  return out;
}

// Inserts a marker segment right after the first segment (the JFIF header of cjpeg's output).
inline void InsertAfterFirstSegment(std::vector<uint8_t>& jpeg, uint8_t code,
                                    const std::vector<uint8_t>& payload, size_t& insertAt) {
  std::vector<uint8_t> seg{0xFF, code, static_cast<uint8_t>((payload.size() + 2) >> 8),
                           static_cast<uint8_t>((payload.size() + 2) & 0xFF)};
  seg.insert(seg.end(), payload.begin(), payload.end());
  jpeg.insert(jpeg.begin() + static_cast<long>(insertAt), seg.begin(), seg.end());
  insertAt += seg.size();
}

// Encodes `components` interleaved 8-bit planes directly with the library, in colour space
// `space` (JCS_UNKNOWN for a stream no decoder can interpret). More than 4 components need more
// than one scan, since a scan carries at most 4.
inline std::vector<uint8_t> EncodeRawComponents(int width, int height, int components,
                                                J_COLOR_SPACE space = JCS_UNKNOWN) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&cinfo, &out, &outSize);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, space);
  std::vector<jpeg_scan_info> scans;
  if (components > 4) {
    for (int first = 0; first < components; first += 4) {
      jpeg_scan_info scan{};
      scan.comps_in_scan = std::min(4, components - first);
      for (int i = 0; i < scan.comps_in_scan; ++i) scan.component_index[i] = first + i;
      scan.Ss = 0;
      scan.Se = 63;
      scans.push_back(scan);
    }
    cinfo.scan_info = scans.data();
    cinfo.num_scans = static_cast<int>(scans.size());
  }
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * components);
  while (cinfo.next_scanline < cinfo.image_height) {
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 3 + cinfo.next_scanline);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<uint8_t> result(out, out + outSize);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return result;
}

// The library's CMYK samples of a 4-component stream, 4 bytes per pixel, top row first.
inline std::vector<uint8_t> DecodeCmykSamples(const std::vector<uint8_t>& jpeg, int& width, int& height) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_CMYK;
  jpeg_start_decompress(&cinfo);
  width = static_cast<int>(cinfo.output_width);
  height = static_cast<int>(cinfo.output_height);
  std::vector<uint8_t> samples(static_cast<size_t>(width) * height * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW r = samples.data() + static_cast<size_t>(cinfo.output_scanline) * width * 4;
    jpeg_read_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return samples;
}

}  // namespace qv::test
