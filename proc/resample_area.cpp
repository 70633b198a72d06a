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
// sample along the enlarged horizontal direction in every buffered row.
class RowSet {
 public:
  RowSet(TQvBitmap& src, size_t bytes)
      : src_(src), bytes_(bytes), in_memory_(src.Location() != qvTempFile && size_t(src.RowLen()) >= bytes) {}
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
      ptr_[victim] = src_.RowPointer(r);
      return victim;
    }
    if (data_[victim].size() != bytes_ + 3) data_[victim].assign(bytes_ + 3, 0);
    std::memcpy(data_[victim].data(), src_.RowPointer(r), bytes_);
    ptr_[victim] = data_[victim].data();
    return victim;
  }
  const uint8_t* Data(int slot) const { return ptr_[slot]; }
  std::vector<double>& Derived(int slot) { return derived_[slot]; }
  bool& DerivedOk(int slot) { return derived_ok_[slot]; }

 private:
  static constexpr int kSlots = 5;
  TQvBitmap& src_;
  size_t bytes_;
  int32_t row_[kSlots] = {-1, -1, -1, -1, -1};
  bool in_memory_;
  std::vector<uint8_t> data_[kSlots];
  const uint8_t* ptr_[kSlots] = {};
  std::vector<double> derived_[kSlots];
  bool derived_ok_[kSlots] = {};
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

}  // namespace

bool AreaUseWideVectors = true;

