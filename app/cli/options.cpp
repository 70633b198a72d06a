/*
 * Turns the text of --size, --effects and -q into TConversionSettings fields. Size words and boxes
 * become an index into the size list, plus custom width and height text for the custom entry 4.
 * Effect names become flags, and a quality becomes its preset index.
 */
#include "app/cli/options.h"

#include <sstream>

namespace qv::cli {

bool ApplySizeRule(const std::string& rule, TConversionSettings& s) {
  // The four percentages map to indices 0 to 3.
  if (rule == "100%") return s.SizeIndex = 0, true;
  if (rule == "50%") return s.SizeIndex = 1, true;
  if (rule == "25%") return s.SizeIndex = 2, true;
  if (rule == "10%") return s.SizeIndex = 3, true;
  const size_t x = rule.find_first_of("xX");
  if (x == std::string::npos) {
    const auto n = ParseInteger(rule);
    // Digits only: "800" passes, while "+800" or "800px" are refused even if ParseInteger accepted
    // them. The values allowed run from 1 to 9999.
    if (!n || *n <= 0 || *n > 9999 || rule.find_first_not_of("0123456789") != std::string::npos) return false;
    s.SizeIndex = 4;
    s.CustomWidthText = std::to_string(*n);
    s.CustomHeightText.clear();
    return true;
  }
  const auto w = ParseInteger(rule.substr(0, x));
  const auto h = ParseInteger(rule.substr(x + 1));
  if (!w || !h || *w <= 0 || *h <= 0 || *w > 9999 || *h > 9999) return false;
  // Example: "1600x1200" selects whichever index from 5 to 9 has a preset box of exactly those
  // sides. If none does, it gets index 4 with the texts "1600" and "1200".
  for (int32_t i = 5; i <= 9; ++i) {
    if (auto box = PresetBox(i); box && box->width == *w && box->height == *h) return s.SizeIndex = i, true;
  }
  s.SizeIndex = 4;
  s.CustomWidthText = std::to_string(*w);
  s.CustomHeightText = std::to_string(*h);
  return true;
}

std::optional<std::string> ApplyEffects(const std::string& list, TConversionSettings& s) {
  std::stringstream in(list);
  std::string name;
  while (std::getline(in, name, ',')) {
    // Empty names from ",," or a trailing comma are skipped. Names are case-sensitive, and flags
    // set before an unknown name stay set.
    if (name.empty()) continue;
    if (name == "equalize")
      s.Equalize = true;
    else if (name == "blur")
      s.Blur = true;
    else if (name == "wallis")
      s.Wallis = true;
    else if (name == "negative")
      s.Negative = true;
    else if (name == "bw")
      s.BlackWhite = true;
    else
      return name;
  }
  return std::nullopt;
}

int32_t QualityIndexFor(int32_t quality) {
  // Compares against the qualities of list indices 0 to 4.
  for (int32_t i = 0; i <= 4; ++i)
    if (QualityForIndex(i) == quality) return i;
  return -1;
}

}  // namespace qv::cli
