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
#include "io/bmp/bmp_memory.h"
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

// What turns one stored row of an uncompressed file into a buffer row.
struct RowConverter {
  Layout layout = Layout::None;
  PixelFormat format = PixelFormat::Rgb24;
  int32_t width = 0;
  uint32_t bitCount = 0;
  bool bitFields = false;  // compression 3: 16- and 32-bit pixels by their masks
  std::array<TRGB, 256> colours{};
  Fields16 fields{};
  WideChannel red32{0}, green32{0}, blue32{0};

  RowConverter() = default;
  RowConverter(Layout l, PixelFormat f, int32_t w, uint32_t bits, uint32_t compression,
               const std::array<uint32_t, 3>& masks, const std::array<TRGB, 256>& palette)
      : layout(l), format(f), width(w), bitCount(bits), bitFields(compression == 3), colours(palette),
        fields(bitFields ? MakeFields16(masks[0], masks[1], masks[2]) : MakeFields16(0x7C00, 0x03E0, 0x001F)),
        red32(masks[0]), green32(masks[1]), blue32(masks[2]) {}

  // Bytes of one stored row (rows are padded to 4 bytes), and of its pixels alone.
  int64_t StoredBytes() const { return (int64_t{width} * bitCount + 31) / 32 * 4; }
  int64_t PixelBytes() const { return (int64_t{width} * bitCount + 7) / 8; }

  // Writes the buffer row `out` (outLen bytes) from the `got` bytes read of a stored row `in`:
  // only pixels whose bits were all read are written; the rest of a short row stays as it was.
  void Convert(const uint8_t* in, int64_t got, uint8_t* out, int64_t outLen) const;
};

