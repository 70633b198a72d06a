#pragma once
// The batch tool's command line turned into conversion settings.
#include <optional>
#include <string>
#include <vector>

#include "app/core/settings.h"

namespace qv::cli {

// "100%", "50%", "25%", "10%", "WxH" or "N". A box equal to a preset of the size list selects that
// entry; any other box is the custom box. One number N is the custom box with one side empty: fit
// into N × N (the long edge becomes N). False for anything else.
bool ApplySizeRule(const std::string& rule, TConversionSettings& settings);

// Comma-separated effect names: equalize, blur, wallis, negative, bw. Returns the unknown name, if any.
std::optional<std::string> ApplyEffects(const std::string& list, TConversionSettings& settings);

// The quality list's index for 100/90/75/50/30, else −1 (the quality is then set on the parameter
// set directly).
int32_t QualityIndexFor(int32_t quality);

}  // namespace qv::cli
