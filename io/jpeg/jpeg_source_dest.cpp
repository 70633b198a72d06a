// The library's source and destination managers on our byte streams.
//
// These hooks run inside the library's frames, so they never let a C++ exception escape: a stream
// that throws is treated like one that fails.
#include <span>

#include "io/jpeg/jpeg_internal.h"

namespace qv::jpeg_detail {

namespace {

StreamSource* SourceOf(j_decompress_ptr cinfo) { return reinterpret_cast<StreamSource*>(cinfo->src); }

void InitSource(j_decompress_ptr cinfo) { SourceOf(cinfo)->StartOfFile = true; }

int64_t ReadBlock(StreamSource* src) {
  try {
    return src->stream->Read(std::span<uint8_t>(src->buffer, StreamSource::kBufferSize));
  } catch (...) {
    if (src->AbortFlag) *src->AbortFlag = true;
    return 0;
  }
}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  StreamSource* src = SourceOf(cinfo);
  int64_t n = ReadBlock(src);
  if (n <= 0) {
    // Nothing at all: the input is empty. Either way the library gets an end-of-image marker and
    // finishes the image with its own handling of missing data.
    if (src->StartOfFile && src->AbortFlag) *src->AbortFlag = true;
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    n = 2;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = static_cast<size_t>(n);
  src->StartOfFile = false;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  StreamSource* src = SourceOf(cinfo);
  size_t n = static_cast<size_t>(count);
  while (n > src->pub.bytes_in_buffer) {
    n -= src->pub.bytes_in_buffer;
    FillInputBuffer(cinfo);
  }
  src->pub.next_input_byte += n;
  src->pub.bytes_in_buffer -= n;
}

void TermSource(j_decompress_ptr) {}

StreamDestination* DestinationOf(j_compress_ptr cinfo) {
  return reinterpret_cast<StreamDestination*>(cinfo->dest);
}

void WriteBlock(StreamDestination* dest, size_t count) {
  bool ok = false;
  try {
    ok = dest->stream->Write(std::span<const uint8_t>(dest->buffer.get(), count));
  } catch (...) {
    ok = false;
  }
  if (!ok && dest->AbortFlag) *dest->AbortFlag = true;
}

void InitDestination(j_compress_ptr cinfo) {
  StreamDestination* dest = DestinationOf(cinfo);
  dest->pub.next_output_byte = dest->buffer.get();
  dest->pub.free_in_buffer = StreamDestination::kBufferSize;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  StreamDestination* dest = DestinationOf(cinfo);
  WriteBlock(dest, StreamDestination::kBufferSize);
  dest->pub.next_output_byte = dest->buffer.get();
  dest->pub.free_in_buffer = StreamDestination::kBufferSize;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  StreamDestination* dest = DestinationOf(cinfo);
  size_t n = StreamDestination::kBufferSize - dest->pub.free_in_buffer;
  if (n > 0) WriteBlock(dest, n);
}

}  // namespace

void AttachSource(j_decompress_ptr cinfo, std::unique_ptr<StreamSource>& source,
                  sys::Stream& stream, bool* abortFlag) {
  if (!source) {
    source = std::make_unique<StreamSource>();
    source->pub.init_source = InitSource;
    source->pub.fill_input_buffer = FillInputBuffer;
    source->pub.skip_input_data = SkipInputData;
    source->pub.resync_to_restart = jpeg_resync_to_restart;
    source->pub.term_source = TermSource;
    source->StartOfFile = true;
  }
  source->pub.next_input_byte = nullptr;
  source->pub.bytes_in_buffer = 0;
  source->stream = &stream;
  source->AbortFlag = abortFlag;
  cinfo->src = &source->pub;
}

void AttachDestination(j_compress_ptr cinfo, StreamDestination& dest, sys::Stream& stream,
                       bool* abortFlag) {
  // The block is allocated here rather than in the init hook, outside the library's frames.
  if (!dest.buffer) dest.buffer = std::make_unique<uint8_t[]>(StreamDestination::kBufferSize);
  dest.pub.next_output_byte = nullptr;
  dest.pub.free_in_buffer = 0;
  dest.pub.init_destination = InitDestination;
  dest.pub.empty_output_buffer = EmptyOutputBuffer;
  dest.pub.term_destination = TermDestination;
  dest.stream = &stream;
  dest.AbortFlag = abortFlag;
  cinfo->dest = &dest.pub;
}

}  // namespace qv::jpeg_detail