void RowConverter::Convert(const uint8_t* in, int64_t got, uint8_t* out, int64_t outLen) const {
  const int32_t pixels = static_cast<int32_t>(std::min<int64_t>(width, got * 8 / bitCount));
  const bool indices = format == PixelFormat::Palette8;
  auto putIndex = [&](int32_t x, uint8_t index) {
    if (indices) {
      out[x] = index;
    } else {
      const TRGB& c = colours[index];
      out[3 * x] = c.b;
      out[3 * x + 1] = c.g;
      out[3 * x + 2] = c.r;
    }
  };

  switch (layout) {
    case Layout::Bits1:
      if (format == PixelFormat::Rgb24) {
        for (int32_t x = 0; x < pixels; ++x) putIndex(x, (in[x / 8] >> (7 - x % 8)) & 1);
        break;
      }
      [[fallthrough]];  // Mono1 rows have the file's row length
    case Layout::Bits24:  // so do Rgb24 rows of 24-bit files
      std::memcpy(out, in, static_cast<size_t>(std::min<int64_t>(got, outLen)));
      break;
    case Layout::Bits4:
      for (int32_t x = 0; x < pixels; ++x) putIndex(x, x % 2 == 0 ? in[x / 2] >> 4 : in[x / 2] & 0x0F);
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
      if (bitFields) {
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
}

// Where an uncompressed file's rows lie and how they become buffer rows: what the row reader needs.
struct StoredRows {
  RowConverter converter;
  int64_t dataStart = 0;  // the first stored row
  int32_t rows = 0;       // rows the image has (fewer than the header's when the file ends early)
  bool topDown = false;
};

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
  // The steps of Run before any pixel memory: the header read and checked, the layout chosen, the
  // image cut to the rows the file holds. False when there is nothing to decode (the header alone
  // was asked for, the image is empty, or a failure, which Aborting tells).
  bool Prepare(int32_t& rows);
  // After Prepare: the stored rows of an uncompressed layout (a run-length one has none).
  bool Stored(int32_t rows, StoredRows& stored) const;
  PixelFormat Format() const { return format_; }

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
  int64_t rleLength_ = 0;
  std::array<uint32_t, 3> masks_{};  // red, green, blue
  std::array<TRGB, 256> colours_{};  // the palette; indexes it does not cover read as black
  Layout layout_ = Layout::None;
  PixelFormat format_ = PixelFormat::Rgb24;
};

void Decoder::Run() {
  int32_t rows = 0;
  if (!Prepare(rows)) return;

  bitmap_.AllocateBuffer(width_, rows, format_);
  if (format_ == PixelFormat::Palette8) {
    std::copy(colours_.begin(), colours_.end(), bitmap_.Palette());
    bitmap_.SetPaletteCount(bitCount_ == 4 ? 16 : 256);
  }
  progress_.PercentPerRow = 100.0 / rows;

  if (layout_ == Layout::Rle4 || layout_ == Layout::Rle8)
    DecodeRle(rleLength_);
  else if (layout_ != Layout::None)
    DecodeRows(rows);
}

bool Decoder::Prepare(int32_t& rows) {
  start_ = stream_.Position();
  if (!ReadHeaders()) {
    progress_.Abort();
    return false;
  }

  params_.BmpCompression = compression_ == 0 || compression_ == 3 ? 0
                           : compression_ == 1 || compression_ == 2 ? 1
                                                                    : params_.BmpCompression;
  if (dataOffset_ > 0) stream_.Seek(start_ + dataOffset_);
  const int64_t consumed = stream_.Position() - start_;
  rleLength_ = dataSize_ > 0 ? dataSize_ - consumed : static_cast<int64_t>(imageSize_);

  ChooseLayout();
  if (width_ == 0 || height_ == 0) headerOnly_ = true;
  if (headerOnly_) return false;
  // A depth or compression without a decoder would come out as a blank picture: refuse it.
  if (layout_ == Layout::None) {
    progress_.Abort();
    return false;
  }

  rows = height_;
  if (!FitToData(rleLength_, rows)) {
    progress_.Abort();
    return false;
  }
  if (rows < height_) {
    params_.Height = rows;  // the file ends early: the image is what it holds
    progress_.ReportDamage(kTruncatedPixels);
  }
  return true;
}

bool Decoder::Stored(int32_t rows, StoredRows& stored) const {
  if (layout_ == Layout::None || layout_ == Layout::Rle4 || layout_ == Layout::Rle8) return false;
  stored.converter = RowConverter(layout_, format_, width_, bitCount_, compression_, masks_, colours_);
  stored.dataStart = stream_.Position();
  stored.rows = rows;
  stored.topDown = topDown_;
  return true;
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
  const RowConverter converter(layout_, format_, width_, bitCount_, compression_, masks_, colours_);
  const int64_t rowBytes = converter.StoredBytes();
  std::vector<uint8_t> stored(static_cast<size_t>(rowBytes));

  for (int32_t k = 0; k < rows; ++k) {
    progress_.Report(k * progress_.PercentPerRow);
    if (progress_.Aborted()) break;
    std::fill(stored.begin(), stored.end(), 0);
    const int64_t got = stream_.Read(stored);
    converter.Convert(stored.data(), got, bitmap_.RowPointer(topDown_ ? k : rows - 1 - k), bitmap_.RowLen());
    if (got < rowBytes) {  // the data has ended; only a missing row padding is no loss
      if (got < converter.PixelBytes()) progress_.ReportDamage(kTruncatedPixels);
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

// The rows of an uncompressed file, read in bands of stored rows.
class BmpRows final : public TRowSource {
 public:
  BmpRows(std::unique_ptr<sys::Stream> stream, const TProgressRec& progress, const StoredRows& stored)
      : stream_(std::move(stream)), progress_(progress), s_(stored) {
    const RowConverter& c = s_.converter;
    rowBytes_ = c.StoredBytes();
    out_.assign(static_cast<size_t>(RowLength(c.width, 24)), 0);
    bandRows_ = static_cast<int32_t>(std::clamp<int64_t>(kBandBytes / rowBytes_, 1, s_.rows));
    band_.resize(static_cast<size_t>(bandRows_ * rowBytes_));
    progress_.PercentPerRow = 100.0 / s_.rows;
  }

  int32_t Width() const override { return s_.converter.width; }
  int32_t Height() const override { return s_.rows; }
  bool Failed() const override { return failed_; }
  std::string Damage() const override { return progress_.Damage ? *progress_.Damage : std::string(); }

  const uint8_t* NextRow() override {
    if (failed_ || next_ >= s_.rows) return nullptr;
    progress_.Report(next_ * progress_.PercentPerRow);
    if (progress_.Aborted()) {
      failed_ = true;
      return nullptr;
    }
    const int32_t k = s_.topDown ? next_ : s_.rows - 1 - next_;  // the row's place in the file
    if (k < first_ || k >= first_ + count_) ReadBand(k);
    const int64_t at = int64_t{k - first_} * rowBytes_;
    const int64_t got = std::clamp<int64_t>(read_ - at, 0, rowBytes_);
    std::fill(out_.begin(), out_.end(), 0);
    const RowConverter& c = s_.converter;
    c.Convert(band_.data() + at, got, out_.data(), static_cast<int64_t>(out_.size()));
    if (got < rowBytes_ && got < c.PixelBytes()) progress_.ReportDamage(kTruncatedPixels);
    ++next_;
    return out_.data();
  }

 private:
  static constexpr int64_t kBandBytes = kBmpRowBandBytes;

  // Reads the band of stored rows that holds row k and continues the way the rows are asked for.
  void ReadBand(int32_t k) {
    first_ = s_.topDown ? k : std::max(0, k - bandRows_ + 1);
    count_ = s_.topDown ? std::min(bandRows_, s_.rows - k) : k - first_ + 1;
    const size_t bytes = static_cast<size_t>(int64_t{count_} * rowBytes_);
    stream_->Seek(s_.dataStart + int64_t{first_} * rowBytes_);
    read_ = std::max<int64_t>(stream_->Read(std::span(band_.data(), bytes)), 0);
    std::fill(band_.begin() + read_, band_.begin() + static_cast<ptrdiff_t>(bytes), 0);
  }

  std::unique_ptr<sys::Stream> stream_;
  TProgressRec progress_;
  StoredRows s_;
  int64_t rowBytes_ = 0;
  int32_t bandRows_ = 1;
  std::vector<uint8_t> band_;
  int32_t first_ = 0, count_ = 0;  // the stored rows in the band
  int64_t read_ = 0;               // bytes of them the file held
  std::vector<uint8_t> out_;
  int32_t next_ = 0;
  bool failed_ = false;
};

}  // namespace

bool BmpRowsReadable(const TIOParamsVals& h) {
  if (h.Width <= 0 || h.Height <= 0 || h.BmpCompression != 0) return false;
  const int32_t b = h.BitsPerSample, s = h.SamplesPerPixel;
  if (s == 3) return b == 5 || b == 8;
  if (s != 1) return false;
  if (b == 1) {
    // Black and white in either order make a bilevel buffer; entries a file lacks are black.
    const TRGB black{0, 0, 0}, white{255, 255, 255};
    const TRGB c0 = h.Palette.size() > 0 ? h.Palette[0] : black, c1 = h.Palette.size() > 1 ? h.Palette[1] : black;
    return !((c0 == black && c1 == white) || (c0 == white && c1 == black));
  }
  return (b == 4 || b == 8) && !h.NativePixelFormat;
}

std::unique_ptr<TRowSource> OpenBmpRows(std::unique_ptr<sys::Stream> stream, TIOParamsVals& params,
                                        TProgressRec& progress) {
  if (!stream) return nullptr;
  TQvBitmap unused;
  StoredRows stored;
  try {
    Decoder decoder(*stream, unused, stream->Size() - stream->Position(), true, false, progress, params);
    int32_t rows = 0;
    if (!decoder.Prepare(rows) || decoder.Format() != PixelFormat::Rgb24 || !decoder.Stored(rows, stored))
      return nullptr;
  } catch (const std::exception&) {
    progress.Abort();
    return nullptr;
  }
  return std::make_unique<BmpRows>(std::move(stream), progress, stored);
}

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
