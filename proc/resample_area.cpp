// The area method: each destination pixel is the area average of a continuous source image. The
// area is cut into pieces along the source and the destination grid; a piece contributes its area
// times the source sampled at its far corner (the pixel itself where the direction is reduced,
// a cubic or linear sample where it is enlarged).
//
// Everything that depends only on the column walk (piece widths, neighbour columns, sampling
// weights) is tabled once per call; values that depend only on one source row are computed once
// per row. Every accumulator still receives the same products in the same order as a walk that
// evaluates each piece afresh, so the bytes do not change.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "proc/resample.h"
#include "proc/resample_methods.h"
#include "proc/vector_clones.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QV_AREA_AVX2 1
#endif

namespace qv::resample_detail {

namespace {

constexpr double kTolerance = 0.0001;

inline double CubicW1(double t) { return t * t * t - 2 * t * t + 1; }
inline double CubicW2(double t) { return -t * t * t + 5 * t * t - 8 * t + 4; }

struct CubicWeights {
  double w[4];
  explicit CubicWeights(double s = 0)
      : w{CubicW2(std::fabs(s + 1)), CubicW1(std::fabs(s)), CubicW1(std::fabs(s - 1)), CubicW2(std::fabs(s - 2))} {}
  double Apply(double pm1, double p0, double p1, double p2) const {
    const double v = pm1 * w[0] + p0 * w[1] + p1 * w[2] + p2 * w[3];
    return v < 0 ? 0 : v > 255 ? 255 : v;
  }
};

// One step of the column walk that carries area.
struct ColumnStep {
  int32_t x3;           // byte offset of the source column x
  int32_t xm1_3, xp1_3, xp2_3;
  int32_t k3;           // byte offset of the destination column
  double width;         // the piece's width
  double sx;            // sampling position within the source column
  CubicWeights cw;      // cubic weights for sx
};

// Source rows j − 1 .. j + 2 (copies, or where they lie), with per-row sample values for the modes that
// sample along the enlarged horizontal direction in every buffered row. The rows come from an image
// buffer, or from a row source read in order (rows are asked for in rising order, and a row once
// passed is never asked for again unless it is held).
class RowSet {
 public:
  RowSet(TQvBitmap& src, size_t bytes)
      : bitmap_(&src), bytes_(bytes), in_memory_(src.Location() != qvTempFile && size_t(src.RowLen()) >= bytes) {}
  RowSet(TRowSource& src, size_t bytes) : source_(&src), bytes_(bytes), in_memory_(false) {}
  // The slot holding source row r, loading it when it is not held.
  int Slot(int32_t r) {
    for (int i = 0; i < kSlots; ++i)
      if (row_[i] == r) return i;
    int victim = 0;
    for (int i = 1; i < kSlots; ++i)
      if (row_[i] < row_[victim]) victim = i;
    row_[victim] = r;
    derived_ok_[victim] = false;
    // Rows of an image in memory are used where they lie, except the one stored last: the wide
    // accumulation reads four bytes per pixel, three spare bytes past the row, which for any
    // other row belong to the next row in memory.
    if (in_memory_ && r != 0) {
      ptr_[victim] = bitmap_->RowPointer(r);
      return victim;
    }
    if (data_[victim].size() != bytes_ + 3) data_[victim].assign(bytes_ + 3, 0);
    std::memcpy(data_[victim].data(), Fetch(r), bytes_);
    ptr_[victim] = data_[victim].data();
    return victim;
  }
  const uint8_t* Data(int slot) const { return ptr_[slot]; }
  std::vector<double>& Derived(int slot) { return derived_[slot]; }
  bool& DerivedOk(int slot) { return derived_ok_[slot]; }
  // The row source gave out before a row that was asked for (that row reads as black).
  bool Failed() const { return failed_; }

 private:
  const uint8_t* Fetch(int32_t r) {
    if (bitmap_) return bitmap_->RowPointer(r);
    while (next_ <= r && !failed_) {
      last_ = source_->NextRow();
      if (!last_) failed_ = true;
      ++next_;
    }
    if (failed_ || next_ != r + 1) {
      failed_ = true;
      if (blank_.size() < bytes_) blank_.assign(bytes_, 0);
      return blank_.data();
    }
    return last_;
  }

