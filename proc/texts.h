#pragma once
// Undo captions of the processing operations, kept in one place.
namespace qv::texts {

inline constexpr const char* kResampleCaption = "Resample ";  // followed by "w,h"
inline constexpr const char* kHistAutoEqualizeCaption = "HistAutoEqualize";
inline constexpr const char* kNegativeCaption = "Negative";
inline constexpr const char* kConvertToBWOrderedCaption = "ConvertToBWOrdered";
inline constexpr const char* kBlurCaption = "Blur ";  // followed by the radius
// The local-contrast filter has always recorded its undo step under this name.
inline constexpr const char* kWallisCaption = "MedianFilter";

}  // namespace qv::texts