void AreaResample(TQvBitmap& src, TQvBitmap& dst, bool cubic, const TQvProgressEvent& progress,
                  void* sender, const TQvStopCheck& stop) {
  const int32_t W = src.Width(), H = src.Height(), w = dst.Width(), h = dst.Height();
  if (W <= 0 || H <= 0 || w <= 0 || h <= 0) return;
  const uint8_t saved_src = src.RowAccess, saved_dst = dst.RowAccess;
  src.RowAccess = kAccessRead;
  dst.RowAccess = kAccessWrite;

  const double gx = double(W) / w, gy = double(H) / h;
  const int mode = gx < 1 ? (gy < 1 ? 0 : 1) : (gy < 1 ? 2 : 3);

  // Horizontal pieces.
  std::vector<double> piece(size_t(W) + size_t(w));
  {
    double B = 0, D = 0;
    int64_t n = 1;
    for (double& p : piece) {
      if (n + kTolerance >= D + gx) {
        D += gx;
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
  std::vector<ColumnStep> steps;
  steps.reserve(piece.size());
  {
    int32_t x = 0, k = 0;
    size_t m = 0;
    double F = 0;
    while (k < w && m < piece.size()) {
      bool complete;
      double sx;
      if (x + 1 + kTolerance >= F + gx || x >= W - 1) {
        F += gx;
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
        steps.push_back({3 * x, 3 * xm1, 3 * xp1, 3 * xp2, 3 * k, width, sx,
                         CubicWeights(mode <= 1 && cubic ? sx : 0)});
      }
      if (complete)
        ++k;
      else
        ++x;
    }
  }
  const size_t nsteps = steps.size();

  // For the reduced direction the steps regrouped per destination column: slot i of column k is
  // the column's i-th step. Columns with fewer steps are padded with steps of zero width, which
  // add exactly nothing.
  size_t slots = 0;
  std::vector<int32_t> slot_x3;
  std::vector<double> slot_width;
  if (mode == 3) {
    std::vector<int32_t> count(static_cast<size_t>(w), 0);
    for (const ColumnStep& st : steps) slots = std::max(slots, size_t(++count[size_t(st.k3 / 3)]));
    slot_x3.assign(slots * size_t(w), 0);
    slot_width.assign(slots * size_t(w), 0.0);
    std::fill(count.begin(), count.end(), 0);
    for (const ColumnStep& st : steps) {
      const size_t k = size_t(st.k3 / 3), sl = size_t(count[k]++);
      slot_x3[sl * size_t(w) + k] = st.x3;
      slot_width[sl * size_t(w) + k] = st.width;
    }
  }

  RowSet rows(src, size_t(W) * 3);
  // Per-row values along the columns for mode 0: the truncated cubic sample (bicubic) or the
  // linear blend (bilinear) of each step, three channels.
  auto derived = [&](int slot) -> const double* {
    std::vector<double>& d = rows.Derived(slot);
    if (!rows.DerivedOk(slot)) {
      d.resize(nsteps * 3);
      const uint8_t* r = rows.Data(slot);
      for (size_t m = 0; m < nsteps; ++m) {
        const ColumnStep& s = steps[m];
        for (int c = 0; c < 3; ++c) {
          if (cubic)
            d[m * 3 + c] = double(int32_t(s.cw.Apply(r[s.xm1_3 + c], r[s.x3 + c], r[s.xp1_3 + c], r[s.xp2_3 + c])));
          else
            d[m * 3 + c] = (1 - s.sx) * r[s.x3 + c] + s.sx * r[s.xp1_3 + c];
        }
      }
      rows.DerivedOk(slot) = true;
    }
    return d.data();
  };

  std::vector<double> acc(size_t(w) * 3, 0.0);
  std::vector<double> acc4(mode == 3 ? size_t(w) * 4 : 0, 0.0);  // reductions: four per column
  std::vector<int32_t> finished(size_t(w) * 4);
  const double divisor = gx * gy;

  int32_t j = 0, done = 0;
  double Y = 0, E = 0;
  while (done < h) {
    bool complete;
    double height, sy;
    if (j + 1 + kTolerance >= E + gy || j >= H - 1) {
      E += gy;
      height = E - Y;
      sy = E - j;
      complete = true;
    } else {
      height = j + 1 - Y;
      sy = 1.0;
      complete = false;
    }
    Y += height;

    if (height != 0) {
      const int32_t ra = j - 1 >= 0 ? j - 1 : j;
      const int32_t rc = j + 1 < H ? j + 1 : j;
      const int32_t rd = j + 2 < H ? j + 2 : rc;
      double* a = acc.data();
      if (mode == 3) {
        const uint8_t* r = rows.Data(rows.Slot(j));
#ifdef QV_AREA_AVX2
        if (AreaUseWideVectors && HasAvx2())
          AccumulateReducedRowAvx2(r, slot_x3.data(), slot_width.data(), slots, w, height, acc4.data());
        else
#endif
          AccumulateReducedRow(r, slot_x3.data(), slot_width.data(), slots, w, height, acc4.data());
      } else if (mode == 1) {
        const uint8_t* r = rows.Data(rows.Slot(j));
        for (size_t m = 0; m < nsteps; ++m) {
          const ColumnStep& s = steps[m];
          const double area = s.width * height;
          double* q = a + s.k3;
          for (int c = 0; c < 3; ++c) {
            const double v = cubic ? s.cw.Apply(r[s.xm1_3 + c], r[s.x3 + c], r[s.xp1_3 + c], r[s.xp2_3 + c])
                                   : (1 - s.sx) * r[s.x3 + c] + s.sx * r[s.xp1_3 + c];
            q[c] += area * v;
          }
        }
      } else if (mode == 2) {
        const CubicWeights vw(sy);
        const uint8_t* r0 = rows.Data(rows.Slot(ra));
        const uint8_t* r1 = rows.Data(rows.Slot(j));
        const uint8_t* r2 = rows.Data(rows.Slot(rc));
        const uint8_t* r3 = rows.Data(rows.Slot(rd));
        for (size_t m = 0; m < nsteps; ++m) {
          const ColumnStep& s = steps[m];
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
        const int s0 = rows.Slot(ra), s1 = rows.Slot(j), s2 = rows.Slot(rc), s3 = rows.Slot(rd);
        const double* d0 = derived(s0);
        const double* d1 = derived(s1);
        const double* d2 = derived(s2);
        const double* d3 = derived(s3);
        for (size_t m = 0; m < nsteps; ++m) {
          const ColumnStep& s = steps[m];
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

    if (complete) {
      uint8_t* out = dst.RowPointer(done);
      if (mode == 3) {
        for (size_t k = 0; k < size_t(w); ++k)
          for (size_t c = 0; c < 3; ++c) acc[3 * k + c] = acc4[4 * k + c];
        std::fill(acc4.begin(), acc4.end(), 0.0);
      }
      FinishRow(acc.data(), acc.size(), divisor, finished.data());
      for (size_t i = 0; i < acc.size(); ++i) out[i] = uint8_t(finished[i]);
      ++done;
      ReportProgress(progress, sender, double(done) / h * 100);
      if (stop.Stop()) break;
    } else {
      ++j;
      // A strong reduction reads many source rows for one output row: look between them too.
      if ((j & 31) == 0 && stop.Stop()) break;
    }
  }
  src.RowAccess = saved_src;
  dst.RowAccess = saved_dst;
}

}  // namespace qv::resample_detail