  static constexpr int kSlots = 5;
  TQvBitmap* bitmap_ = nullptr;
  TRowSource* source_ = nullptr;
  size_t bytes_;
  int32_t row_[kSlots] = {-1, -1, -1, -1, -1};
  bool in_memory_;
  std::vector<uint8_t> data_[kSlots];
  const uint8_t* ptr_[kSlots] = {};
  std::vector<double> derived_[kSlots];
  bool derived_ok_[kSlots] = {};
  int32_t next_ = 0;  // the source row read next
  const uint8_t* last_ = nullptr;
  bool failed_ = false;
  std::vector<uint8_t> blank_;
};

// One source row of a reduction, column by column: each column receives its pieces in walk order
// (slot by slot) in registers, and its accumulators are read and written once per source row.
// acc holds four doubles per column (blue, green, red, unused).
void AccumulateReducedRow(const uint8_t* r, const int32_t* slot_x3, const double* slot_width, size_t slots,
                          int32_t w, double height, double* acc) {
  for (int32_t k = 0; k < w; ++k) {
    double* q = acc + 4 * size_t(k);
    double b = q[0], g = q[1], rd = q[2];
    for (size_t sl = 0; sl < slots; ++sl) {
      const double area = slot_width[sl * size_t(w) + size_t(k)] * height;
      const uint8_t* p = r + slot_x3[sl * size_t(w) + size_t(k)];
      b += area * p[0];
      g += area * p[1];
      rd += area * p[2];
    }
    q[0] = b, q[1] = g, q[2] = rd;
  }
}

#ifdef QV_AREA_AVX2
// The same products and sums, the three channels of a piece in one vector.
__attribute__((target("avx2"))) void AccumulateReducedRowAvx2(const uint8_t* r, const int32_t* slot_x3,
                                                              const double* slot_width, size_t slots,
                                                              int32_t w, double height, double* acc) {
  for (int32_t k = 0; k < w; ++k) {
    double* q = acc + 4 * size_t(k);
    __m256d sum = _mm256_loadu_pd(q);
    for (size_t sl = 0; sl < slots; ++sl) {
      const __m256d area = _mm256_set1_pd(slot_width[sl * size_t(w) + size_t(k)] * height);
      int32_t bytes;
      std::memcpy(&bytes, r + slot_x3[sl * size_t(w) + size_t(k)], 4);
      const __m256d v = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes)));
      sum = _mm256_add_pd(sum, _mm256_mul_pd(area, v));
    }
    _mm256_storeu_pd(q, sum);
  }
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

// out[i] := trunc(acc[i] / divisor) kept within 0..255, and the accumulators cleared.
QV_VECTOR_CLONES
void FinishRow(double* acc, size_t n, double divisor, int32_t* out) {
  for (size_t i = 0; i < n; ++i) {
    out[i] = int32_t(std::min(std::max(acc[i] / divisor, 0.0), 255.0));
    acc[i] = 0;
  }
}


// The area walk over the source rows, one destination row at a time. Everything that depends only
// on the column walk is tabled at construction.
class AreaEngine {
 public:
  AreaEngine(RowSet& rows, int32_t W, int32_t H, int32_t w, int32_t h, bool cubic)
      : rows_(rows), W_(W), H_(H), w_(w), h_(h), cubic_(cubic), gx_(double(W) / w), gy_(double(H) / h) {
    mode_ = gx_ < 1 ? (gy_ < 1 ? 0 : 1) : (gy_ < 1 ? 2 : 3);

    // Horizontal pieces.
    std::vector<double> piece(size_t(W) + size_t(w));
    {
      double B = 0, D = 0;
      int64_t n = 1;
      for (double& p : piece) {
        if (n + kTolerance >= D + gx_) {
          D += gx_;
          p = D - B;
        } else {
          p = n - B;
          ++n;
        }
        B += p;
      }
    }

    // The column walk, once: it is the same for every vertical piece. Steps without width add
    // nothing and are left out.
    steps_.reserve(piece.size());
    {
      int32_t x = 0, k = 0;
      size_t m = 0;
      double F = 0;
      while (k < w && m < piece.size()) {
        bool complete;
        double sx;
        if (x + 1 + kTolerance >= F + gx_ || x >= W - 1) {
          F += gx_;
          sx = F - x;
          complete = true;
        } else {
          sx = 1.0;
          complete = false;
        }
        const double width = piece[m++];
        if (width != 0) {
          const int32_t xm1 = x == 0 ? x : x - 1;
          const int32_t xp1 = x == W - 1 ? x : x + 1;
          const int32_t xp2 = x + 1 >= W - 1 ? xp1 : x + 2;
          steps_.push_back({3 * x, 3 * xm1, 3 * xp1, 3 * xp2, 3 * k, width, sx,
                            CubicWeights(mode_ <= 1 && cubic ? sx : 0)});
        }
        if (complete)
          ++k;
        else
          ++x;
      }
    }

    // For the reduced direction the steps regrouped per destination column: slot i of column k is
    // the column's i-th step. Columns with fewer steps are padded with steps of zero width, which
    // add exactly nothing.
    if (mode_ == 3) {
      std::vector<int32_t> count(static_cast<size_t>(w), 0);
      for (const ColumnStep& st : steps_) slots_ = std::max(slots_, size_t(++count[size_t(st.k3 / 3)]));
      slot_x3_.assign(slots_ * size_t(w), 0);
      slot_width_.assign(slots_ * size_t(w), 0.0);
      std::fill(count.begin(), count.end(), 0);
      for (const ColumnStep& st : steps_) {
        const size_t k = size_t(st.k3 / 3), sl = size_t(count[k]++);
        slot_x3_[sl * size_t(w) + k] = st.x3;
        slot_width_[sl * size_t(w) + k] = st.width;
      }
    }

    acc_.assign(size_t(w) * 3, 0.0);
    acc4_.assign(mode_ == 3 ? size_t(w) * 4 : 0, 0.0);  // reductions: four per column
    finished_.resize(size_t(w) * 4);
  }

