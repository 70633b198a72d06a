#pragma once
// libpng's structures as owned objects, and its messages caught instead of printed.
#include <png.h>
#include <string>

namespace qv::png_support {

// Sides beyond this are refused before anything is allocated (libpng's own limit is 2^31 − 1).
inline constexpr png_uint_32 kMaxSide = 1u << 20;
// Largest ancillary chunk (after decompression) libpng may allocate for.
inline constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t(32) << 20;

// The first error or warning libpng reported.
struct TPngFailure {
  std::string message;
};

void OnError(png_structp png, png_const_charp message);
void OnWarning(png_structp png, png_const_charp message);

struct TReadStruct {
  explicit TReadStruct(TPngFailure* failure);
  ~TReadStruct();
  TReadStruct(const TReadStruct&) = delete;
  TReadStruct& operator=(const TReadStruct&) = delete;
  png_structp png = nullptr;
  png_infop info = nullptr;
};

struct TWriteStruct {
  explicit TWriteStruct(TPngFailure* failure);
  ~TWriteStruct();
  TWriteStruct(const TWriteStruct&) = delete;
  TWriteStruct& operator=(const TWriteStruct&) = delete;
  png_structp png = nullptr;
  png_infop info = nullptr;
};

}  // namespace qv::png_support
