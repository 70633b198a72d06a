/*
 * Converts output formats and metadata modes to and from their lower-case names, maps formats to
 * extensions, and builds the journal signature text. Each Parse function tries every enumerator
 * through its Name function, so parsing always accepts exactly the names written.
 */
#include "app/core/output_options.h"

namespace qv {

const char* FormatName(TOutputFormat format) {
  switch (format) {
    case TOutputFormat::Jpeg: return "jpeg";
    case TOutputFormat::WebP: return "webp";
    case TOutputFormat::Png: return "png";
  }
  // A value outside the three enumerators falls back to the first name.
  return "jpeg";
}

std::optional<TOutputFormat> ParseFormat(const std::string& text) {
  for (TOutputFormat f : {TOutputFormat::Jpeg, TOutputFormat::WebP, TOutputFormat::Png})
    if (text == FormatName(f)) return f;
  return std::nullopt;
}

const char* ExtensionFor(TOutputFormat format) {
  switch (format) {
    case TOutputFormat::Jpeg: return ".jpg";
    case TOutputFormat::WebP: return ".webp";
    case TOutputFormat::Png: return ".png";
  }
  return ".jpg";
}

const char* MetadataName(TMetadataMode mode) {
  switch (mode) {
    case TMetadataMode::Rebuild: return "rebuild";
    case TMetadataMode::Keep: return "keep";
    case TMetadataMode::Strip: return "strip";
  }
  return "rebuild";
}

std::optional<TMetadataMode> ParseMetadata(const std::string& text) {
  for (TMetadataMode m : {TMetadataMode::Rebuild, TMetadataMode::Keep, TMetadataMode::Strip})
    if (text == MetadataName(m)) return m;
  return std::nullopt;
}

std::string OutputSignature(const TOutputOptions& o) {
  // Default options return empty text, so journals from runs without options keep their earlier
  // signature.
  if (o == TOutputOptions{}) return {};
  // Once any choice is on, format and metadata are always named, even at their defaults: noEnlarge
  // alone gives " format=jpeg metadata=rebuild no-enlarge".
  std::string s = std::string(" format=") + FormatName(o.format) + " metadata=" + MetadataName(o.metadata);
  if (o.noEnlarge) s += " no-enlarge";
  if (o.autoOrient) s += " auto-orient";
  if (o.ycbcr) s += " ycbcr";
  if (o.keepDates) s += " keep-dates";
  if (o.targetSize) s += " target-size=" + std::to_string(o.targetSize);
  return s;
}

}  // namespace qv
