#pragma once
// The resampling methods behind ResampleBuffer. Each takes a source and a destination already
// allocated at the target size; see resample.cpp for which method serves which filter and format.
// Each looks at `stop` between bands of rows and returns early (with the destination part-written)
// once it answers.
#include <cstdint>

#include "image/bitmap.h"
#include "proc/progress.h"
#include "proc/resample.h"

namespace qv::resample_detail {

// Any format; the destination has the source's format.
void NearestStretch(TQvBitmap& src, TQvBitmap& dst, const TQvProgressEvent& progress, void* sender,
                    const TQvStopCheck& stop = {});

// Two-pass kernel method (filters 1 to 8). Sources: Rgb24 into Rgb24, Gray8 into Gray8 (alpha
// planes), Mono1 into grey Rgb24.
void GenericResample(TQvBitmap& src, TQvBitmap& dst, TResampleFilter filter,
                     const TQvProgressEvent& progress, void* sender, const TQvStopCheck& stop = {});
double KernelValue(TResampleFilter filter, double x);
double KernelSupport(TResampleFilter filter);

// Area method (rfBilinear, rfBicubic) on Rgb24.
// Reductions accumulate with AVX2 when the processor has it; tests switch this off to compare the
// baseline path, which must give the same bytes.
extern bool AreaUseWideVectors;
void AreaResample(TQvBitmap& src, TQvBitmap& dst, bool cubic, const TQvProgressEvent& progress,
                  void* sender, const TQvStopCheck& stop = {});

// Fast linear on Rgb24 or Gray8 (alpha planes).
void FastLinear(TQvBitmap& src, TQvBitmap& dst, const TQvProgressEvent& progress, void* sender,
                const TQvStopCheck& stop = {});

// Mono1 source into a grey Rgb24 destination (or a copy when the size does not change).
void MonoFast(TQvBitmap& src, TQvBitmap& dst);

}  // namespace qv::resample_detail
