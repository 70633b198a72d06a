#pragma once
// The format table: every format the I/O front end names, one row each, with its type number,
// the extensions the load and save dispatches and the folder walk take, its content tests and its
// entry points. "How does format X get in" is answered by its row. Formats this program does not
// read or write keep a row (their extensions and numbers keep their meaning) whose entry points
// are empty: a load or save of them fails with Aborting.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/bitmap.h"
#include "image/codec_memory.h"
#include "image/embedded_metadata.h"
#include "image/format_table.h"
#include "image/io_params.h"
#include "image/progress.h"
#include "image/row_source.h"
#include "sys/stream.h"

namespace qv {

class TQvImageIO;

// The stream's first bytes and total size, as the content tests see them. The stream stands at its
// start; a test may read from it (the caller puts it back).
struct TContentProbe {
  std::span<const uint8_t> head;  // up to 128 bytes
  int64_t size = 0;
  sys::Stream* stream = nullptr;
};

struct TContentTest {
  int32_t step;  // the tests of all rows run in the order of their steps
  bool (*accepts)(const TContentProbe& probe);
};

// What a writer takes besides the buffer and the parameter set.
struct TSaveOptions {
  int32_t quality = 80;  // lossy writers, 0..100
  bool gray = false;     // grey samples
};

// The pixel codec of a format that reaches the front end through an outside library: the front
// end runs its common load and save frames around it (metadata, resolution, atomic files).
struct TFormatCodec {
  void (*decode)(sys::Stream& stream, TQvBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                 bool headerOnly, TEmbeddedMetadata* metadata) = nullptr;
  void (*encode)(sys::Stream& stream, TQvBitmap& bitmap, const TIOParamsVals& params,
                 const TEmbeddedMetadata& metadata, const TSaveOptions& options, TProgressRec& progress) = nullptr;
  // The decoder turns the pixels upright itself (the file's own transformations): the EXIF
  // orientation is then 1.
  bool upright = false;
};

struct TFormatRow {
  int32_t fileType = kFileTypeNone;
  std::string_view name;         // "jpeg"
  std::string_view description;  // registry text of the formats added since the traditional table
  std::span<const std::string_view> loadExtensions;   // lower case, with the dot
  std::span<const std::string_view> saveExtensions;
  std::span<const std::string_view> photoExtensions;  // what the folder walk takes as photos
  std::span<const TContentTest> tests;
  // Entry points; an empty one means "not carried by this program".
  void (*loadFile)(TQvImageIO& io, const std::filesystem::path& fileName) = nullptr;
  void (*loadStream)(TQvImageIO& io, sys::Stream& stream) = nullptr;
  void (*readHeader)(TQvImageIO& io, sys::Stream& stream, TProgressRec& progress) = nullptr;
  void (*saveFile)(TQvImageIO& io, const std::filesystem::path& fileName) = nullptr;
  void (*saveStream)(TQvImageIO& io, sys::Stream& stream) = nullptr;
  const TFormatCodec* codec = nullptr;
  // Reading a photo row by row, for conversions that need no whole picture. `rowsReadable` tells
  // from a header (the parameter set after a header read) whether openRows will give rows for the
  // file; openRows then reads the file's header from the stream (which it keeps), fills the
  // parameter set as the file load would, and returns the rows the load would draw, as Rgb24. It
  // gives null when the file cannot be read as rows after all (the caller loads it whole) or
  // when the header is bad (with *progress.Aborting set). Either both are set or neither.
  bool (*rowsReadable)(const TIOParamsVals& header) = nullptr;
  std::unique_ptr<TRowSource> (*openRows)(TQvImageIO& io, std::unique_ptr<sys::Stream> stream,
                                          TProgressRec& progress) = nullptr;
  // The memory of its reader for a file with this header, read whole or as rows, and of its
  // writer beside the picture it writes (image/codec_memory.h): what a conversion is judged to
  // take before it reads a pixel. Null where this program has no reader or writer.
  TDecodeMemory (*decodeMemory)(const TIOParamsVals& header, const TDecodeAsk& ask) = nullptr;
  TEncodeMemory (*encodeMemory)(const TEncodeAsk& ask) = nullptr;
};

// Every row, in type-number order of the registry they extend.
std::span<const TFormatRow> FormatTable();

const TFormatRow* FormatForType(int32_t fileType);
// By a lower-case extension with its dot (".jpg"); null when no row's list has it.
const TFormatRow* FormatForLoadExtension(std::string_view extension);
const TFormatRow* FormatForSaveExtension(std::string_view extension);

// The folder walk's photos: a lower-case extension with its dot.
bool IsPhotoFileExtension(std::string_view extension);
// Every photo extension, lower case with the dot, in table order.
std::vector<std::string> PhotoFileExtensions();

// The type whose content test accepts the probe first, in step order; 0 for none.
int32_t DetectContent(const TContentProbe& probe);

// Registry records of the rows whose formats came after the traditional table (WebP, HEIF, AVIF).
std::vector<TQvFileFormatInfo> AddedFormatInfos();

}  // namespace qv
