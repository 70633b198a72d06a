#pragma once
// Shared by the codec's source files only: the error manager with its jump-back guard, the
// message table and the stream source and destination managers.
//
// The library is C and reports errors through an error-exit hook that must not return. Our hook
// longjmps back to the setjmp of a small guard (JpegGuard) that wraps each library call, and the
// guard throws EQvJpegException from its own frame, so no C++ exception ever unwinds through the
// library's frames. Code run inside a guard (the library and our hooks) holds no objects with
// destructors that a longjmp would skip.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <jpeglib.h>

#include "io/jpeg/jpeg_codec.h"
#include "sys/stream.h"

namespace qv::jpeg_detail {

// Number of entries of the message table; codes outside 0..kMessageCount−1 read "Corrupted".
inline constexpr int kMessageCount = 124;

// The table's index for one of the library's own message codes, or −1 for a code the table does
// not know. The library numbers its messages in its own way; the table follows the classic list.
int MessageIndex(int libraryCode);
// The table's text for a table index ("Corrupted" outside the table).
const char* MessageText(int index);
// The text of the error the library reported: the table's text, with the figure filled in where
// the message carries one that tells the user something (the memory case, the largest side).
std::string ErrorText(const jpeg_error_mgr& err);

struct ErrorManager {
  jpeg_error_mgr pub;   // first member: the library sees only this part
  bool* AbortFlag;      // the caller's failure flag, or null
  std::jmp_buf jump;    // where the error exit returns to
  bool armed;           // a guard is waiting on `jump`
  const char* Damage;   // the reason of the first warning about damaged data, or null
};

// Sets up `err` with our hooks: errors set *AbortFlag and jump back to the active guard; warnings
// are counted, and the first one that tells of damaged data is kept in Damage; nothing is ever
// printed.
void InitErrorManager(ErrorManager& err, bool* abortFlag);

// A short reason for a warning that means the data itself is damaged (cut short, corrupt entropy
// data, bytes that do not belong), or null for warnings about harmless oddities of the headers.
const char* DamageReason(int libraryCode);

// Runs `call` (which makes library calls) with the error exit armed. A library error comes back
// here by longjmp and leaves as EQvJpegException with the message's text. The callable must not
// own objects with destructors.
template <typename Call>
void JpegGuard(ErrorManager& err, Call&& call) {
  if (setjmp(err.jump) != 0) {
    err.armed = false;
    throw EQvJpegException(ErrorText(err.pub));
  }
  err.armed = true;
  call();
  err.armed = false;
}

// Stream source: 65,536-byte blocks; the end of the stream reads as an end-of-image marker.
struct StreamSource {
  static constexpr size_t kBufferSize = 65536;
  jpeg_source_mgr pub;
  sys::Stream* stream;
  bool StartOfFile;
  bool* AbortFlag;
  uint8_t buffer[kBufferSize];
};

// Attaches `stream` to the decompressor, making the source record on first use and reusing it on
// later attachments.
void AttachSource(j_decompress_ptr cinfo, std::unique_ptr<StreamSource>& source,
                  sys::Stream& stream, bool* abortFlag);

// Stream destination: 65,536-byte blocks; a short write sets *AbortFlag.
struct StreamDestination {
  static constexpr size_t kBufferSize = 65536;
  jpeg_destination_mgr pub;
  sys::Stream* stream;
  bool* AbortFlag;
  std::unique_ptr<uint8_t[]> buffer;
};

void AttachDestination(j_compress_ptr cinfo, StreamDestination& dest, sys::Stream& stream,
                       bool* abortFlag);

}  // namespace qv::jpeg_detail
