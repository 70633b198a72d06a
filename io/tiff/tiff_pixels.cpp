// Row decompression and the pixel paths that turn one decoded row into buffer pixels.
#include <algorithm>
#include <cstring>

#include "io/jpeg/color_convert.h"
#include "io/tiff/ccitt_decoder.h"
#include "io/tiff/packbits.h"
#include "io/tiff/predictor.h"
#include "io/tiff/tiff_internal.h"

namespace qv {

void DecodeTiffJpegChunk(TTIFFVars& Vars, TQvBitmap& Bitmap, int64_t Y0, int64_t Rows, int32_t Width,
                         std::span<const uint8_t> Chunk, int64_t X0, size_t ChunkCount, TProgressRec& Progress);

void TTiffRowState::ReleaseLzw(const TTIFFVars& vars, int32_t rowBytes) {
  if (LzwStarted && Lzw && vars.LzwDecoder) vars.LzwDecoder(std::span<const uint8_t>(), rowBytes, Lzw);
  Lzw.reset();
  LzwStarted = false;
}

bool DecodeTiffRow(const TTIFFVars& Vars, std::span<uint8_t> Row, TTiffRowState& State, int32_t R, int32_t W) {
  const size_t r = static_cast<size_t>(std::max(R, 0));
  std::span<uint8_t> row = Row.first(std::min(r, Row.size()));
  const std::span<const uint8_t> chunk = State.Chunk;
  const uint32_t fill = static_cast<uint32_t>(Vars.FillOrder);
  const uint32_t w = static_cast<uint32_t>(std::max(W, 0));
  // An empty plane strip decodes to zero rows, whatever the coding.
  if (chunk.empty()) {
    std::fill(row.begin(), row.end(), uint8_t{0});
    return true;
  }
  switch (Vars.Compression) {
    case 1: {
      // Bytes beyond the chunk count as 0.
      const size_t pos = std::min(State.Position, chunk.size());
      const size_t n = std::min(row.size(), chunk.size() - pos);
      std::memcpy(row.data(), chunk.data() + pos, n);
      std::memset(row.data() + n, 0, row.size() - n);
      State.Position = pos + row.size();
      return true;
    }
    case 2: {
      const size_t pos = std::min(State.Position, chunk.size());
      State.Position = pos + DecodeModifiedHuffmanRow(row, chunk.subspan(pos), w, fill);
      return true;
    }
    case 3:
      if (Vars.T4Options & 1)
        State.BitPos = DecodeFaxRow2D(row, chunk, (Vars.T4Options & 4) != 0, fill, State.BitPos, State.RefRow, w);
      else
        State.BitPos = DecodeFaxRow1D(row, chunk, w, fill, State.BitPos);
      return true;
    case 4:
      State.BitPos = DecodeFaxRow2D(row, chunk, (Vars.T4Options & 4) != 0, fill, State.BitPos, State.RefRow, w);
      return true;
    case 5: {
      if (!Vars.LzwDecoder) return false;
      State.LzwStarted = true;
      const uint8_t* p = Vars.LzwDecoder(chunk, R, State.Lzw);
      if (!p) return false;
      std::memcpy(row.data(), p, row.size());
      return true;
    }
    case 32773:
      DecodePackBitsRow(chunk, State.Position, row);
      return true;
    default:
      return true;
  }
}

void ExpandTiffRow(const TTIFFVars& Vars, std::span<uint8_t> Row, int32_t R, int32_t W, int32_t samples) {
  const int b = Vars.BitsPerSample;
  const size_t r = static_cast<size_t>(std::max(R, 0));
  const size_t w = static_cast<size_t>(std::max(W, 0));
  uint8_t* row = Row.data();
  if (b == 4 && 2 * r <= Row.size()) {
    // Backwards, so that no byte is overwritten before it is read.
    for (size_t i = r; i-- > 0;) {
      const uint8_t v = row[i];
      row[2 * i + 1] = v & 0x0F;
      row[2 * i] = v >> 4;
    }
  }
  const bool fax = Vars.Compression >= 2 && Vars.Compression <= 4;
  if (!fax && w <= Row.size() && (b == 2 || b == 3 || b == 5 || b == 6 || b == 7 || (b == 1 && Vars.Photometric == 3))) {
    // Sample x starts at bit x·b, at or before byte x: walking backwards reads every bit first.
    const uint32_t mask = (1u << b) - 1;
    for (size_t x = w; x-- > 0;) {
      const uint64_t bit = uint64_t(x) * b;
      const size_t byte = static_cast<size_t>(bit >> 3);
      uint32_t v = uint32_t(row[byte]) << 8;
      if (byte + 1 < r) v |= row[byte + 1];
      const int shift = 16 - int(bit & 7) - b;
      row[x] = static_cast<uint8_t>((v >> shift) & mask);
    }
  }
  if (Vars.Predictor == 2 && Vars.Compression == 5)
    UndoHorizontalPredictor(Row.first(std::min(r, Row.size())), static_cast<uint32_t>(w), static_cast<uint32_t>(b),
                            static_cast<uint32_t>(samples), Vars.LittleEndian);
  // ×17 spreads 0..15 over the whole range: 15 is white (255), as every other reader shows it.
  if (b == 4 && (Vars.Photometric == 0 || Vars.Photometric == 1))
    for (size_t i = 0; i < std::min(2 * r, Row.size()); ++i) row[i] = static_cast<uint8_t>(row[i] * 17);
}

namespace {

uint8_t ReverseBits(uint8_t v) {
  v = static_cast<uint8_t>((v >> 4) | (v << 4));
  v = static_cast<uint8_t>(((v & 0xCC) >> 2) | ((v & 0x33) << 2));
  return static_cast<uint8_t>(((v & 0xAA) >> 1) | ((v & 0x55) << 1));
}

enum class Path { None, A, B, C, D, E, F, G, H, I, J };

Path ChoosePath(const TTIFFVars& v) {
  const int p = v.Photometric, s = v.SamplesPerPixel, b = v.BitsPerSample;
  if (s < 1 || b < 1) return Path::None;
  if (p == 2 && (s == 3 || s == 4) && b == 8) return Path::A;
  if (p == 2 && (s == 3 || s == 4) && b == 16) return Path::B;
  if (p == 2 && s == 1 && b == 16) return Path::C;
  if (p == 3 && s == 2 && b == 8) return Path::D;
  if (p == 3 && b <= 8) return Path::E;
  if ((p == 0 || p == 1) && s == 1 && (b == 8 || b == 4)) return Path::F;
  if ((p == 0 || p == 1) && s == 1 && b == 16) return Path::G;
  if ((p == 0 || p == 1) && s == 1 && b == 1) return Path::H;
  if (p == 5 && s == 4 && b == 8) return Path::I;
  if (p == 8 && s == 3 && b == 8) return Path::J;
  return Path::None;
}

// The buffer formats a path writes.
bool PathFits(Path path, PixelFormat f) {
  switch (path) {
    case Path::E: return f == PixelFormat::Palette8 || f == PixelFormat::Rgb24;
    case Path::F: return f == PixelFormat::Gray8 || f == PixelFormat::Rgb24;
    case Path::G: return f == PixelFormat::Gray16 || f == PixelFormat::Rgb24;
    case Path::H: return f == PixelFormat::Mono1;
    case Path::None: return false;
    default: return f == PixelFormat::Rgb24;
  }
}

TRGB PaletteEntry(const TTIFFVars& v, uint32_t index) { return index < v.Palette.size() ? v.Palette[index] : TRGB{}; }

void Grey(uint8_t* d, uint8_t g) { d[0] = d[1] = d[2] = g; }

// Writes pixels 0..n−1 of a decoded row to the buffer row `dst`, the first at image column xs.
void WriteRow(Path path, TTIFFVars& v, const uint8_t* src, uint8_t* dst, PixelFormat f, int64_t xs, int64_t n,
              int32_t R, int64_t y, int32_t imageRowBytes, std::vector<uint8_t>& scratch) {
  const int s = v.SamplesPerPixel;
  const bool alpha = v.AlphaWanted();
  switch (path) {
    case Path::A:
      for (int64_t x = 0; x < n; ++x) {
        const uint8_t* p = src + s * x;
        uint8_t* d = dst + 3 * (xs + x);
        d[0] = p[2];
        d[1] = p[1];
        d[2] = p[0];
        if (s == 4 && alpha) v.Mask->SetPixel(static_cast<int32_t>(xs + x), static_cast<int32_t>(y), p[3]);
      }
      break;
    case Path::B: {
      // The most significant byte of each 16-bit sample.
      const int o = v.LittleEndian ? 1 : 0;
      for (int64_t x = 0; x < n; ++x) {
        const uint8_t* p = src + 2 * s * x;
        uint8_t* d = dst + 3 * (xs + x);
        d[0] = p[4 + o];
        d[1] = p[2 + o];
        d[2] = p[o];
      }
      break;
    }
    case Path::C:
      // 5-5-5 packed colour, least significant byte first whatever the file's order.
      for (int64_t x = 0; x < n; ++x) {
        const uint32_t word = src[2 * x] | (uint32_t(src[2 * x + 1]) << 8);
        uint8_t* d = dst + 3 * (xs + x);
        d[2] = static_cast<uint8_t>(((word >> 10) & 31) * 8);
        d[1] = static_cast<uint8_t>(((word >> 5) & 31) * 8);
        d[0] = static_cast<uint8_t>((word & 31) * 8);
      }
      break;
    case Path::D:
      for (int64_t x = 0; x < n; ++x) {
        const TRGB c = PaletteEntry(v, src[2 * x]);
        uint8_t* d = dst + 3 * (xs + x);
        d[0] = c.b;
        d[1] = c.g;
        d[2] = c.r;
        if (alpha) v.Mask->SetPixel(static_cast<int32_t>(xs + x), static_cast<int32_t>(y), 255 - src[2 * x + 1]);
      }
      break;
    case Path::E:
      for (int64_t x = 0; x < n; ++x) {
        if (f == PixelFormat::Palette8) {
          dst[xs + x] = src[x];
        } else {
          const TRGB c = PaletteEntry(v, src[x]);
          uint8_t* d = dst + 3 * (xs + x);
          d[0] = c.b;
          d[1] = c.g;
          d[2] = c.r;
        }
      }
      break;
    case Path::F:
      for (int64_t x = 0; x < n; ++x) {
        if (f == PixelFormat::Gray8)
          dst[xs + x] = src[x];
        else
          Grey(dst + 3 * (xs + x), v.Photometric == 1 ? src[x] : static_cast<uint8_t>(255 - src[x]));
      }
      break;
    case Path::G: {
      // Files from this program carry 12 significant bits in their 16-bit samples.
      const int shift = v.Software.compare(0, 15, "Look@Molli v1.1") == 0 ? 4 : 8;
      for (int64_t x = 0; x < n; ++x) {
        const uint8_t* p = src + 2 * x;
        uint32_t word = v.LittleEndian ? (p[0] | (uint32_t(p[1]) << 8)) : ((uint32_t(p[0]) << 8) | p[1]);
        if (v.Photometric == 0) word = 65535 - word;
        if (f == PixelFormat::Gray16) {
          uint8_t* d = dst + 2 * (xs + x);
          d[0] = static_cast<uint8_t>(word);
          d[1] = static_cast<uint8_t>(word >> 8);
        } else {
          Grey(dst + 3 * (xs + x), static_cast<uint8_t>(word >> shift));
        }
      }
      break;
    }
    case Path::H: {
      // The fax decoders give coded white as 1 whatever the photometric interpretation, so a
      // BlackIsZero fax image is inverted for every fax coding; raw WhiteIsZero rows likewise.
      const int c = v.Compression;
      const bool invert = (v.Photometric == 0 && (c == 1 || c >= 5)) || (v.Photometric == 1 && c >= 2 && c <= 4);
      const int64_t col = xs / 8;
      const int64_t bytes = std::min<int64_t>(R, imageRowBytes - col);
      if (bytes <= 0) break;
      // A whole row at a time and the inversion eight bytes at a time: fax rows may be very wide.
      uint8_t* d = dst + col;
      std::memcpy(d, src, static_cast<size_t>(bytes));
      if (invert) {
        int64_t i = 0;
        for (; i + 8 <= bytes; i += 8) {
          uint64_t word;
          std::memcpy(&word, d + i, 8);
          word = ~word;
          std::memcpy(d + i, &word, 8);
        }
        for (; i < bytes; ++i) d[i] = static_cast<uint8_t>(~d[i]);
      }
      break;
    }
    case Path::I:
      // Stored CMYK is ink amounts; the colour routine takes them inverted.
      scratch.assign(src, src + 4 * n);
      for (uint8_t& b : scratch) b = static_cast<uint8_t>(255 - b);
      ConvertColorRow(scratch.data(), csCMYK, dst + 3 * xs, csBGR, static_cast<int32_t>(n));
      break;
    case Path::J:
      ConvertColorRow(src, csCIELab, dst + 3 * xs, csBGR, static_cast<int32_t>(n));
      break;
    case Path::None:
      break;
  }
}

}  // namespace

TTiffChunkRows::TTiffChunkRows(TTIFFVars& vars, PixelFormat format, int32_t width)
    : vars_(vars), format_(format), width_(width) {
  if (width <= 0) return;
  const uint64_t r64 = vars.PlanarConfig == 1 ? TiffRowBytes(uint32_t(width), uint32_t(vars.SamplesPerPixel), uint32_t(vars.BitsPerSample))
                                              : TiffRowBytes(uint32_t(width), 1, uint32_t(vars.BitsPerSample));
  if (r64 > 0x7FFFFFFF) return;
  row_bytes_ = static_cast<int32_t>(r64);
  const Path path = ChoosePath(vars);
  path_ = static_cast<int>(path);
  if (!PathFits(path, format)) return;

  const int s = vars.SamplesPerPixel;
  const size_t R = size_t(row_bytes_);
  // Room for the nibble expansion (2R), one byte per sample of sub-byte data, and whole pixels.
  // Bilevel rows stay packed (R bytes): a byte per pixel would make a wide fax strip, which takes
  // almost no data, cost eight times the row in memory and in clearing, row after row.
  size_t need = path == Path::H ? R : std::max<size_t>(2 * R, size_t(width));
  if (path == Path::A || path == Path::I || path == Path::J) need = std::max<size_t>(need, size_t(width) * size_t(s));
  if (path == Path::B) need = std::max<size_t>(need, size_t(width) * size_t(s) * 2);
  if (path == Path::C || path == Path::D || path == Path::G) need = std::max<size_t>(need, size_t(width) * 2);
  row_.assign(need + 8, 0);
  image_row_bytes_ = static_cast<int32_t>(TiffRowBytes(uint32_t(vars.ImageWidth), 1, 1));
  ready_ = true;
}

bool TTiffChunkRows::WritesAlpha() const {
  return static_cast<Path>(path_) == Path::A && vars_.SamplesPerPixel == 4 && vars_.AlphaWanted();
}

void TTiffChunkRows::Start(std::span<const uint8_t> chunk) {
  Finish();
  state_ = TTiffRowState{};
  state_.Chunk = chunk;
  // Bilevel data stored least significant bit first: the bytes are turned round before decoding
  // (PackBits control bytes included, as the writer turned the coded bytes). The fax decoders
  // read either order themselves.
  if (vars_.FillOrder == 2 && vars_.BitsPerSample == 1 && (vars_.Compression == 1 || vars_.Compression == 32773)) {
    reversed_.assign(chunk.begin(), chunk.end());
    for (uint8_t& byte : reversed_) byte = ReverseBits(byte);
    state_.Chunk = reversed_;
  }
}

bool TTiffChunkRows::Decode() {
  std::fill(row_.begin(), row_.end(), 0);
  if (!DecodeTiffRow(vars_, row_, state_, row_bytes_, width_)) return false;
  ExpandTiffRow(vars_, row_, row_bytes_, width_, vars_.PlanarConfig == 1 ? vars_.SamplesPerPixel : 1);
  return true;
}

void TTiffChunkRows::Write(uint8_t* dst, int64_t xs, int64_t visible, int64_t y) {
  WriteRow(static_cast<Path>(path_), vars_, row_.data(), dst, format_, xs, visible, row_bytes_, y, image_row_bytes_,
           scratch_);
}

void TTiffChunkRows::Finish() { state_.ReleaseLzw(vars_, row_bytes_); }

void DecodeTiffChunk(TTIFFVars& Vars, TQvBitmap& Bitmap, int64_t Y0, int64_t Rows, int32_t Width,
                     std::span<const uint8_t> Chunk, int64_t X0, size_t ChunkCount, TProgressRec& Progress) {
  if (Width <= 0 || Rows <= 0 || Progress.Aborted()) return;
  const uint64_t r64 = Vars.PlanarConfig == 1 ? TiffRowBytes(uint32_t(Width), uint32_t(Vars.SamplesPerPixel), uint32_t(Vars.BitsPerSample))
                                              : TiffRowBytes(uint32_t(Width), 1, uint32_t(Vars.BitsPerSample));
  if (r64 > 0x7FFFFFFF) return;
  if (Vars.Compression == 7) {
    DecodeTiffJpegChunk(Vars, Bitmap, Y0, Rows, Width, Chunk, X0, ChunkCount, Progress);
    return;
  }
  TTiffChunkRows decoder(Vars, Bitmap.PixelFormat(), Width);
  if (!decoder.Ready() || !Bitmap.HasPixels()) return;

  // Rows and columns past the image's edge (edge tiles) are decoded but not written.
  const int64_t rows = std::min<int64_t>(Rows, int64_t(Vars.ImageLength) - Y0);
  const int64_t visible = std::min<int64_t>(Width, int64_t(Vars.ImageWidth) - X0);
  if (rows <= 0 || visible <= 0 || Y0 < 0 || X0 < 0) return;

  decoder.Start(Chunk);
  if (decoder.WritesAlpha()) Vars.Mask->Full = false;
  for (int64_t i = 0; i < rows; ++i) {
    if (!decoder.Decode()) {
      Progress.Abort();
      break;
    }
    const int64_t y = Y0 + i;
    decoder.Write(Bitmap.RowPointer(static_cast<int32_t>(y)), X0, visible, y);
    Vars.PixelsDrawn = true;
    ++Progress.RowsDone;
    Progress.Report(Progress.RowsDone * Progress.PercentPerRow);
    if (Progress.Aborted()) break;
  }
  decoder.Finish();
}

}  // namespace qv
