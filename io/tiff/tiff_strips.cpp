// Reading the strips and tiles of an image from the stream and handing them to the row decoding.
#include <algorithm>
#include <cstring>

#include "io/tiff/tiff_internal.h"

namespace qv {

TTiffChunkExtent LocateTiffChunk(sys::Stream& stream, int64_t base, const std::vector<uint32_t>& offsets,
                                 const std::vector<uint32_t>& counts, size_t i, bool missingIsEmpty,
                                 const TProgressRec& progress) {
  // A chunk whose data is missing or cut short has its rows drawn from what is there (missing
  // bytes read as 0); the rest stay black.
  const int64_t pos = base + int64_t(offsets[i]);
  const int64_t size = stream.Size();
  const bool counted = i < counts.size() && counts[i] != 0;
  if (pos >= size) {
    if (counted || !missingIsEmpty) progress.ReportDamage("missing TIFF data");
    return {pos, 0};
  }
  const int64_t left = size - pos;
  int64_t want;
  if (counted) {
    if (counts[i] > left) progress.ReportDamage("truncated TIFF data");
    want = std::min<int64_t>(counts[i], left);
  } else {
    want = missingIsEmpty ? 0 : left;
  }
  return {pos, std::max<int64_t>(want, 0)};
}

std::vector<uint8_t> ReadTiffChunk(sys::Stream& stream, int64_t base, const std::vector<uint32_t>& offsets,
                                   const std::vector<uint32_t>& counts, size_t i, bool missingIsEmpty,
                                   const TProgressRec& progress) {
  const TTiffChunkExtent extent = LocateTiffChunk(stream, base, offsets, counts, i, missingIsEmpty, progress);
  std::vector<uint8_t> chunk(static_cast<size_t>(extent.size));
  if (chunk.empty()) return chunk;
  stream.Seek(extent.position);
  const int64_t got = stream.Read(chunk);
  chunk.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  return chunk;
}

bool DecodePlanarRgbRow(const TTIFFVars& v, std::vector<uint8_t> (&rows)[3], TTiffRowState (&states)[3], int32_t w,
                        uint8_t* dst) {
  const int32_t R = w;  // one 8-bit sample per pixel and plane
  for (int p = 0; p < 3; ++p) {
    std::fill(rows[p].begin(), rows[p].end(), 0);
    if (!DecodeTiffRow(v, rows[p], states[p], R, w)) return false;
    ExpandTiffRow(v, rows[p], R, w, 1);
  }
  for (int32_t x = 0; x < w; ++x) {
    dst[3 * x] = rows[2][x];
    dst[3 * x + 1] = rows[1][x];
    dst[3 * x + 2] = rows[0][x];
  }
  return true;
}

namespace {

// Planar RGB: one strip per plane, rows interleaved into blue, green, red.
void ReadPlanarStrips(TTIFFVars& v, sys::Stream& stream, int64_t base, TQvBitmap& bitmap, TProgressRec& progress) {
  if (!(v.Photometric == 2 && v.SamplesPerPixel == 3 && v.BitsPerSample == 8)) return;
  if (bitmap.PixelFormat() != PixelFormat::Rgb24 || !bitmap.HasPixels()) return;
  const size_t n = v.StripOffsets.size() / 3;
  const int32_t w = v.ImageWidth;
  const int32_t R = w;  // one 8-bit sample per pixel and plane
  std::vector<uint8_t> rows[3];
  for (auto& r : rows) r.assign(size_t(2) * size_t(R) + 8, 0);
  std::vector<uint8_t> planar(size_t(3) * size_t(w));
  int64_t y = 0;
  for (size_t i = 0; i < n && y < v.ImageLength; ++i) {
    std::vector<uint8_t> chunks[3];
    TTiffRowState states[3];
    for (int p = 0; p < 3; ++p) {
      // A plane strip without a byte count is empty.
      chunks[p] = ReadTiffChunk(stream, base, v.StripOffsets, v.StripByteCounts, size_t(p) * n + i, true, progress);
      states[p].Chunk = chunks[p];
    }
    const int64_t count = std::min<int64_t>(v.RowsPerStrip, int64_t(v.ImageLength) - y);
    for (int64_t r = 0; r < count; ++r) {
      // Decoded before the buffer row is asked for: a file-located row is written back whole.
      if (!DecodePlanarRgbRow(v, rows, states, w, planar.data())) {
        progress.Abort();
        break;
      }
      std::memcpy(bitmap.RowPointer(static_cast<int32_t>(y + r)), planar.data(), planar.size());
      v.PixelsDrawn = true;
      ++progress.RowsDone;
      progress.Report(progress.RowsDone * progress.PercentPerRow);
      if (progress.Aborted()) break;
    }
    for (auto& s : states) s.ReleaseLzw(v, R);
    if (progress.Aborted()) break;
    y += v.RowsPerStrip;
  }
}

}  // namespace

void ReadTiffStrips(TTIFFVars& Vars, sys::Stream& Stream, int64_t Base, TQvBitmap& Bitmap, TProgressRec& Progress) {
  if (Vars.ImageLength <= 0 || Vars.StripOffsets.empty()) return;
  Progress.PercentPerRow = 100.0 / Vars.ImageLength;
  Progress.PercentPerChunk = 100.0 / double(Vars.StripOffsets.size());
  Progress.RowsDone = 0;
  if (Vars.PlanarConfig == 2) {
    ReadPlanarStrips(Vars, Stream, Base, Bitmap, Progress);
    return;
  }
  int64_t y = 0;
  const size_t n = Vars.StripOffsets.size();
  // A zero or negative strip height draws nothing; the loop still ends after the last strip.
  for (size_t i = 0; i < n && y < Vars.ImageLength; ++i) {
    const std::vector<uint8_t> chunk = ReadTiffChunk(Stream, Base, Vars.StripOffsets, Vars.StripByteCounts, i, false, Progress);
    if (!chunk.empty()) {
      const int64_t rows = std::min<int64_t>(Vars.RowsPerStrip, int64_t(Vars.ImageLength) - y);
      DecodeTiffChunk(Vars, Bitmap, y, rows, Vars.ImageWidth, chunk, 0, n, Progress);
    }
    if (Progress.Aborted()) break;
    y += Vars.RowsPerStrip;
    if (Vars.RowsPerStrip <= 0) break;
  }
}

void ReadTiffTiles(TTIFFVars& Vars, sys::Stream& Stream, int64_t Base, TQvBitmap& Bitmap, TProgressRec& Progress) {
  if (Vars.PlanarConfig == 2) {
    Progress.Abort();
    return;
  }
  const PixelFormat f = Bitmap.PixelFormat();
  if (f != PixelFormat::Rgb24 && f != PixelFormat::Mono1 && f != PixelFormat::Gray8 && f != PixelFormat::Palette8 &&
      f != PixelFormat::Gray16) {
    Progress.Abort();
    return;
  }
  if (Vars.TileWidth < 1 || Vars.TileLength < 1 || Vars.ImageLength <= 0 || Vars.ImageWidth <= 0) return;
  const size_t n = Vars.TileOffsets.size();
  if (n == 0) return;
  Progress.PercentPerRow = 100.0 / Vars.ImageLength;
  Progress.PercentPerChunk = 100.0 / double(n);
  Progress.RowsDone = 0;
  // Edge tiles are clipped to the image as they are written, so the buffer never needs to grow by
  // a tile (which a huge tile size would turn into a huge allocation).
  int64_t x = 0, y = 0;
  for (size_t i = 0; i < n && y < Vars.ImageLength; ++i) {
    const std::vector<uint8_t> chunk = ReadTiffChunk(Stream, Base, Vars.TileOffsets, Vars.TileByteCounts, i, false, Progress);
    if (!chunk.empty()) DecodeTiffChunk(Vars, Bitmap, y, Vars.TileLength, Vars.TileWidth, chunk, x, n, Progress);
    if (Progress.Aborted()) break;
    x += Vars.TileWidth;
    if (x >= Vars.ImageWidth) {
      x = 0;
      y += Vars.TileLength;
    }
  }
}

}  // namespace qv
