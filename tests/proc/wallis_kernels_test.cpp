// The Wallis pixel work: the vector form against the scalar form, byte for byte. The whole-filter
// tests run only the form this processor picks, so the other one is held to it here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "proc/wallis_kernels.h"

namespace qv::wallis_detail {
namespace {

struct Inputs {
  std::vector<double> s1, s2, light;
  std::vector<uint8_t> px;  // blue, green, red
  void Add(double a, double b, double v, uint8_t B, uint8_t G, uint8_t R) {
    s1.push_back(a);
    s2.push_back(b);
    light.push_back(v);
    px.insert(px.end(), {B, G, R});
  }
  Run AsRun(size_t from, size_t n) const { return {&s1[from], &s2[from], &light[from], &px[from * 3], n}; }
};

// The vector forms this processor runs.
std::vector<Path> VectorPaths() {
  std::vector<Path> paths;
  for (const Path p : {Path::Avx512, Path::Avx2})
    if (Available(p)) paths.push_back(p);
  return paths;
}

// Runs of every length from 1 to 17 and then the rest, so that every way a run can end is met, in
// the scalar and the given form, and also written over the pixels themselves.
void ExpectSameBytes(const Inputs& in, const Params& p, bool two_tone, Path path) {
  const size_t n = in.s1.size();
  std::vector<uint8_t> scalar(n * 3), best(n * 3);
  size_t from = 0;
  for (size_t len = 1; from < n; ++len) {
    const size_t k = len < 18 ? std::min(len, n - from) : n - from;
    const Run run = in.AsRun(from, k);
    ProcessRun(run, p, two_tone, &scalar[from * 3], Path::Scalar);
    ProcessRun(run, p, two_tone, &best[from * 3], path);
    from += k;
  }
  for (size_t i = 0; i < n; ++i)
    ASSERT_TRUE(std::memcmp(&scalar[i * 3], &best[i * 3], 3) == 0)
        << "pixel " << i << " bgr " << int(in.px[i * 3]) << "," << int(in.px[i * 3 + 1]) << "," << int(in.px[i * 3 + 2])
        << " form " << int(path) << " lightness " << in.light[i] << " s1 " << in.s1[i] << " s2 " << in.s2[i] << " two-tone " << two_tone
        << ": scalar " << int(scalar[i * 3]) << "," << int(scalar[i * 3 + 1]) << "," << int(scalar[i * 3 + 2])
        << " vector " << int(best[i * 3]) << "," << int(best[i * 3 + 1]) << "," << int(best[i * 3 + 2]);
  Inputs copy = in;
  std::vector<uint8_t>& inplace = copy.px;
  ProcessRun(copy.AsRun(0, n), p, two_tone, inplace.data(), path);
  EXPECT_EQ(inplace, best);
}

TEST(WallisKernels, VectorFormRecoloursLikeTheScalarForm) {
  if (VectorPaths().empty()) GTEST_SKIP() << "no vector form on this processor";
  // These parameters make the new lightness the pixel's given lightness exactly: an empty window
  // gives mean 0 and spread 1, and the ratio is x / x.
  const double Sd = 1;
  const Params identity{1, 1e300, 0, Sd, (0 * 1.0 + Sd) + 0.00001, 0, 0};
  // Channel values at the ends, around the middle and at thirds, so that greys, primaries, ties of
  // two largest or two smallest channels and hue boundaries all occur.
  const uint8_t values[] = {0, 1, 2, 42, 85, 127, 128, 129, 170, 212, 253, 254, 255};
  const double lightness[] = {0, 1e-300, 1.0 / 510, 0.1, 0.25, 1.0 / 3, 0.5 - 1e-16, 0.5, 0.5 + 1e-16,
                              2.0 / 3, 0.75, 0.9, 509.0 / 510, 1};
  Inputs in;
  for (const double v : lightness)
    for (const uint8_t B : values)
      for (const uint8_t G : values)
        for (const uint8_t R : values) in.Add(0, 0, v, B, G, R);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int i = 0; i < 100000; ++i) in.Add(0, 0, unit(rng), uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
  for (const Path path : VectorPaths()) {
    ExpectSameBytes(in, identity, false, path);
    ExpectSameBytes(in, identity, true, path);
  }
}

TEST(WallisKernels, VectorFormComputesTheLightnessLikeTheScalarForm) {
  if (VectorPaths().empty()) GTEST_SKIP() << "no vector form on this processor";
  std::mt19937 rng(11);
  for (int set = 0; set < 20; ++set) {
    // Parameters as the filter derives them from its integer arguments, windows of 3 × 3 pixels.
    const double Md = int(rng() % 101) / 100.0, Sd = double(rng() % 200) * 3 / 100, A = rng() % 60,
                 Wm = int(rng() % 101) / 100.0, Smax = double(rng() % 120) * 6 / 100;
    const Params p{9, Smax, A, Sd, A * Sd, 1 - Wm, Wm * Md};
    Inputs in;
    for (int i = 0; i < 5000; ++i) {
      int64_t a = 0, b = 0;
      const int spread = int(rng() % 511);
      const int base = int(rng() % (511 - spread));
      for (int k = 0; k < 9; ++k) {
        const int q = base + int(rng() % unsigned(spread + 1));
        a += q;
        b += int64_t(q) * q;
      }
      const uint8_t B = uint8_t(rng()), G = uint8_t(rng()), R = uint8_t(rng());
      const int own = std::max({B, G, R}) + std::min({B, G, R});
      in.Add(double(a), double(b), own / 510.0, B, G, R);
    }
    for (const Path path : VectorPaths()) {
      ExpectSameBytes(in, p, false, path);
      ExpectSameBytes(in, p, true, path);
    }
  }
}

}  // namespace
}  // namespace qv::wallis_detail
