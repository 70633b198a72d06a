#pragma once
// The conversion settings as a value: what the window's controls hold, by item index and box state.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace qv {

struct TConversionSettings {
  int32_t SizeIndex = 1;                 // size list: 0 "100%" … 9 "640*480"; −1 nothing selected
  std::string CustomWidthText = "450";   // custom box, used for size index 4
  std::string CustomHeightText = "370";
  int32_t QualityIndex = 2;              // quality list: 0 best … 4 low; −1 nothing selected
  bool Recursive = false;                // include subfolders
  bool GrayLevel = false;                // write a gray-level JPEG
  bool BlackWhite = false;               // dither to black and white (also writes gray level)
  bool Equalize = false;
  bool Blur = false;
  bool Wallis = false;
  bool Negative = false;
};

// A floating-point fault of the size rule (x ÷ 0 or 0 ÷ 0), raised as the platform would.
class EQvFloatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The integer value of a text, as a strict decimal conversion: optional blanks before, an optional
// sign, digits, nothing after, within the 32-bit range. Nothing for any other text.
std::optional<int32_t> ParseInteger(const std::string& text);

// JPEG quality of a quality index (100, 90, 75, 50, 30); nothing for any other index.
std::optional<int32_t> QualityForIndex(int32_t index);

// The custom box as one number N (fit into N × N, the long edge becomes N): exactly one of the two
// texts is empty and the other is a positive integer. Nothing otherwise; the box is then W × H with
// the fallbacks 320 and 240 for a text that is not an integer.
std::optional<int32_t> SingleBoxSide(const TConversionSettings& s);

// What the size rule asks of the resampler for a W0 × H0 photo: nothing (keep the size), or a
// (width, height) request where −1 means "keep the aspect ratio from the other side".
struct TSizeRequest {
  int32_t width;
  int32_t height;
};
std::optional<TSizeRequest> SizeRequestFor(const TConversionSettings& s, int32_t w0, int32_t h0);

// Number of entries of the size list and the preset boxes of entries 5 to 9.
inline constexpr int32_t kSizeCount = 10;
struct TSizeBox {
  int32_t width;
  int32_t height;
};
std::optional<TSizeBox> PresetBox(int32_t index);

}  // namespace qv