  int32_t Done() const { return done_; }

  // Walks the source rows up to the next destination row and writes it to `out` (w × 3 bytes).
  // False when `stop` answered between source rows (nothing is written then).
  bool NextRow(uint8_t* out, const TQvStopCheck& stop) {
    for (;;) {
      bool complete;
      double height, sy;
      if (j_ + 1 + kTolerance >= E_ + gy_ || j_ >= H_ - 1) {
        E_ += gy_;
        height = E_ - Y_;
        sy = E_ - j_;
        complete = true;
      } else {
        height = j_ + 1 - Y_;
        sy = 1.0;
        complete = false;
      }
      Y_ += height;
      if (height != 0) Accumulate(height, sy);

      if (complete) {
        if (mode_ == 3) {
          for (size_t k = 0; k < size_t(w_); ++k)
            for (size_t c = 0; c < 3; ++c) acc_[3 * k + c] = acc4_[4 * k + c];
          std::fill(acc4_.begin(), acc4_.end(), 0.0);
        }
        FinishRow(acc_.data(), acc_.size(), gx_ * gy_, finished_.data());
        for (size_t i = 0; i < acc_.size(); ++i) out[i] = uint8_t(finished_[i]);
        ++done_;
        return true;
      }
      ++j_;
      // A strong reduction reads many source rows for one output row: look between them too.
      if ((j_ & 31) == 0 && stop.Stop()) return false;
    }
  }

 private:
  // Per-row values along the columns for mode 0: the truncated cubic sample (bicubic) or the
  // linear blend (bilinear) of each step, three channels.
  const double* Derived(int slot) {
    std::vector<double>& d = rows_.Derived(slot);
    if (!rows_.DerivedOk(slot)) {
      const size_t nsteps = steps_.size();
      d.resize(nsteps * 3);
      const uint8_t* r = rows_.Data(slot);
      for (size_t m = 0; m < nsteps; ++m) {
        const ColumnStep& s = steps_[m];
        for (int c = 0; c < 3; ++c) {
          if (cubic_)
            d[m * 3 + c] = double(int32_t(s.cw.Apply(r[s.xm1_3 + c], r[s.x3 + c], r[s.xp1_3 + c], r[s.xp2_3 + c])));
          else
            d[m * 3 + c] = (1 - s.sx) * r[s.x3 + c] + s.sx * r[s.xp1_3 + c];
        }
      }
      rows_.DerivedOk(slot) = true;
    }
    return d.data();
  }

