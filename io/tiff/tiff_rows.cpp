// Reading a TIFF image row by row. The header pass is the whole load's own, and so is the pixel
// work: strips go row by row through the same chunk decoder, tiles and JPEG strips are drawn by the
// same chunk decoding into a band as tall as one tile or strip. Strips and tiles are visited in
// the load's order, so that damage notes and failures come as the load's do.
#include "io/tiff/tiff_rows.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "io/tiff/tiff_internal.h"

namespace qv {

namespace {

// The load's buffer format for the image is the colour one, and nothing but rows goes into it.
bool DrawsColourRows(const TTiffImageHeader& h) {
  const TTIFFVars& v = h.vars;
  if (h.format != PixelFormat::Rgb24 || h.wantsMask) return false;
  if (h.path != TTiffPixelPath::Strips && h.path != TTiffPixelPath::Tiles) return false;
  if (v.ImageWidth <= 0 || v.ImageLength <= 0) return false;
  if (v.Params->TiffApplyOrientation && v.Orientation >= 2 && v.Orientation <= 8) return false;
  if (h.tiled) return v.PlanarConfig == 1 && v.TileWidth >= 1 && v.TileLength >= 1;
  // A strip height of 0 draws nothing: the load's answer (an empty buffer) is the one to give.
  return v.RowsPerStrip > 0;
}

class TTiffRows final : public TRowSource {
 public:
  TTiffRows(std::unique_ptr<sys::Stream> stream, const TProgressRec& progress)
      : stream_(std::move(stream)), progress_(progress) {}

  // After the header pass: sets up the visit of the chunks. False when the image is not read as
  // rows.
  bool Begin();

  int32_t Width() const override { return header_.vars.ImageWidth; }
  int32_t Height() const override { return header_.vars.ImageLength; }
  bool Failed() const override { return failed_; }
  std::string Damage() const override { return progress_.Damage ? *progress_.Damage : std::string(); }
  const uint8_t* NextRow() override;

  sys::Stream& Stream() { return *stream_; }
  TTiffImageHeader& Header() { return header_; }

 private:
  enum class Mode { Strips, Planar, Bands };

  bool DrawRow(int64_t y);
  bool NextStrip();
  bool DrawStripRow(int64_t y);
  bool DrawPlanarRow(int64_t y);
  bool FillBand(int64_t y);

  std::unique_ptr<sys::Stream> stream_;
  TProgressRec progress_;
  TTiffImageHeader header_;
  Mode mode_ = Mode::Strips;
  int64_t next_ = 0;
  bool failed_ = false;
  std::vector<uint8_t> out_;  // the row handed out: Width() pixels of blue, green, red

  // Strips, chunky and planar: the strip being read, its first row and the rows it gives.
  size_t strip_ = 0;
  bool started_ = false;
  int64_t stripY_ = 0;
  int64_t stripRows_ = 0;
  int64_t stripRow_ = 0;  // rows of the strip already given
  bool stripData_ = false;
  std::vector<uint8_t> chunk_;  // before the decoder, which may look into it until it is gone
  std::unique_ptr<TTiffChunkRows> chunkRows_;
  // Uncompressed strips are read a row at a time from where the strip lies.
  TTiffChunkExtent extent_;
  std::vector<uint8_t> stored_;
  // Planar strips: one chunk and one decoding state per plane.
  std::vector<uint8_t> planes_[3];
  TTiffRowState planeStates_[3];
  std::vector<uint8_t> planeRows_[3];

