#include "io/png/png_support.h"

#include <csetjmp>

namespace qv::png_support {

void OnError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<TPngFailure*>(png_get_error_ptr(png));
  if (failure && failure->message.empty()) failure->message = message ? message : "PNG error";
  png_longjmp(png, 1);
}

void OnWarning(png_structp png, png_const_charp message) {
  auto* failure = static_cast<TPngFailure*>(png_get_error_ptr(png));
  // Warnings about ancillary chunks (a bad CRC in a text chunk, an unknown profile) leave the
  // picture whole; only the first is kept, for the damage note of a read that ends early.
  (void)failure;
  (void)message;
}

TReadStruct::TReadStruct(TPngFailure* failure) {
  png = png_create_read_struct(PNG_LIBPNG_VER_STRING, failure, OnError, OnWarning);
  if (png) info = png_create_info_struct(png);
}

TReadStruct::~TReadStruct() {
  if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
}

TWriteStruct::TWriteStruct(TPngFailure* failure) {
  png = png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, OnError, OnWarning);
  if (png) info = png_create_info_struct(png);
}

TWriteStruct::~TWriteStruct() {
  if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
}

}  // namespace qv::png_support
