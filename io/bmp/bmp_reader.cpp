#include "io/bmp/bmp_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <limits>
#include <span>
#include <vector>

#include "image/numeric.h"
#include "io/bmp/bmp_rle.h"

namespace qv {
namespace {

constexpr const char* kTruncatedPixels = "truncated BMP pixel data";

// Resolution reported when a file gives none. Readers here cannot see the program's start-up
// setting, which has the same value.

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
int32_t LeI32(const uint8_t* p) { return static_cast<int32_t>(Le32(p)); }

// Pixels per metre to dots per inch, halves to even; 0 means "not given".
int32_t DpiFromPixelsPerMetre(int32_t ppm, int32_t fallback) {
  const int32_t dpi = Round32(ppm / 100.0 * 2.54);
  return dpi == 0 ? fallback : dpi;
}

// How the stored pixels are turned into buffer rows.
enum class Layout { None, Bits1, Bits4, Bits8, Rle4, Rle8, Bits16, Bits24, Bits32 };

// One 16-bit bit-field channel: its mask and the shift that lines its top bits up with bit 7.
struct FieldChannel {
  uint32_t mask = 0;
  int shiftRight = 0;  // negative: shift left
  uint8_t Extract(uint32_t v) const {
    const uint32_t bits = v & mask;
    if (shiftRight >= 32 || shiftRight <= -32) return 0;
    return static_cast<uint8_t>((shiftRight >= 0 ? bits >> shiftRight : bits << -shiftRight) & 0xFF);
  }
};

// Number of consecutive 1 bits from the lowest set bit; 0 for an empty mask.
int MaskWidth(uint32_t mask) { return mask == 0 ? 0 : std::countr_one(mask >> std::countr_zero(mask)); }

struct Fields16 {
  FieldChannel red, green, blue;
};

// One 32-bit bit-field channel, scaled to the full 0..255 range: wider fields keep their top 8
// bits, narrower ones are stretched (a 2-bit field gives 0, 85, 170, 255).
struct WideChannel {
  int shift = 0;
  int width = 0;
  explicit WideChannel(uint32_t mask) : shift(mask == 0 ? 0 : std::countr_zero(mask)), width(MaskWidth(mask)) {}
  uint8_t Extract(uint32_t v) const {
    if (width == 0) return 0;
    const uint32_t field = (v >> shift) & static_cast<uint32_t>((uint64_t{1} << width) - 1);
    if (width >= 8) return static_cast<uint8_t>(field >> (width - 8));
    const uint32_t max = (1u << width) - 1;
    return static_cast<uint8_t>((field * 255 + max / 2) / max);
  }
};

// Red and green keep their top 8 bits; blue is taken from the low byte only and moved up. The low
// bits of each channel stay 0 (5-5-5 gives 0xF8 for a full channel, 5-6-5 gives 0xF8, 0xFC, 0xF8).
Fields16 MakeFields16(uint32_t redMask, uint32_t greenMask, uint32_t blueMask) {
  const int wr = MaskWidth(redMask), wg = MaskWidth(greenMask), wb = MaskWidth(blueMask);
  Fields16 f;
  f.red = {redMask, wr + wg + wb - 8};
  f.green = {greenMask, wg + wb - 8};
  f.blue = {blueMask & 0xFF, -(8 - wb)};
  return f;
}

class Decoder {
 public:
  Decoder(sys::Stream& stream, TQvBitmap& bitmap, int64_t dataSize, bool withFileHeader, bool headerOnly,
          TProgressRec& progress, TIOParamsVals& params)
      : stream_(stream),
        bitmap_(bitmap),
        dataSize_(dataSize),
        withFileHeader_(withFileHeader),
        headerOnly_(headerOnly),
        progress_(progress),
        params_(params) {}

  void Run();

