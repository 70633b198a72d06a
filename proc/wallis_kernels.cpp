// The forms of the Wallis pixel work. The vector forms compute every candidate of a choice and
// pick with a mask where the scalar form branches; the candidates they compute but do not pick
// (the colour path of a grey pixel) are kept free of divisions by zero by giving them a divisor
// of 1. Halving is exact, so a multiplication by 0.5 stands for the division by 2.
#include "proc/wallis_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "proc/vector_clones.h"

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
// The vector forms and the processor detection are built only for GCC or Clang on x86-64; on any
// other build both availability flags are false and ProcessRun always takes the scalar form.
#define QV_WALLIS_X86 1
// GCC 12 warns inside its own AVX-512 headers (their placeholder "undefined" vectors) once the
// intrinsics are inlined here.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

namespace qv::wallis_detail {

namespace {

// c / 255 for every byte, the same doubles the division gives.
struct Inverse255 {
  // Indexed by a byte value, so a channel costs a lookup instead of a division, and the scalar
  // form, the AVX2 lane loads and the AVX-512 gathers all read the same doubles.
  double v[256];
  Inverse255() {
    for (int i = 0; i < 256; ++i) v[i] = i / 255.0;
  }
};
// Filled once during static initialisation; Recolour4 and Channel8 read it through kByte.v.
const Inverse255 kByte;

// ---------------------------------------------------------------- scalar form

inline double NewLightness(double s1, double s2, double v, const Params& p) {
  // Each (max + min) divided by 510 is that pixel's HSL lightness (max + min) / 2 / 255, so m is
  // the window's sum of lightnesses divided by K.
  const double m = (s1 / 510.0) / p.K;
  // 260100 is 510², so s2 / 260100 / K is the sum of squared lightnesses over K; taking m² away
  // gives the form of a variance, to which 1 is added before the root.
  double s = std::sqrt((s2 / 260100.0) / p.K - m * m + 1);
  // A comparison rather than std::min, matching the vector form's Pick on an ordered greater-than,
  // so both treat every value, NaN included, alike.
  s = s > p.Smax ? p.Smax : s;
  // The 0.00001 keeps the divisor from being zero when A·s + Sd is 0.
  const double ratio = p.ratio_num / (p.A * s + p.Sd + 0.00001);
  // The operations and their order are the ones NewLightness4 and NewLightness8 repeat, which is
  // what lets every form give the same bits.
  double v2 = (v - m) * ratio + p.one_minus_wm * m + p.wm_md;
  v2 = v2 < 0 ? 0 : v2;
  v2 = v2 > 1 ? 1 : v2;
  return v2;
}

// Only hue and saturation: the lightness is always replaced by the computed v2, so it is not kept.
struct Hsl {
  double hue, sat;
};

inline Hsl HueSat(double r, double g, double b) {
  const double mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
  const double lig = (mx + mn) / 2;
  // Equal channels return before d, which would be zero, divides anything.
  if (mx == mn) return {0, 0};
  const double d = mx - mn;
  // Example: r = 1, g = 0.5, b = 0 gives mx = 1, mn = 0, lig = 0.5, so sat = 1 / (2 − 1 − 0) = 1.
  const double sat = lig >= 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
  double hue;
  // Red is tested first, so a tie between red and another channel at the maximum takes the red
  // formula; the vector forms keep this priority. For r = 1, g = 0.5, b = 0 the hue here is 0.5,
  // then 0.5 / 6 ≈ 0.083.
  if (mx == r)
    hue = (g - b) / d;
  else if (mx == g)
    hue = (b - r) / d + 2;
  else
    hue = (r - g) / d + 4;
  hue = hue / 6;
  // Only the red sector can go negative (g < b); adding 1 brings hue into [0, 1).
  if (hue < 0) hue += 1;
  return {hue, sat};
}

// Returns one channel of the HSL to RGB conversion: rising from p to q over the first sixth of t,
// q until one half, falling back to p by two thirds, p after. Example p = 0, q = 1, t ≈ 0.083: 6t
// = 0.5 < 1 gives 0.5.
inline double HueToChannel(double p, double q, double t) {
  // Callers pass hue ± 1/3 with hue in [0, 1], so a single wrap is enough.
  if (t < 0)
    t += 1;
  else if (t > 1)
    t -= 1;
  if (6 * t < 1) return p + (q - p) * 6 * t;
  if (2 * t < 1) return q;
  if (3 * t < 2) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}

// nearbyint rounds in the current rounding mode, the same mode ToByte4 and ToByte8 round in, so
// halfway values land on the same byte.
inline uint8_t ToByte(double v) {
  const double r = std::nearbyint(v * 255);
  return uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
}

inline void HslToBgr(Hsl hs, double lig, uint8_t* out) {
  double hue = hs.hue;
  if (hue < 0)
    hue += 1;
  else if (hue > 1)
    hue -= 1;
  // The clamps also apply here; hue from HueSat already lies in [0, 1).
  const double sat = std::clamp(hs.sat, 0.0, 1.0);
  lig = std::clamp(lig, 0.0, 1.0);
  if (sat == 0) {
    out[0] = out[1] = out[2] = ToByte(lig);
    return;
  }
  // Example lig = 0.5, sat = 1: q = 0.5 · 2 = 1 and p = 0, so the hue 0.083 above gives red 1,
  // green 0.5, blue 0, the pixel it came from.
  const double q = lig <= 0.5 ? lig * (1 + sat) : lig + sat - lig * sat;
  const double p = 2 * lig - q;
  // The output is blue, green, red, so red (index 2) takes hue + 1/3 and blue (index 0) hue − 1/3.
  out[2] = ToByte(HueToChannel(p, q, hue + 1.0 / 3));
  out[1] = ToByte(HueToChannel(p, q, hue));
  out[0] = ToByte(HueToChannel(p, q, hue - 1.0 / 3));
}

// Each pixel's three bytes are read before its three output bytes are written, so out may be px.
void ProcessRunScalar(const Run& run, const Params& p, bool two_tone, uint8_t* out) {
  for (size_t i = 0; i < run.n; ++i) {
    const double v2 = NewLightness(run.s1[i], run.s2[i], run.light[i], p);
    const uint8_t* px = run.px + i * 3;
    uint8_t* o = out + i * 3;
    // v2 of exactly 0.5 gives black, as the vector forms' greater-than test does.
    if (two_tone) {
      std::memset(o, v2 > 0.5 ? 255 : 0, 3);
    } else if (px[0] == px[1] && px[1] == px[2]) {
      o[0] = o[1] = o[2] = ToByte(v2);  // no saturation: the lightness is the colour
    } else {
      // The stored order is blue, green, red, so the bytes are passed reversed to give HueSat red,
      // green, blue.
      HslToBgr(HueSat(kByte.v[px[2]], kByte.v[px[1]], kByte.v[px[0]]), v2, o);
    }
  }
}

// ---------------------------------------------------------------- AVX2 form

#ifdef QV_WALLIS_X86

#define QV_AVX2 __attribute__((target("avx2"), always_inline)) inline

// a if the mask lane is clear, b where it is set.
QV_AVX2 __m256d Pick(__m256d a, __m256d b, __m256d mask) { return _mm256_blendv_pd(a, b, mask); }
// Ordered comparisons are false when either operand is NaN, as C++'s < and > are, so the picks
// follow the scalar branches.
QV_AVX2 __m256d Lt(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
QV_AVX2 __m256d Gt(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
QV_AVX2 __m256d Eq(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
QV_AVX2 __m256d C(double v) { return _mm256_set1_pd(v); }
QV_AVX2 __m256d Add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
QV_AVX2 __m256d Sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
QV_AVX2 __m256d Mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
QV_AVX2 __m256d Div(__m256d a, __m256d b) { return _mm256_div_pd(a, b); }

// Loads four doubles from each array unaligned, so four values must be readable at each pointer;
// the tail in ProcessRunAvx2 pads short runs for this.
QV_AVX2 __m256d NewLightness4(const double* s1, const double* s2, const double* v, const Params& p) {
  const __m256d K = C(p.K);
  const __m256d m = Div(Div(_mm256_loadu_pd(s1), C(510.0)), K);
  __m256d s = _mm256_sqrt_pd(Add(Sub(Div(Div(_mm256_loadu_pd(s2), C(260100.0)), K), Mul(m, m)), C(1)));
  s = Pick(s, C(p.Smax), Gt(s, C(p.Smax)));
  const __m256d ratio = Div(C(p.ratio_num), Add(Add(Mul(C(p.A), s), C(p.Sd)), C(0.00001)));
  __m256d v2 = Add(Add(Mul(Sub(_mm256_loadu_pd(v), m), ratio), Mul(C(p.one_minus_wm), m)), C(p.wm_md));
  v2 = Pick(v2, C(0), Lt(v2, C(0)));
  v2 = Pick(v2, C(1), Gt(v2, C(1)));
  return v2;
}

// std::clamp(v, 0, 1): v < 0 gives 0, 1 < v gives 1, anything else v itself.
QV_AVX2 __m256d Clamp01(__m256d v) { return Pick(Pick(v, C(1), Lt(C(1), v)), C(0), Lt(v, C(0))); }

// All three candidates are computed and the picks applied from the last scalar case to the first,
// so the earlier tests, applied later, win as the if-chain's order does. q_p6 is ((q − p)·6), the
// first two factors of the scalar's left-to-right (q − p) * 6 * t, so hoisting it keeps the bits.
QV_AVX2 __m256d HueToChannel4(__m256d p, __m256d q, __m256d q_p6, __m256d t) {
  // The two wraps exclude each other, so nesting them equals the scalar if/else.
  t = Pick(Pick(t, Sub(t, C(1)), Gt(t, C(1))), Add(t, C(1)), Lt(t, C(0)));
  const __m256d rising = Add(p, Mul(q_p6, t));  // p + (q − p)·6·t
  const __m256d falling = Add(p, Mul(Mul(Sub(q, p), Sub(C(2.0 / 3), t)), C(6)));
  __m256d c = Pick(p, falling, Lt(Mul(C(3), t), C(2)));
  c = Pick(c, q, Lt(Mul(C(2), t), C(1)));
  return Pick(c, rising, Lt(Mul(C(6), t), C(1)));
}

QV_AVX2 __m128i ToByte4(__m256d v) {
  // Rounds in the current mode as nearbyint does; after the clamp the truncating conversion is
  // exact, as the values are already whole numbers in 0..255.
  __m256d r = _mm256_round_pd(Mul(v, C(255)), _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC);
  r = Pick(Pick(r, C(255), Gt(r, C(255))), C(0), Lt(r, C(0)));
  return _mm256_cvttpd_epi32(r);
}

// Four pixels: reads all twelve bytes at px before writing twelve at out.
QV_AVX2 void Recolour4(const uint8_t* px, __m256d v2, uint8_t* out) {
  const double* T = kByte.v;
  // _mm256_set_pd takes the highest lane first, so lane j holds pixel j, whose bytes sit at 3j, 3j
  // + 1, 3j + 2.
  const __m256d b = _mm256_set_pd(T[px[9]], T[px[6]], T[px[3]], T[px[0]]);
  const __m256d g = _mm256_set_pd(T[px[10]], T[px[7]], T[px[4]], T[px[1]]);
  const __m256d r = _mm256_set_pd(T[px[11]], T[px[8]], T[px[5]], T[px[2]]);
  // HueSat
  const __m256d mx = _mm256_max_pd(r, _mm256_max_pd(g, b)), mn = _mm256_min_pd(r, _mm256_min_pd(g, b));
  const __m256d lig = Mul(Add(mx, mn), C(0.5));
  const __m256d grey = Eq(mx, mn);
  // Grey lanes get d = 1 so the division of num by d below stays finite; their results are
  // replaced by the grey picks.
  const __m256d d = Pick(Sub(mx, mn), C(1), grey);
  // (2 − mx) − mn is the grouping the scalar's 2 - mx - mn evaluates.
  __m256d den = Pick(Add(mx, mn), Sub(Sub(C(2), mx), mn), _mm256_cmp_pd(lig, C(0.5), _CMP_GE_OQ));
  // A black pixel has mx + mn = 0, so grey lanes get a divisor of 1 here as well.
  den = Pick(den, C(1), grey);
  __m256d sat = Pick(Div(d, den), C(0), grey);
  const __m256d is_r = Eq(mx, r), is_g = Eq(mx, g);
  // is_r is picked last, so when red ties with green at the maximum the red numerator wins, as in
  // HueSat.
  const __m256d num = Pick(Pick(Sub(r, g), Sub(b, r), is_g), Sub(g, b), is_r);
  const __m256d x = Div(num, d);
  __m256d hue = Pick(Add(x, Pick(C(4), C(2), is_g)), x, is_r);
  hue = Div(hue, C(6));
  // Grey lanes take hue 0 and, above, sat 0, the {0, 0} HueSat returns.
  hue = Pick(hue, C(0), grey);
  hue = Pick(hue, Add(hue, C(1)), Lt(hue, C(0)));
  // HslToBgr
  hue = Pick(Pick(hue, Sub(hue, C(1)), Gt(hue, C(1))), Add(hue, C(1)), Lt(hue, C(0)));
  sat = Clamp01(sat);
  const __m256d lg = Clamp01(v2);
  const __m256d flat = Eq(sat, C(0));
  // lg·(1 + sat) is taken when lg ≤ 0.5 and lg + sat − lg·sat otherwise, with the scalar's
  // grouping.
  const __m256d q = Pick(Sub(Add(lg, sat), Mul(lg, sat)), Mul(lg, Add(C(1), sat)), _mm256_cmp_pd(lg, C(0.5), _CMP_LE_OQ));
  const __m256d p = Sub(Mul(C(2), lg), q);
  const __m256d q_p6 = Mul(Sub(q, p), C(6));
  // Lanes with sat = 0 take the lightness itself, the scalar's grey branch.
  const __m256d cr = Pick(HueToChannel4(p, q, q_p6, Add(hue, C(1.0 / 3))), lg, flat);
  const __m256d cg = Pick(HueToChannel4(p, q, q_p6, hue), lg, flat);
  const __m256d cb = Pick(HueToChannel4(p, q, q_p6, Sub(hue, C(1.0 / 3))), lg, flat);
  // Lanes of blue | green << 8 | red << 16, then the fourth byte of each lane squeezed out.
  const __m128i bgr = _mm_or_si128(ToByte4(cb), _mm_or_si128(_mm_slli_epi32(ToByte4(cg), 8), _mm_slli_epi32(ToByte4(cr), 16)));
  // Every lane's fourth byte is zero because each value is at most 255; the -1 entries zero the
  // top four bytes. Lane 1's bytes 4, 5, 6 move to 3, 4, 5.
  const __m128i packed = _mm_shuffle_epi8(bgr, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
  // Eight bytes here and four below write exactly twelve, never past the fourth pixel.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
  const uint32_t last = uint32_t(_mm_extract_epi32(packed, 2));
  std::memcpy(out + 8, &last, 4);
}

QV_AVX2 void TwoTone4(__m256d v2, uint8_t* out) {
  // Bit j of the movemask is lane j's test result.
  const int on = _mm256_movemask_pd(Gt(v2, C(0.5)));
  for (int j = 0; j < 4; ++j) std::memset(out + 3 * j, (on >> j) & 1 ? 255 : 0, 3);
}

__attribute__((target("avx2"))) void ProcessRunAvx2(const Run& run, const Params& p, bool two_tone, uint8_t* out) {
  size_t i = 0;
  // Whole groups of four pixels; the remainder goes through the padded buffers below, so no load
  // or store reaches past the run's end.
  for (; i + 4 <= run.n; i += 4) {
    const __m256d v2 = NewLightness4(run.s1 + i, run.s2 + i, run.light + i, p);
    if (two_tone)
      TwoTone4(v2, out + i * 3);
    else
      Recolour4(run.px + i * 3, v2, out + i * 3);
  }
  if (i < run.n) {
    // The last one to three pixels, padded with black pixels of empty windows.
    const size_t k = run.n - i;
    double s1[4] = {}, s2[4] = {}, light[4] = {};
    // Padded lanes are computed into o but only the k real pixels are copied out.
    uint8_t px[12] = {}, o[12];
    std::memcpy(s1, run.s1 + i, k * sizeof(double));
    std::memcpy(s2, run.s2 + i, k * sizeof(double));
    std::memcpy(light, run.light + i, k * sizeof(double));
    std::memcpy(px, run.px + i * 3, k * 3);
    const __m256d v2 = NewLightness4(s1, s2, light, p);
    if (two_tone)
      TwoTone4(v2, o);
    else
      Recolour4(px, v2, o);
    std::memcpy(out + i * 3, o, k * 3);
  }
}

// ---------------------------------------------------------------- AVX-512 form
// The AVX2 form eight pixels wide, with mask registers for the choices.

#define QV_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq"), always_inline)) inline

using M8 = __mmask8;
// Takes b where the mask bit is set, the role the AVX2 Pick has with a lane mask.
QV_AVX512 __m512d Pick(__m512d a, __m512d b, M8 m) { return _mm512_mask_blend_pd(m, a, b); }
QV_AVX512 M8 Lt(__m512d a, __m512d b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
QV_AVX512 M8 Gt(__m512d a, __m512d b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
QV_AVX512 M8 Eq(__m512d a, __m512d b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
QV_AVX512 __m512d C8(double v) { return _mm512_set1_pd(v); }
QV_AVX512 __m512d Add(__m512d a, __m512d b) { return _mm512_add_pd(a, b); }
QV_AVX512 __m512d Sub(__m512d a, __m512d b) { return _mm512_sub_pd(a, b); }
QV_AVX512 __m512d Mul(__m512d a, __m512d b) { return _mm512_mul_pd(a, b); }
QV_AVX512 __m512d Div(__m512d a, __m512d b) { return _mm512_div_pd(a, b); }

QV_AVX512 __m512d NewLightness8(const double* s1, const double* s2, const double* v, const Params& p) {
  const __m512d K = C8(p.K);
  const __m512d m = Div(Div(_mm512_loadu_pd(s1), C8(510.0)), K);
  __m512d s = _mm512_sqrt_pd(Add(Sub(Div(Div(_mm512_loadu_pd(s2), C8(260100.0)), K), Mul(m, m)), C8(1)));
  s = Pick(s, C8(p.Smax), Gt(s, C8(p.Smax)));
  const __m512d ratio = Div(C8(p.ratio_num), Add(Add(Mul(C8(p.A), s), C8(p.Sd)), C8(0.00001)));
  __m512d v2 = Add(Add(Mul(Sub(_mm512_loadu_pd(v), m), ratio), Mul(C8(p.one_minus_wm), m)), C8(p.wm_md));
  v2 = Pick(v2, C8(0), Lt(v2, C8(0)));
  v2 = Pick(v2, C8(1), Gt(v2, C8(1)));
  return v2;
}

QV_AVX512 __m512d Clamp01(__m512d v) { return Pick(Pick(v, C8(1), Lt(C8(1), v)), C8(0), Lt(v, C8(0))); }

QV_AVX512 __m512d HueToChannel8(__m512d p, __m512d q, __m512d q_p6, __m512d t) {
  t = Pick(Pick(t, Sub(t, C8(1)), Gt(t, C8(1))), Add(t, C8(1)), Lt(t, C8(0)));
  const __m512d rising = Add(p, Mul(q_p6, t));  // p + (q − p)·6·t
  const __m512d falling = Add(p, Mul(Mul(Sub(q, p), Sub(C8(2.0 / 3), t)), C8(6)));
  __m512d c = Pick(p, falling, Lt(Mul(C8(3), t), C8(2)));
  c = Pick(c, q, Lt(Mul(C8(2), t), C8(1)));
  return Pick(c, rising, Lt(Mul(C8(6), t), C8(1)));
}

QV_AVX512 __m256i ToByte8(__m512d v) {
  // With no scale in the immediate this rounds to whole numbers in the current mode, like
  // _mm256_round_pd.
  __m512d r = _mm512_roundscale_pd(Mul(v, C8(255)), _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC);
  r = Pick(Pick(r, C8(255), Gt(r, C8(255))), C8(0), Lt(r, C8(0)));
  return _mm512_cvttpd_epi32(r);
}

// The bytes of one channel of eight pixels (offset 0 blue, 1 green, 2 red) as c / 255.
QV_AVX512 __m512d Channel8(__m128i lo, __m128i hi, int offset) {
  // Index bytes 0, 3, 6, 9 plus the offset pick the channel of four pixels, one per 32-bit lane;
  // the -1 bytes keep their high bit, so the shuffle zeroes them. Offset 2 gives bytes 2, 5, 8,
  // 11, the reds.
  const __m128i pick = _mm_add_epi8(_mm_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1),
                                    _mm_setr_epi8(char(offset), 0, 0, 0, char(offset), 0, 0, 0, char(offset), 0, 0, 0,
                                                  char(offset), 0, 0, 0));
  // The low half holds pixels 0 to 3 from lo, the high half pixels 4 to 7 from hi.
  const __m256i idx = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_shuffle_epi8(lo, pick)), _mm_shuffle_epi8(hi, pick), 1);
  // Scale 8 gathers kByte.v[index], the doubles the scalar lookup reads.
  return _mm512_i32gather_pd(idx, kByte.v, 8);
}

// Twelve bytes as the low three quarters of a vector.
QV_AVX512 __m128i Load12(const uint8_t* p) {
  uint32_t last;
  std::memcpy(&last, p + 8, 4);
  // Reads eight bytes and then four, exactly twelve; the top four bytes of the vector are zero.
  return _mm_insert_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), int(last), 2);
}

// Eight pixels: reads all 24 bytes at px before writing 24 at out.
QV_AVX512 void Recolour8(const uint8_t* px, __m512d v2, uint8_t* out) {
  const __m128i lo = Load12(px), hi = Load12(px + 12);
  const __m512d b = Channel8(lo, hi, 0), g = Channel8(lo, hi, 1), r = Channel8(lo, hi, 2);
  // HueSat
  const __m512d mx = _mm512_max_pd(r, _mm512_max_pd(g, b)), mn = _mm512_min_pd(r, _mm512_min_pd(g, b));
  const __m512d lig = Mul(Add(mx, mn), C8(0.5));
  // Each step is Recolour4's, with mask bits in place of lane masks, in the scalar's operation
  // order.
  const M8 grey = Eq(mx, mn);
  const __m512d d = Pick(Sub(mx, mn), C8(1), grey);
  __m512d den = Pick(Add(mx, mn), Sub(Sub(C8(2), mx), mn), _mm512_cmp_pd_mask(lig, C8(0.5), _CMP_GE_OQ));
  den = Pick(den, C8(1), grey);
  __m512d sat = Pick(Div(d, den), C8(0), grey);
  const M8 is_r = Eq(mx, r), is_g = Eq(mx, g);
  const __m512d num = Pick(Pick(Sub(r, g), Sub(b, r), is_g), Sub(g, b), is_r);
  const __m512d x = Div(num, d);
  __m512d hue = Pick(Add(x, Pick(C8(4), C8(2), is_g)), x, is_r);
  hue = Div(hue, C8(6));
  hue = Pick(hue, C8(0), grey);
  hue = Pick(hue, Add(hue, C8(1)), Lt(hue, C8(0)));
  // HslToBgr
  hue = Pick(Pick(hue, Sub(hue, C8(1)), Gt(hue, C8(1))), Add(hue, C8(1)), Lt(hue, C8(0)));
  sat = Clamp01(sat);
  const __m512d lg = Clamp01(v2);
  const M8 flat = Eq(sat, C8(0));
  const __m512d q =
      Pick(Sub(Add(lg, sat), Mul(lg, sat)), Mul(lg, Add(C8(1), sat)), _mm512_cmp_pd_mask(lg, C8(0.5), _CMP_LE_OQ));
  const __m512d p = Sub(Mul(C8(2), lg), q);
  const __m512d q_p6 = Mul(Sub(q, p), C8(6));
  const __m512d cr = Pick(HueToChannel8(p, q, q_p6, Add(hue, C8(1.0 / 3))), lg, flat);
  const __m512d cg = Pick(HueToChannel8(p, q, q_p6, hue), lg, flat);
  const __m512d cb = Pick(HueToChannel8(p, q, q_p6, Sub(hue, C8(1.0 / 3))), lg, flat);
  // Lanes of blue | green << 8 | red << 16; each half squeezed to twelve bytes, then joined.
  const __m256i bgr = _mm256_or_si256(ToByte8(cb), _mm256_or_si256(_mm256_slli_epi32(ToByte8(cg), 8), _mm256_slli_epi32(ToByte8(cr), 16)));
  // The byte shuffle works within each 128-bit half, so each half packs its four pixels into its
  // low twelve bytes.
  const __m256i halves = _mm256_shuffle_epi8(
      bgr, _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
  // Dwords 0, 1, 2 of the first half and 4, 5, 6 of the second make 24 contiguous bytes; the
  // trailing 7, 7 are not stored.
  const __m256i packed = _mm256_permutevar8x32_epi32(halves, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
  // Sixteen bytes here and eight below write exactly 24.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(packed, 1));
}

QV_AVX512 void TwoTone8(__m512d v2, uint8_t* out) {
  const unsigned on = Gt(v2, C8(0.5));
  for (int j = 0; j < 8; ++j) std::memset(out + 3 * j, (on >> j) & 1 ? 255 : 0, 3);
}

__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq"))) void ProcessRunAvx512(const Run& run, const Params& p,
                                                                                   bool two_tone, uint8_t* out) {
  size_t i = 0;
  for (; i + 8 <= run.n; i += 8) {
    const __m512d v2 = NewLightness8(run.s1 + i, run.s2 + i, run.light + i, p);
    if (two_tone)
      TwoTone8(v2, out + i * 3);
    else
      Recolour8(run.px + i * 3, v2, out + i * 3);
  }
  if (i < run.n) {
    // The last one to seven pixels, padded with black pixels of empty windows.
    const size_t k = run.n - i;
    // Same padding as the AVX2 tail, for up to seven pixels.
    double s1[8] = {}, s2[8] = {}, light[8] = {};
    uint8_t px[24] = {}, o[24];
    std::memcpy(s1, run.s1 + i, k * sizeof(double));
    std::memcpy(s2, run.s2 + i, k * sizeof(double));
    std::memcpy(light, run.light + i, k * sizeof(double));
    std::memcpy(px, run.px + i * 3, k * 3);
    const __m512d v2 = NewLightness8(s1, s2, light, p);
    if (two_tone)
      TwoTone8(v2, o);
    else
      Recolour8(px, v2, o);
    std::memcpy(out + i * 3, o, k * 3);
  }
}

// Run during static initialisation, perhaps before the runtime has looked at the processor.
bool Detect(Path path) {
  __builtin_cpu_init();
  if (path == Path::Avx2) return __builtin_cpu_supports("avx2");
  // All four feature sets named in the AVX-512 form's target attribute are required.
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
}
// Evaluated once, at static initialisation.
const bool kHasAvx2 = Detect(Path::Avx2);
const bool kHasAvx512 = Detect(Path::Avx512);

#else

const bool kHasAvx2 = false;
const bool kHasAvx512 = false;

#endif

}  // namespace

// Best and Scalar always give true, since ProcessRun falls back to the scalar form.
bool Available(Path path) {
  switch (path) {
    case Path::Avx512:
      return kHasAvx512;
    case Path::Avx2:
      return kHasAvx2;
    default:
      return true;
  }
}

QV_VECTOR_CLONES
void MaxPlusMin(const uint8_t* px, int32_t w, int32_t* q) {
  for (int32_t x = 0; x < w; ++x) {
    const uint8_t b = px[3 * x], g = px[3 * x + 1], r = px[3 * x + 2];
    // The bytes are promoted to int, so the sum, at most 510, cannot wrap. Blue 10, green 200, red
    // 90 give 200 + 10 = 210.
    q[x] = std::max(b, std::max(g, r)) + std::min(b, std::min(g, r));
  }
}

// The squares fit 32 bits (at most 510²); their difference is widened before it is added.
QV_VECTOR_CLONES
void SlideColumns(const int32_t* in, const int32_t* out, int64_t* col1, int64_t* col2, size_t n) {
  for (size_t X = 0; X < n; ++X) {
    const int32_t i = in[X], o = out[X];
    // Example: entering 300 and leaving 100 add 200 to col1 and 90000 − 10000 = 80000 to col2.
    col1[X] += i - o;
    col2[X] += i * i - o * o;
  }
}

// Best and Avx512 try AVX-512 first; Avx2 asked on an AVX-512 processor skips the first test and
// takes AVX2; Avx512 asked without it falls to the scalar form, not to AVX2.
void ProcessRun(const Run& run, const Params& p, bool two_tone, uint8_t* out, Path path) {
#ifdef QV_WALLIS_X86
  if ((path == Path::Best || path == Path::Avx512) && kHasAvx512) {
    ProcessRunAvx512(run, p, two_tone, out);
    return;
  }
  if ((path == Path::Best || path == Path::Avx2) && kHasAvx2) {
    ProcessRunAvx2(run, p, two_tone, out);
    return;
  }
#endif
  ProcessRunScalar(run, p, two_tone, out);
}

// Writes n + 1 entries to each array. Converting a negative int64 to uint64 is defined modulo 2⁶⁴,
// so wrapping sums still give exact differences.
void PrefixSums(const int64_t* col1, const int64_t* col2, uint64_t* pre1, uint64_t* pre2, size_t n) {
  uint64_t a = 0, b = 0;
  pre1[0] = pre2[0] = 0;
  for (size_t X = 0; X < n; ++X) {
    pre1[X + 1] = a += uint64_t(col1[X]);
    pre2[X + 1] = b += uint64_t(col2[X]);
  }
}

// AVX-512 converts 64-bit integers to doubles in one instruction; AVX2 has no such instruction.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
__attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#endif
void WindowSums(const uint64_t* pre1, const uint64_t* pre2, size_t from, size_t width, double* s1, double* s2,
                size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // The unsigned difference is taken modulo 2⁶⁴ and read back as int64, so a negative window sum
    // comes out negative.
    s1[i] = double(int64_t(pre1[from + i + width] - pre1[from + i]));
    s2[i] = double(int64_t(pre2[from + i + width] - pre2[from + i]));
  }
}

}  // namespace qv::wallis_detail