  // Tiles and JPEG strips: a band of rows drawn by the chunk decoding.
  TQvBitmap band_;
  int64_t bandY_ = 0;
  int64_t bandRows_ = 0;
  size_t chunkCount_ = 0;
};

bool TTiffRows::Begin() {
  TTIFFVars& v = header_.vars;
  if (!DrawsColourRows(header_)) return false;
  out_.assign(size_t(3) * size_t(v.ImageWidth), 0);
  const bool jpeg = v.Compression == 7;
  if (header_.tiled) {
    // Tiles need both sides; without a tile table the strip table stands in for it.
    if (v.TileOffsets.empty()) {
      v.TileOffsets = std::move(v.StripOffsets);
      v.TileByteCounts = std::move(v.StripByteCounts);
    }
    mode_ = Mode::Bands;
    chunkCount_ = v.TileOffsets.size();
  } else if (v.PlanarConfig == 2) {
    // The load reads planar strips for 8-bit RGB only, in strips of three planes.
    if (!(v.Photometric == 2 && v.SamplesPerPixel == 3 && v.BitsPerSample == 8) || jpeg) return false;
    mode_ = Mode::Planar;
    chunkCount_ = v.StripOffsets.size() / 3;
    for (auto& r : planeRows_) r.assign(size_t(2) * size_t(v.ImageWidth) + 8, 0);
  } else {
    mode_ = jpeg ? Mode::Bands : Mode::Strips;
    chunkCount_ = v.StripOffsets.size();
    if (!jpeg) {
      chunkRows_ = std::make_unique<TTiffChunkRows>(v, PixelFormat::Rgb24, v.ImageWidth);
      if (!chunkRows_->Ready()) return false;
    }
  }
  if (chunkCount_ == 0) return false;  // the load draws nothing
  band_.RowAccess = kAccessReadWrite;   // tiles and JPEG chunks write parts of rows
  progress_.PercentPerRow = 100.0 / v.ImageLength;
  progress_.PercentPerChunk = 100.0 / double(chunkCount_);
  progress_.RowsDone = 0;
  return true;
}

const uint8_t* TTiffRows::NextRow() {
  TTIFFVars& v = header_.vars;
  if (failed_ || next_ >= v.ImageLength) return nullptr;
  bool drawn = false;
  try {
    drawn = !progress_.Aborted() && DrawRow(next_);
  } catch (const std::bad_alloc&) {
    progress_.Abort();
  } catch (const std::length_error&) {
    progress_.Abort();
  } catch (const std::runtime_error&) {
    progress_.Abort();
  }
  if (!drawn || progress_.Aborted()) {
    failed_ = true;
    return nullptr;
  }
  ++next_;
  // A file whose chunks drew no pixel at all loads as no picture.
  if (next_ == v.ImageLength && !v.PixelsDrawn) {
    failed_ = true;
    return nullptr;
  }
  return out_.data();
}

bool TTiffRows::DrawRow(int64_t y) {
  switch (mode_) {
    case Mode::Strips: return DrawStripRow(y);
    case Mode::Planar: return DrawPlanarRow(y);
    case Mode::Bands:
      if (y >= bandY_ + bandRows_ && !FillBand(y)) return false;
      std::memcpy(out_.data(), band_.RowPointer(static_cast<int32_t>(y - bandY_)), out_.size());
      return true;
  }
  return false;
}

// Moves to the next strip, reading its data; past the last strip the remaining rows are black.
bool TTiffRows::NextStrip() {
  TTIFFVars& v = header_.vars;
  const size_t i = started_ ? strip_ + 1 : 0;
  started_ = true;
  strip_ = i;
  stripRow_ = 0;
  stripData_ = false;
  if (i >= chunkCount_) {
    stripY_ = next_;
    stripRows_ = int64_t(v.ImageLength) - next_;
    return true;
  }
  stripY_ = int64_t(i) * v.RowsPerStrip;
  stripRows_ = std::min<int64_t>(v.RowsPerStrip, int64_t(v.ImageLength) - stripY_);
  if (mode_ == Mode::Planar) {
    const size_t n = chunkCount_;
    for (int p = 0; p < 3; ++p) {
      planeStates_[p].ReleaseLzw(v, v.ImageWidth);
      planeStates_[p] = TTiffRowState{};
      // A plane strip without a byte count is empty.
      planes_[p] = ReadTiffChunk(*stream_, header_.base, v.StripOffsets, v.StripByteCounts, size_t(p) * n + i, true,
                                 progress_);
      planeStates_[p].Chunk = planes_[p];
    }
    stripData_ = true;
  } else if (v.Compression == 1) {
    chunkRows_->Finish();
    extent_ = LocateTiffChunk(*stream_, header_.base, v.StripOffsets, v.StripByteCounts, i, false, progress_);
    stripData_ = extent_.size > 0;
  } else {
    chunkRows_->Finish();
    chunk_ = ReadTiffChunk(*stream_, header_.base, v.StripOffsets, v.StripByteCounts, i, false, progress_);
    stripData_ = !chunk_.empty();
    if (stripData_) chunkRows_->Start(chunk_);
  }
  return !progress_.Aborted();
}

bool TTiffRows::DrawStripRow(int64_t y) {
  TTIFFVars& v = header_.vars;
  while (!started_ || y >= stripY_ + stripRows_)
    if (!NextStrip()) return false;
  std::fill(out_.begin(), out_.end(), 0);
  if (stripData_) {
    if (v.Compression == 1) {
      // The row's bytes of the strip (those the strip holds; the rest read as 0), as the strip's
      // own bytes from where this row starts.
      const int64_t R = chunkRows_->RowBytes();
      const int64_t from = std::min<int64_t>(stripRow_ * R, extent_.size);
      const int64_t n = std::min<int64_t>(R, extent_.size - from);
      stored_.resize(static_cast<size_t>(n));
      if (n > 0) {
        stream_->Seek(extent_.position + from);
        stored_.resize(static_cast<size_t>(std::max<int64_t>(stream_->Read(stored_), 0)));
      }
      chunkRows_->Start(stored_);
    }
    if (!chunkRows_->Decode()) {
      progress_.Abort();
      return false;
    }
    chunkRows_->Write(out_.data(), 0, v.ImageWidth, y);
    v.PixelsDrawn = true;
    ++progress_.RowsDone;
    progress_.Report(progress_.RowsDone * progress_.PercentPerRow);
  }
  ++stripRow_;
  return true;
}

bool TTiffRows::DrawPlanarRow(int64_t y) {
  TTIFFVars& v = header_.vars;
  while (!started_ || y >= stripY_ + stripRows_)
    if (!NextStrip()) return false;
  std::fill(out_.begin(), out_.end(), 0);
  if (stripData_) {
    if (!DecodePlanarRgbRow(v, planeRows_, planeStates_, v.ImageWidth, out_.data())) {
      progress_.Abort();
      return false;
    }
    v.PixelsDrawn = true;
    ++progress_.RowsDone;
    progress_.Report(progress_.RowsDone * progress_.PercentPerRow);
  }
  ++stripRow_;
  return true;
}

// Draws the band of tiles or the JPEG strip that holds row y.
bool TTiffRows::FillBand(int64_t y) {
  TTIFFVars& v = header_.vars;
  const bool tiles = header_.tiled;
  const int64_t height = tiles ? v.TileLength : v.RowsPerStrip;
  const int64_t index = y / height;
  bandY_ = index * height;
  bandRows_ = std::min<int64_t>(height, int64_t(v.ImageLength) - bandY_);
  band_.AllocateBuffer(v.ImageWidth, static_cast<int32_t>(bandRows_), PixelFormat::Rgb24);
  const int64_t across = tiles ? (int64_t(v.ImageWidth) + v.TileWidth - 1) / v.TileWidth : 1;
  const std::vector<uint32_t>& offsets = tiles ? v.TileOffsets : v.StripOffsets;
  const std::vector<uint32_t>& counts = tiles ? v.TileByteCounts : v.StripByteCounts;
  const int32_t width = tiles ? v.TileWidth : v.ImageWidth;
  for (int64_t k = 0; k < across; ++k) {
    const uint64_t i = uint64_t(index) * uint64_t(across) + uint64_t(k);
    if (i >= chunkCount_) break;
    const std::vector<uint8_t> chunk = ReadTiffChunk(*stream_, header_.base, offsets, counts, i, false, progress_);
    if (!chunk.empty())
      DecodeTiffChunk(v, band_, 0, bandRows_, width, chunk, k * int64_t(v.TileWidth > 0 ? v.TileWidth : 0), chunkCount_,
                      progress_);
    if (progress_.Aborted()) return false;
  }
  return true;
}

}  // namespace

bool TiffRowsReadable(const TIOParamsVals& h) {
  const int32_t p = h.TiffPhotometric, s = h.SamplesPerPixel, b = h.BitsPerSample;
  if (h.Width <= 0 || h.Height <= 0 || s < 1 || b < 1) return false;
  // Codings: none, the fax codings (palette images only get colour rows), LZW, JPEG, PackBits.
  const int32_t c = h.TiffCompression;
  if (c == 6 || c == 9) return false;
  if (h.TiffApplyOrientation && h.TiffOrientation() >= 2 && h.TiffOrientation() <= 8) return false;
  // Buffers of other formats than colour: bilevel, and grey or palette kept as they are.
  if (b == 1 && s == 1 && p != 3) return false;
  if (h.NativePixelFormat && s == 1 && ((b == 8 && (p == 1 || p == 3)) || (b == 16 && p == 1))) return false;
  // An alpha channel, or one that might be (extra samples of a CMYK image).
  const bool extraSamples = h.ExifTagsRead.count(338) != 0;
  if ((s == 4 && p == 2) || (s == 2 && b == 8) || (s == 4 && extraSamples)) return false;
  const bool tiled = h.ExifTagsRead.count(322) != 0 || h.ExifTagsRead.count(323) != 0;
  if (h.TiffPlanarConfig == 2) return !tiled && c != 7 && p == 2 && s == 3 && b == 8;
  if (c == 7) return true;
  if (p == 2) return ((s == 3) && (b == 8 || b == 16)) || (s == 1 && b == 16);
  if (p == 3) return b <= 8;
  if (p == 0 || p == 1) return s == 1 && (b == 4 || b == 8 || b == 16);
  if (p == 5) return s == 4 && b == 8;
  if (p == 7) return s == 3 && b == 8;  // CIELab
  return false;
}

std::unique_ptr<TRowSource> OpenTiffRows(std::unique_ptr<sys::Stream> stream, TIOParamsVals& params,
                                         TProgressRec& progress) {
  if (!stream) return nullptr;
  auto rows = std::make_unique<TTiffRows>(std::move(stream), progress);
  int32_t count = 0;
  TTiffReadOptions options;
  if (!ReadTiffImageHeader(rows->Stream(), &params, progress, options, count, rows->Header())) return nullptr;
  if (!rows->Begin()) return nullptr;
  return rows;
}

}  // namespace qv
