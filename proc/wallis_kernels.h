#pragma once
// The per-pixel part of the Wallis filter: the new HSL lightness from the window sums, and the
// pixel recoloured with it. One scalar form and, where the processor has them, a four-pixel AVX2
// and an eight-pixel AVX-512 form, built from the same IEEE operations on the same operands in the
// same order, so that all of them give the same bytes.
#include <cstddef>
#include <cstdint>

namespace qv::wallis_detail {

struct Params {
  double K, Smax, A, Sd, ratio_num, one_minus_wm, wm_md;
};

// n pixels in a row: the window sums s1 (of max + min) and s2 (of its square) as doubles, the
// pixel's own lightness, and its blue, green, red bytes at px. Writes 3·n bytes at out, which may
// be px itself. Two-tone writes 0 or 255 in all three channels.
struct Run {
  const double* s1;
  const double* s2;
  const double* light;
  const uint8_t* px;
  size_t n;
};

// Best is the widest form the processor runs; asking for a form it cannot run gives the scalar one.
enum class Path { Best, Avx512, Avx2, Scalar };

// Whether the processor runs this form itself.
bool Available(Path path);

void ProcessRun(const Run& run, const Params& p, bool two_tone, uint8_t* out, Path path = Path::Best);

// (max + min) of each of the w pixels at px (blue, green, red) into q.
void MaxPlusMin(const uint8_t* px, int32_t w, int32_t* q);

// Moves column sums down one row: adds row `in` and its squares, takes away row `out`.
void SlideColumns(const int32_t* in, const int32_t* out, int64_t* col1, int64_t* col2, size_t n);

// pre[X] = col[0] + … + col[X − 1] for X = 0 .. n, modulo 2⁶⁴: differences of two of them are the
// exact sums of the columns between.
void PrefixSums(const int64_t* col1, const int64_t* col2, uint64_t* pre1, uint64_t* pre2, size_t n);

// Sums of `width` columns starting at columns from, from + 1, … from + n − 1, as doubles.
void WindowSums(const uint64_t* pre1, const uint64_t* pre2, size_t from, size_t width, double* s1, double* s2,
                size_t n);

}  // namespace qv::wallis_detail
