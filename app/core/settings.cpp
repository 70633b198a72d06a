/*
 * Maps list indices to JPEG qualities, preset boxes and resampler requests, reading custom box
 * texts with a strict integer parser. SizeRequestFor compares the photo's and box's aspect ratios
 * to pick the limiting side, raising EQvFloatError on a zero height.
 */
#include "app/core/settings.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "app/core/texts.h"

namespace qv {

std::optional<int32_t> ParseInteger(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  // The sign is consumed before the empty check, so "-" or "  +" alone give nothing.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // The bound is INT32_MAX + 1 so "-2147483648" can be read; stopping early keeps long digit
    // strings from overflowing int64.
    if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  // "2147483648" passes the loop but fails here because it stays positive.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::optional<int32_t> QualityForIndex(int32_t index) {
  static constexpr int32_t kQualities[] = {100, 90, 75, 50, 30};
  // Index −1 (nothing selected) gives nothing.
  if (index < 0 || index > 4) return std::nullopt;
  return kQualities[index];
}

std::optional<TSizeBox> PresetBox(int32_t index) {
  switch (index) {
    case 5: return TSizeBox{1600, 1200};
    case 6: return TSizeBox{1280, 1024};
    case 7: return TSizeBox{1024, 768};
    case 8: return TSizeBox{800, 600};
    case 9: return TSizeBox{640, 480};
    default: return std::nullopt;
  }
}

namespace {

// a ÷ b in double precision with the platform's faults: x ÷ 0 and 0 ÷ 0 raise instead of giving
// infinity or NaN (unchecked, a custom height of 0 would quietly write a one-pixel-wide photo).
double Divide(int32_t a, int32_t b) {
  // Only a zero divisor is checked; the message tells 0 ÷ 0 from x ÷ 0.
  if (b == 0) throw EQvFloatError(a == 0 ? texts::kInvalidFloatOperation : texts::kDivideByZero);
  return static_cast<double>(a) / static_cast<double>(b);
}

}  // namespace

std::optional<int32_t> SingleBoxSide(const TConversionSettings& s) {
  // Both empty or both filled give nothing; width "800" with an empty height gives 800.
  if (s.CustomWidthText.empty() == s.CustomHeightText.empty()) return std::nullopt;
  const auto n = ParseInteger(s.CustomWidthText.empty() ? s.CustomHeightText : s.CustomWidthText);
  if (!n || *n <= 0) return std::nullopt;
  return n;
}

std::optional<TSizeRequest> SizeRequestFor(const TConversionSettings& s, int32_t w0, int32_t h0) {
  switch (s.SizeIndex) {
    // Integer division truncates: a photo 1001 wide asks for 500.
    case 1: return TSizeRequest{w0 / 2, -1};
    case 2: return TSizeRequest{w0 / 4, -1};
    case 3: return TSizeRequest{w0 / 10, -1};
    case 4: case 5: case 6: case 7: case 8: case 9: {
      int32_t w, h;
      if (s.SizeIndex == 4) {
        const auto single = SingleBoxSide(s);
        // Without a single side each text falls back on its own: width "abc", height "300" gives a
        // 320 × 300 box.
        w = single ? *single : ParseInteger(s.CustomWidthText).value_or(320);
        h = single ? *single : ParseInteger(s.CustomHeightText).value_or(240);
      } else {
        // Safe to dereference: every index 5 to 9 has a preset.
        const TSizeBox box = *PresetBox(s.SizeIndex);
        w = box.width;
        h = box.height;
      }
      const double r_photo = Divide(w0, h0);
      const double r_box = Divide(w, h);
      // A 4000 × 2000 photo into 800 × 600 (2.0 > 1.33) asks for width 800; 4000 × 3000 (equal
      // ratios) asks for height 600.
      if (r_photo > r_box) return TSizeRequest{w, -1};
      return TSizeRequest{-1, h};
    }
    // Index 0 and −1 keep the size.
    default: return std::nullopt;
  }
}

}  // namespace qv