 private:
  bool ReadHeaders();
  bool CoreHeader();
  bool InfoHeader(uint32_t headerSize);
  void ReadPalette(int32_t count, int entrySize);
  void ReadMasksAfterHeader();
  bool BilevelPalette() const;
  void ChooseLayout();
  bool FitToData(int64_t rleLength, int32_t& rows);
  void DecodeRows(int32_t rows);
  void DecodeRle(int64_t rleLength);

  sys::Stream& stream_;
  TQvBitmap& bitmap_;
  int64_t dataSize_;
  bool withFileHeader_;
  bool headerOnly_;
  TProgressRec& progress_;
  TIOParamsVals& params_;

  int64_t start_ = 0;
  uint32_t dataOffset_ = 0;
  int32_t width_ = 0, height_ = 0;
  bool topDown_ = false;
  uint32_t bitCount_ = 0;
  uint32_t compression_ = 0;
  uint32_t imageSize_ = 0;
  std::array<uint32_t, 3> masks_{};  // red, green, blue
  std::array<TRGB, 256> colours_{};  // the palette; indexes it does not cover read as black
  Layout layout_ = Layout::None;
  PixelFormat format_ = PixelFormat::Rgb24;
};

void Decoder::Run() {
  start_ = stream_.Position();
  if (!ReadHeaders()) {
    progress_.Abort();
    return;
  }

  params_.BmpCompression = compression_ == 0 || compression_ == 3 ? 0
                           : compression_ == 1 || compression_ == 2 ? 1
                                                                    : params_.BmpCompression;
  if (dataOffset_ > 0) stream_.Seek(start_ + dataOffset_);
  const int64_t consumed = stream_.Position() - start_;
  const int64_t rleLength = dataSize_ > 0 ? dataSize_ - consumed : static_cast<int64_t>(imageSize_);

  ChooseLayout();
  if (width_ == 0 || height_ == 0) headerOnly_ = true;
  if (headerOnly_) return;
  // A depth or compression without a decoder would come out as a blank picture: refuse it.
  if (layout_ == Layout::None) {
    progress_.Abort();
    return;
  }

  int32_t rows = height_;
  if (!FitToData(rleLength, rows)) {
    progress_.Abort();
    return;
  }
  if (rows < height_) {
    params_.Height = rows;  // the file ends early: the image is what it holds
    progress_.ReportDamage(kTruncatedPixels);
  }

  bitmap_.AllocateBuffer(width_, rows, format_);
  if (format_ == PixelFormat::Palette8) {
    std::copy(colours_.begin(), colours_.end(), bitmap_.Palette());
    bitmap_.SetPaletteCount(bitCount_ == 4 ? 16 : 256);
  }
  progress_.PercentPerRow = 100.0 / rows;

  if (layout_ == Layout::Rle4 || layout_ == Layout::Rle8)
    DecodeRle(rleLength);
  else if (layout_ != Layout::None)
    DecodeRows(rows);
}

bool Decoder::ReadHeaders() {
  if (withFileHeader_) {
    std::array<uint8_t, 14> fileHeader{};
    if (!stream_.ReadExact(fileHeader) || Le16(fileHeader.data()) != 0x4D42) return false;  // "BM"
    const uint32_t fileSize = Le32(fileHeader.data() + 2);
    dataOffset_ = Le32(fileHeader.data() + 10);
    if (fileSize > 0 && dataSize_ <= 0) dataSize_ = fileSize;
  } else {
    dataOffset_ = 0;
    if (dataSize_ <= 0) dataSize_ = stream_.Size();
  }

  std::array<uint8_t, 4> sizeField{};
  const int64_t infoStart = stream_.Position();
  if (!stream_.ReadExact(sizeField)) return false;
  stream_.Seek(infoStart);
  params_.Palette.clear();
  params_.PaletteCount = 0;

  const uint32_t headerSize = Le32(sizeField.data());
  return headerSize == 12 ? CoreHeader() : InfoHeader(headerSize);
}

// OS/2 1.x: 16-bit sizes, no compression, no resolution, 3-byte palette entries, rows bottom-up.
bool Decoder::CoreHeader() {
  std::array<uint8_t, 12> core{};
  if (!stream_.ReadExact(core)) return false;
  params_.BmpVersion = 2;
  width_ = Le16(core.data() + 4);
  height_ = Le16(core.data() + 6);
  bitCount_ = Le16(core.data() + 10);
  compression_ = 0;
  params_.Width = width_;
  params_.Height = height_;
  params_.SetDpiX(DefaultDpiX);
  params_.SetDpiY(DefaultDpiY);
  if (bitCount_ <= 8) ReadPalette(1 << bitCount_, 3);
  return true;
}

// Windows (40), OS/2 2.x (64) and every other size, read through the first 64 bytes.
bool Decoder::InfoHeader(uint32_t headerSize) {
  std::array<uint8_t, 64> info{};
  const size_t take = std::min<uint32_t>(headerSize, 64);
  if (!stream_.ReadExact(std::span(info.data(), take))) return false;
  if (headerSize > 64) stream_.Seek(stream_.Position() + (headerSize - 64));
  params_.BmpVersion = headerSize == 40 ? 1 : headerSize == 64 ? 3 : 0;

  const int32_t width = LeI32(info.data() + 4);
  const int32_t height = LeI32(info.data() + 8);
  // A negative width has no meaning, and −2³¹ has no positive counterpart.
  if (width < 0 || height == std::numeric_limits<int32_t>::min()) return false;
  width_ = width;
  topDown_ = height < 0;
  height_ = topDown_ ? -height : height;
  params_.Width = width_;
  params_.Height = height_;

  bitCount_ = Le16(info.data() + 14);
  compression_ = Le32(info.data() + 16);
  imageSize_ = Le32(info.data() + 20);
  params_.SetDpiX(DpiFromPixelsPerMetre(LeI32(info.data() + 24), DefaultDpiX));
  params_.SetDpiY(DpiFromPixelsPerMetre(LeI32(info.data() + 28), DefaultDpiY));

  if (compression_ == 3) {
    if (headerSize >= 52) {
      // Version 2 headers and later hold the masks themselves; what follows them is pixel data.
      for (int i = 0; i < 3; ++i) masks_[i] = Le32(info.data() + 40 + 4 * i);
    } else {
      // After a shorter header the masks come first, and a palette, if any, follows them.
      ReadMasksAfterHeader();
    }
  }

  uint32_t colours = Le32(info.data() + 32);
  if (colours > 256) colours = 0;
  if (colours == 0 && bitCount_ <= 8) colours = 1u << bitCount_;
  if (colours > 0) ReadPalette(static_cast<int32_t>(colours), 4);
  return true;
}

void Decoder::ReadMasksAfterHeader() {
  std::array<uint8_t, 12> masks{};
  stream_.Read(masks);  // a short file leaves masks of 0: those channels read as 0
  for (int i = 0; i < 3; ++i) masks_[i] = Le32(masks.data() + 4 * i);
}

// Black and white in either order: such a 1-bit image stays bilevel.
bool Decoder::BilevelPalette() const {
  const TRGB black{0, 0, 0}, white{255, 255, 255};
  return (colours_[0] == black && colours_[1] == white) || (colours_[0] == white && colours_[1] == black);
}

// Entries the file does not hold (it ends inside the palette) stay black.
void Decoder::ReadPalette(int32_t count, int entrySize) {
  std::vector<uint8_t> raw(static_cast<size_t>(count) * entrySize);
  stream_.Read(raw);
  params_.Palette.resize(static_cast<size_t>(count));
  params_.PaletteCount = count;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* e = raw.data() + static_cast<size_t>(i) * entrySize;
    const TRGB c{e[0], e[1], e[2]};
    params_.Palette[static_cast<size_t>(i)] = c;
    if (i < 256) colours_[static_cast<size_t>(i)] = c;
  }
}

void Decoder::ChooseLayout() {
  const bool native = params_.NativePixelFormat;
  const bool plain = compression_ == 0;
  const bool fields = compression_ == 0 || compression_ == 3;
  auto set = [&](int32_t bps, int32_t spp, PixelFormat format, Layout layout) {
    params_.BitsPerSample = bps;
    params_.SamplesPerPixel = spp;
    format_ = format;
    layout_ = layout;
  };
  switch (bitCount_) {
    case 1:  // a palette of other colours than black and white gives a colour picture
      set(1, 1, BilevelPalette() ? PixelFormat::Mono1 : PixelFormat::Rgb24, plain ? Layout::Bits1 : Layout::None);
      break;
    case 4:
      set(4, 1, native ? PixelFormat::Palette8 : PixelFormat::Rgb24,
          plain ? Layout::Bits4 : compression_ == 2 ? Layout::Rle4 : Layout::None);
      break;
    case 8:
      set(8, 1, native ? PixelFormat::Palette8 : PixelFormat::Rgb24,
          plain ? Layout::Bits8 : compression_ == 1 ? Layout::Rle8 : Layout::None);
      break;
    case 16: set(5, 3, PixelFormat::Rgb24, fields ? Layout::Bits16 : Layout::None); break;
    case 24: set(8, 3, PixelFormat::Rgb24, fields ? Layout::Bits24 : Layout::None); break;
    case 32: set(8, 3, PixelFormat::Rgb24, fields ? Layout::Bits32 : Layout::None); break;
    default:  // no decoder: refused unless only the header is read
      format_ = PixelFormat::Rgb24;
      layout_ = Layout::None;
  }
}

// The check made before any pixel memory is asked for: the image must be one the data can fill.
// Uncompressed data (and layouts without a decoder, sized as if uncompressed): the data must hold
// at least the pixels of one row; when it holds fewer rows than the header claims, the image is
// cut to the rows present (a partly present last row counts, its missing pixels stay black).
// Run-length data: bounded by MaxRlePixels, refused beyond.
bool Decoder::FitToData(int64_t rleLength, int32_t& rows) {
  const int64_t available = std::max<int64_t>(0, stream_.Size() - stream_.Position());
  if (layout_ == Layout::Rle4 || layout_ == Layout::Rle8) {
    const int64_t present = std::clamp<int64_t>(rleLength, 0, available);
    return int64_t{width_} * height_ <= MaxRlePixels(present);
  }
  const int64_t bits = std::max<uint32_t>(bitCount_, 1);
  const int64_t rowBytes = (width_ * bits + 31) / 32 * 4;
  const int64_t pixelBytes = (width_ * bits + 7) / 8;
  if (available < pixelBytes) return false;
  rows = static_cast<int32_t>(std::min<int64_t>(height_, (available + rowBytes - 1) / rowBytes));
  return true;
}

void Decoder::DecodeRows(int32_t rows) {
  const int64_t rowBytes = (int64_t{width_} * bitCount_ + 31) / 32 * 4;
  std::vector<uint8_t> stored(static_cast<size_t>(rowBytes));
  const Fields16 fields = compression_ == 3 ? MakeFields16(masks_[0], masks_[1], masks_[2])
                                            : MakeFields16(0x7C00, 0x03E0, 0x001F);
  const WideChannel red32(masks_[0]), green32(masks_[1]), blue32(masks_[2]);
  const bool indices = format_ == PixelFormat::Palette8;

  for (int32_t k = 0; k < rows; ++k) {
    progress_.Report(k * progress_.PercentPerRow);
    if (progress_.Aborted()) break;
    std::fill(stored.begin(), stored.end(), 0);
    const int64_t got = stream_.Read(stored);
    // Only pixels whose bits were all read are written; the rest of a short row stays black.
    const int32_t pixels = static_cast<int32_t>(std::min<int64_t>(width_, got * 8 / bitCount_));
    uint8_t* out = bitmap_.RowPointer(topDown_ ? k : rows - 1 - k);
    const uint8_t* in = stored.data();

    auto putIndex = [&](int32_t x, uint8_t index) {
      if (indices) {
        out[x] = index;
      } else {
        const TRGB& c = colours_[index];
        out[3 * x] = c.b;
        out[3 * x + 1] = c.g;
        out[3 * x + 2] = c.r;
      }
    };

    switch (layout_) {
      case Layout::Bits1:
        if (format_ == PixelFormat::Rgb24) {
          for (int32_t x = 0; x < pixels; ++x) putIndex(x, (in[x / 8] >> (7 - x % 8)) & 1);
          break;
        }
        [[fallthrough]];  // Mono1 rows have the file's row length
      case Layout::Bits24:  // so do Rgb24 rows of 24-bit files
        std::memcpy(out, in, static_cast<size_t>(std::min<int64_t>(got, bitmap_.RowLen())));
        break;
      case Layout::Bits4:
        for (int32_t x = 0; x < pixels; ++x)
          putIndex(x, x % 2 == 0 ? in[x / 2] >> 4 : in[x / 2] & 0x0F);
        break;
      case Layout::Bits8:
        for (int32_t x = 0; x < pixels; ++x) putIndex(x, in[x]);
        break;
      case Layout::Bits16:
        for (int32_t x = 0; x < pixels; ++x) {
          const uint32_t v = Le16(in + 2 * x);
          out[3 * x] = fields.blue.Extract(v);
          out[3 * x + 1] = fields.green.Extract(v);
          out[3 * x + 2] = fields.red.Extract(v);
        }
        break;
      case Layout::Bits32:
        if (compression_ == 3) {
          for (int32_t x = 0; x < pixels; ++x) {
            const uint32_t v = Le32(in + 4 * x);
            out[3 * x] = blue32.Extract(v);
            out[3 * x + 1] = green32.Extract(v);
            out[3 * x + 2] = red32.Extract(v);
          }
        } else {
          for (int32_t x = 0; x < pixels; ++x) std::memcpy(out + 3 * x, in + 4 * x, 3);
        }
        break;
      default: break;
    }
    if (got < rowBytes) {  // the data has ended; only a missing row padding is no loss
      if (got < (int64_t{width_} * bitCount_ + 7) / 8) progress_.ReportDamage(kTruncatedPixels);
      break;
    }
  }

  // Mono1 takes 1 as white; a file whose palette says 0 = white, 1 = black is stored inverted.
  if (layout_ == Layout::Bits1 && format_ == PixelFormat::Mono1 && colours_[0] == TRGB{255, 255, 255}) {
    for (int32_t y = 0; y < bitmap_.Height(); ++y) {
      uint8_t* row = bitmap_.RowPointer(y);
      for (int32_t i = 0; i < bitmap_.RowLen(); ++i) row[i] = static_cast<uint8_t>(~row[i]);
    }
  }
}

void Decoder::DecodeRle(int64_t rleLength) {
  const int64_t available = std::max<int64_t>(0, stream_.Size() - stream_.Position());
  std::vector<uint8_t> data(static_cast<size_t>(std::clamp<int64_t>(rleLength, 0, available)));
  data.resize(static_cast<size_t>(std::max<int64_t>(0, stream_.Read(data))));
  DecodeBmpRle(data, layout_ == Layout::Rle4 ? 4 : 8, format_ == PixelFormat::Palette8 ? nullptr : &colours_,
               topDown_, bitmap_, progress_);
}

}  // namespace

void DecodeBmpStream(sys::Stream& stream, TQvBitmap& bitmap, int64_t dataSize, bool withFileHeader,
                     bool headerOnly, TProgressRec& progress, TIOParamsVals& params) {
  try {
    Decoder(stream, bitmap, dataSize, withFileHeader, headerOnly, progress, params).Run();
  } catch (const std::exception&) {
    // Memory or temporary-file failures while allocating or writing rows.
    progress.Abort();
  }
}

}  // namespace qv