  // The pieces of source row j_ of this height.
  void Accumulate(double height, double sy) {
    const int32_t j = j_, H = H_, w = w_;
    const bool cubic = cubic_;
    const int32_t ra = j - 1 >= 0 ? j - 1 : j;
    const int32_t rc = j + 1 < H ? j + 1 : j;
    const int32_t rd = j + 2 < H ? j + 2 : rc;
    double* a = acc_.data();
    if (mode_ == 3) {
      const uint8_t* r = rows_.Data(rows_.Slot(j));
#ifdef QV_AREA_AVX2
      if (AreaUseWideVectors && HasAvx2())
        AccumulateReducedRowAvx2(r, slot_x3_.data(), slot_width_.data(), slots_, w, height, acc4_.data());
      else
#endif
        AccumulateReducedRow(r, slot_x3_.data(), slot_width_.data(), slots_, w, height, acc4_.data());
    } else if (mode_ == 1) {
      const uint8_t* r = rows_.Data(rows_.Slot(j));
      for (const ColumnStep& s : steps_) {
        const double area = s.width * height;
        double* q = a + s.k3;
        for (int c = 0; c < 3; ++c) {
          const double v = cubic ? s.cw.Apply(r[s.xm1_3 + c], r[s.x3 + c], r[s.xp1_3 + c], r[s.xp2_3 + c])
                                 : (1 - s.sx) * r[s.x3 + c] + s.sx * r[s.xp1_3 + c];
          q[c] += area * v;
        }
      }
    } else if (mode_ == 2) {
      const CubicWeights vw(sy);
      const uint8_t* r0 = rows_.Data(rows_.Slot(ra));
      const uint8_t* r1 = rows_.Data(rows_.Slot(j));
      const uint8_t* r2 = rows_.Data(rows_.Slot(rc));
      const uint8_t* r3 = rows_.Data(rows_.Slot(rd));
      for (const ColumnStep& s : steps_) {
        const double area = s.width * height;
        double* q = a + s.k3;
        for (int c = 0; c < 3; ++c) {
          const int32_t o = s.x3 + c;
          const double v = cubic ? vw.Apply(r0[o], r1[o], r2[o], r3[o]) : (1 - sy) * r1[o] + sy * r2[o];
          q[c] += area * v;
        }
      }
    } else {
      const CubicWeights vw(sy);
      const int s0 = rows_.Slot(ra), s1 = rows_.Slot(j), s2 = rows_.Slot(rc), s3 = rows_.Slot(rd);
      const double* d0 = Derived(s0);
      const double* d1 = Derived(s1);
      const double* d2 = Derived(s2);
      const double* d3 = Derived(s3);
      for (size_t m = 0; m < steps_.size(); ++m) {
        const ColumnStep& s = steps_[m];
        const double area = s.width * height;
        double* q = a + s.k3;
        const size_t o = m * 3;
        for (int c = 0; c < 3; ++c) {
          const double v = cubic ? vw.Apply(d0[o + c], d1[o + c], d2[o + c], d3[o + c])
                                 : (1 - sy) * d1[o + c] + sy * d2[o + c];
          q[c] += area * v;
        }
      }
    }
  }

  RowSet& rows_;
  const int32_t W_, H_, w_, h_;
  const bool cubic_;
  const double gx_, gy_;
  int mode_ = 3;
  std::vector<ColumnStep> steps_;
  size_t slots_ = 0;
  std::vector<int32_t> slot_x3_;
  std::vector<double> slot_width_;
  std::vector<double> acc_, acc4_;
  std::vector<int32_t> finished_;
  int32_t j_ = 0, done_ = 0;
  double Y_ = 0, E_ = 0;
};

}  // namespace

bool AreaUseWideVectors = true;

void AreaResample(TQvBitmap& src, TQvBitmap& dst, bool cubic, const TQvProgressEvent& progress,
                  void* sender, const TQvStopCheck& stop) {
  const int32_t W = src.Width(), H = src.Height(), w = dst.Width(), h = dst.Height();
  if (W <= 0 || H <= 0 || w <= 0 || h <= 0) return;
  const uint8_t saved_src = src.RowAccess, saved_dst = dst.RowAccess;
  src.RowAccess = kAccessRead;
  dst.RowAccess = kAccessWrite;
  RowSet rows(src, size_t(W) * 3);
  AreaEngine engine(rows, W, H, w, h, cubic);
  while (engine.Done() < h) {
    if (!engine.NextRow(dst.RowPointer(engine.Done()), stop)) break;
    ReportProgress(progress, sender, double(engine.Done()) / h * 100);
    if (stop.Stop()) break;
  }
  src.RowAccess = saved_src;
  dst.RowAccess = saved_dst;
}

}  // namespace qv::resample_detail

namespace qv {

struct TResampledRows::State {
  resample_detail::RowSet rows;
  resample_detail::AreaEngine engine;
  State(TRowSource& source, int32_t w, int32_t h, bool cubic)
      : rows(source, size_t(source.Width()) * 3), engine(rows, source.Width(), source.Height(), w, h, cubic) {}
};

TResampledRows::TResampledRows(TRowSource& source, int32_t width, int32_t height, bool cubic, TQvStopCheck stop)
    : source_(source), width_(width), height_(height), stop_(stop) {
  if (source.Failed() || source.Width() <= 0 || source.Height() <= 0 || width <= 0 || height <= 0) {
    failed_ = true;
    return;
  }
  state_ = std::make_unique<State>(source, width, height, cubic);
  row_.assign(size_t(width) * 3, 0);
}

TResampledRows::~TResampledRows() = default;

const uint8_t* TResampledRows::NextRow() {
  if (failed_ || state_->engine.Done() >= height_) return nullptr;
  if (stop_.Stop() || !state_->engine.NextRow(row_.data(), stop_) || state_->rows.Failed() || source_.Failed()) {
    failed_ = true;
    return nullptr;
  }
  return row_.data();
}

}  // namespace qv
