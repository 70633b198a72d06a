#pragma once
// Test helper: builds small uncompressed TIFF files, has tiffcp recompress them, and pulls the
// compressed strips back out, so that the row decoders can be checked against an encoder that
// nobody here wrote.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace qv::test {

struct TiffPicture {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::uint16_t BitsPerSample = 8;
  std::uint16_t SamplesPerPixel = 1;
  std::uint16_t Photometric = 1;    // 0 WhiteIsZero, 1 BlackIsZero, 2 RGB
  std::uint16_t ExtraSamples = 0;   // 0: no tag; 2: unassociated alpha
  std::vector<std::uint8_t> Pixels; // rows of ceil(Width * Samples * Bits / 8) bytes; 16-bit
                                    // samples little-endian (the file written is little-endian)
};

inline std::size_t PictureRowBytes(const TiffPicture& p) {
  return (std::size_t{p.Width} * p.SamplesPerPixel * p.BitsPerSample + 7) / 8;
}

// A little-endian TIFF with one uncompressed strip.
inline std::vector<std::uint8_t> WriteUncompressedTiff(const TiffPicture& p) {
  std::vector<std::uint8_t> out;
  auto put16 = [&](std::uint32_t v) { out.push_back(v & 0xFF); out.push_back((v >> 8) & 0xFF); };
  auto put32 = [&](std::uint32_t v) { put16(v & 0xFFFF); put16(v >> 16); };
  struct Entry { std::uint16_t tag, type; std::uint32_t count, value; };
  std::vector<Entry> entries = {
      {256, 4, 1, p.Width}, {257, 4, 1, p.Height}, {258, 3, 1, p.BitsPerSample}, {259, 3, 1, 1},
      {262, 3, 1, p.Photometric}, {273, 4, 1, 0 /* patched */}, {277, 3, 1, p.SamplesPerPixel},
      {278, 4, 1, p.Height}, {279, 4, 1, static_cast<std::uint32_t>(p.Pixels.size())},
      {284, 3, 1, 1}};
  if (p.ExtraSamples != 0) entries.push_back({338, 3, 1, p.ExtraSamples});
  // With several samples, BitsPerSample holds one value per sample; put them after the IFD.
  const std::uint32_t ifd_offset = 8;
  const std::uint32_t ifd_size = 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
  std::uint32_t extra = ifd_offset + ifd_size;
  if (p.SamplesPerPixel > 2) {
    entries[2] = {258, 3, p.SamplesPerPixel, extra};
    extra += 2u * p.SamplesPerPixel;
  } else if (p.SamplesPerPixel == 2) {
    entries[2] = {258, 3, 2, p.BitsPerSample | (std::uint32_t{p.BitsPerSample} << 16)};
  }
  entries[5].value = extra;
  put16('I' | ('I' << 8));
  put16(42);
  put32(ifd_offset);
  put16(static_cast<std::uint32_t>(entries.size()));
  for (const Entry& e : entries) { put16(e.tag); put16(e.type); put32(e.count); put32(e.value); }
  put32(0);
  if (p.SamplesPerPixel > 2) for (int i = 0; i < p.SamplesPerPixel; ++i) put16(p.BitsPerSample);
  out.insert(out.end(), p.Pixels.begin(), p.Pixels.end());
  return out;
}

struct ParsedTiff {
  bool LittleEndian = true;
  std::map<std::uint16_t, std::vector<std::uint32_t>> Tags;
  std::vector<std::vector<std::uint8_t>> Strips;

  std::uint32_t Tag(std::uint16_t tag, std::uint32_t absent) const {
    auto it = Tags.find(tag);
    return it == Tags.end() || it->second.empty() ? absent : it->second[0];
  }
};

// Reads the first IFD of a classic TIFF (either byte order): its SHORT and LONG tags and the bytes
// of every strip.
inline ParsedTiff ParseTiff(const std::vector<std::uint8_t>& f) {
  ParsedTiff t;
  if (f.size() < 8) throw std::runtime_error("not a TIFF file");
  t.LittleEndian = f[0] == 'I';
  auto at = [&](std::size_t pos, int bytes) {
    if (pos + bytes > f.size()) throw std::runtime_error("TIFF value outside the file");
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      const std::uint32_t b = f[pos + i];
      v |= t.LittleEndian ? b << (8 * i) : b << (8 * (bytes - 1 - i));
    }
    return v;
  };
  const std::uint32_t ifd = at(4, 4);
  const std::uint32_t n = at(ifd, 2);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::size_t e = ifd + 2 + 12 * i;
    const std::uint16_t tag = static_cast<std::uint16_t>(at(e, 2));
    const std::uint32_t type = at(e + 2, 2);
    const std::uint32_t count = at(e + 4, 4);
    const int size = type == 3 ? 2 : type == 4 ? 4 : 0;
    if (size == 0) continue;
    const std::size_t base = size * count <= 4 ? e + 8 : at(e + 8, 4);
    std::vector<std::uint32_t>& values = t.Tags[tag];
    for (std::uint32_t k = 0; k < count; ++k) values.push_back(at(base + k * size, size));
  }
  const auto& offsets = t.Tags.at(273);
  const auto& counts = t.Tags.at(279);
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    if (offsets[i] + std::uint64_t{counts.at(i)} > f.size()) throw std::runtime_error("strip outside the file");
    t.Strips.emplace_back(f.begin() + offsets[i], f.begin() + offsets[i] + counts[i]);
  }
  return t;
}

inline bool HaveTiffcp() { return std::system("command -v tiffcp >/dev/null 2>&1") == 0; }

// A folder for one test's files, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-tiffdec-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs `tiffcp <options> in.tif out.tif` on the picture and returns the parsed result.
inline ParsedTiff RecompressWithTiffcp(const TiffPicture& picture, const std::string& options) {
  ScratchFolder folder;
  const auto in = folder.path() / "in.tif";
  const auto out = folder.path() / "out.tif";
  {
    const std::vector<std::uint8_t> bytes = WriteUncompressedTiff(picture);
    std::ofstream file(in, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string command = "tiffcp " + options + " '" + in.string() + "' '" + out.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  std::ifstream file(out, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return ParseTiff(bytes);
}

}  // namespace qv::test
