// The error manager and the message table of the JPEG codec.
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/jpeg/jpeg_internal.h"

#include <jerror.h>

namespace qv::jpeg_detail {

namespace {

// One row of the message table. The row's position, not its code, is the number that MessageIndex
// hands out and MessageText takes back, so reordering rows changes every stored JpegWarningCode.
struct MessageEntry {
  int code;  // the library's code for this message
  const char* text;
};

// The exception texts, in the classic order of the library's message list (the order gives each
// text its number). Each entry is keyed by the library's symbolic name, so a library build that
// numbers its messages differently still finds the right text. Placeholders stay question marks.
constexpr MessageEntry kMessages[kMessageCount] = {
    {JMSG_NOMESSAGE, "Bogus message code ?"},
    {JERR_ARITH_NOTIMPL, "Sorry, there are legal restrictions on arithmetic coding"},
    {JERR_BAD_ALIGN_TYPE, "ALIGN_TYPE is wrong, please fix"},
    {JERR_BAD_ALLOC_CHUNK, "MAX_ALLOC_CHUNK is wrong, please fix"},
    {JERR_BAD_BUFFER_MODE, "Bogus buffer control mode"},
    {JERR_BAD_COMPONENT_ID, "Invalid component ID ? in SOS"},
    {JERR_BAD_DCT_COEF, "DCT coefficient out of range"},
    {JERR_BAD_DCTSIZE, "IDCT output block size ? not supported"},
    {JERR_BAD_HUFF_TABLE, "Bogus Huffman table definition"},
    {JERR_BAD_IN_COLORSPACE, "Bogus input colorspace"},
    {JERR_BAD_J_COLORSPACE, "Bogus JPEG colorspace"},
    {JERR_BAD_LENGTH, "Bogus marker length"},
    {JERR_BAD_LIB_VERSION, "Wrong JPEG library version: library is ?, caller expects ?"},
    {JERR_BAD_MCU_SIZE, "Sampling factors too large for interleaved scan"},
    {JERR_BAD_POOL_ID, "Invalid memory pool code ?"},
    {JERR_BAD_PRECISION, "Unsupported JPEG data precision ?"},
    {JERR_BAD_PROGRESSION, "Invalid progressive parameters Ss=? Se=? Ah=? Al=?"},
    {JERR_BAD_PROG_SCRIPT, "Invalid progressive parameters at scan script entry ?"},
    {JERR_BAD_SAMPLING, "Bogus sampling factors"},
    {JERR_BAD_SCAN_SCRIPT, "Invalid scan script at entry ?"},
    {JERR_BAD_STATE, "Improper call to JPEG library in state ?"},
    {JERR_BAD_STRUCT_SIZE, "JPEG parameter struct mismatch: library thinks size is ?, caller expects ?"},
    {JERR_BAD_VIRTUAL_ACCESS, "Bogus virtual array access"},
    {JERR_BUFFER_SIZE, "Buffer passed to JPEG library is too small"},
    {JERR_CANT_SUSPEND, "Suspension not allowed here"},
    {JERR_CCIR601_NOTIMPL, "CCIR601 sampling not implemented yet"},
    {JERR_COMPONENT_COUNT, "Too many color components: ?, max ?"},
    {JERR_CONVERSION_NOTIMPL, "Unsupported color conversion request"},
    {JERR_DAC_INDEX, "Bogus DAC index ?"},
    {JERR_DAC_VALUE, "Bogus DAC value 0x?"},
    {JERR_DHT_INDEX, "Bogus DHT index ?"},
    {JERR_DQT_INDEX, "Bogus DQT index ?"},
    {JERR_EMPTY_IMAGE, "Empty JPEG image (DNL not supported)"},
    {JERR_EMS_READ, "Read from EMS failed"},
    {JERR_EMS_WRITE, "Write to EMS failed"},
    {JERR_EOI_EXPECTED, "Didn't expect more than one scan"},
    {JERR_FILE_READ, "Input file read error"},
    {JERR_FILE_WRITE, "Output file write error --- out of disk space?"},
    {JERR_FRACT_SAMPLE_NOTIMPL, "Fractional sampling not implemented yet"},
    {JERR_HUFF_CLEN_OVERFLOW, "Huffman code size table overflow"},
    {JERR_HUFF_MISSING_CODE, "Missing Huffman code table entry"},
    {JERR_IMAGE_TOO_BIG, "Maximum supported image dimension is ? pixels"},
    {JERR_INPUT_EMPTY, "Empty input file"},
    {JERR_INPUT_EOF, "Premature end of input file"},
    {JERR_MISMATCHED_QUANT_TABLE, "Cannot transcode due to multiple use of quantization table ?"},
    {JERR_MISSING_DATA, "Scan script does not transmit all data"},
    {JERR_MODE_CHANGE, "Invalid color quantization mode change"},
    {JERR_NOTIMPL, "Not implemented yet"},
    {JERR_NOT_COMPILED, "Requested feature was omitted at compile time"},
    {JERR_NO_BACKING_STORE, "Backing store not supported"},
    {JERR_NO_HUFF_TABLE, "Huffman table was not defined"},
    {JERR_NO_IMAGE, "JPEG datastream contains no image"},
    {JERR_NO_QUANT_TABLE, "Quantization table was not defined"},
    {JERR_NO_SOI, "Not a JPEG file: starts with ?"},
    {JERR_OUT_OF_MEMORY, "Insufficient memory (case ?)"},
    {JERR_QUANT_COMPONENTS, "Cannot quantize more than ? color components"},
    {JERR_QUANT_FEW_COLORS, "Cannot quantize to fewer than ? colors"},
    {JERR_QUANT_MANY_COLORS, "Cannot quantize to more than ? colors"},
    {JERR_SOF_DUPLICATE, "Invalid JPEG file structure: two SOF markers"},
    {JERR_SOF_NO_SOS, "Invalid JPEG file structure: missing SOS marker"},
    {JERR_SOF_UNSUPPORTED, "Unsupported JPEG process: SOF type ?"},
    {JERR_SOI_DUPLICATE, "Invalid JPEG file structure: two SOI markers"},
    {JERR_SOS_NO_SOF, "Invalid JPEG file structure: SOS before SOF"},
    {JERR_TFILE_CREATE, "Failed to create temporary file ?"},
    {JERR_TFILE_READ, "Read failed on temporary file"},
    {JERR_TFILE_SEEK, "Seek failed on temporary file"},
    {JERR_TFILE_WRITE, "Write failed on temporary file --- out of disk space?"},
    {JERR_TOO_LITTLE_DATA, "Application transferred too few scanlines"},
    {JERR_UNKNOWN_MARKER, "Unsupported marker type ?"},
    {JERR_VIRTUAL_BUG, "Virtual array controller messed up"},
    {JERR_WIDTH_OVERFLOW, "Image too wide for this implementation"},
    {JERR_XMS_READ, "Read from XMS failed"},
    {JERR_XMS_WRITE, "Write to XMS failed"},
    {JMSG_COPYRIGHT, ""},
    {JMSG_VERSION, ""},
    {JTRC_16BIT_TABLES, "Caution: quantization tables are too coarse for baseline JPEG"},
    {JTRC_ADOBE, "Adobe APP14 marker: version ?, flags ?, transform ?"},
    {JTRC_APP0, "Unknown APP0 marker (not JFIF), length ?"},
    {JTRC_APP14, "Unknown APP14 marker (not Adobe), length ?"},
    {JTRC_DAC, "Define Arithmetic Table ?"},
    {JTRC_DHT, "Define Huffman Table ?"},
    {JTRC_DQT, "Define Quantization Table ?  precision ?"},
    {JTRC_DRI, "Define Restart Interval ?"},
    {JTRC_EMS_CLOSE, "Freed EMS handle ?"},
    {JTRC_EMS_OPEN, "Obtained EMS handle ?"},
    {JTRC_EOI, "End Of Image"},
    {JTRC_HUFFBITS, "?"},
    {JTRC_JFIF, "JFIF APP0 marker: version ?, density ?"},
    {JTRC_JFIF_BADTHUMBNAILSIZE, "Warning: thumbnail image size does not match data length ?"},
    {JTRC_JFIF_EXTENSION, "JFIF extension marker: type ?, length ?"},
    {JTRC_JFIF_THUMBNAIL, "with ? x ? thumbnail image"},
    {JTRC_MISC_MARKER, "Miscellaneous marker ?, length ?"},
    {JTRC_PARMLESS_MARKER, "Unexpected marker ?"},
    {JTRC_QUANTVALS, "?"},
    {JTRC_QUANT_3_NCOLORS, "Quantizing to ? = ?*?*? colors"},
    {JTRC_QUANT_NCOLORS, "Quantizing to ? colors"},
    {JTRC_QUANT_SELECTED, "Selected ? colors for quantization"},
    {JTRC_RECOVERY_ACTION, "At marker ?, recovery action ?"},
    {JTRC_RST, "RST?"},
    {JTRC_SMOOTH_NOTIMPL, "Smoothing not supported with nonstandard sampling ratios"},
    {JTRC_SOF, "Start Of Frame ?: width=?, height=?, components=?"},
    {JTRC_SOF_COMPONENT, "Component ?: ?hx?v q=?"},
    {JTRC_SOI, "Start of Image"},
    {JTRC_SOS, "Start Of Scan: ? components"},
    {JTRC_SOS_COMPONENT, "Component ?: dc=? ac=?"},
    {JTRC_SOS_PARAMS, "Ss=?, Se=?, Ah=?, Al=?"},
    {JTRC_TFILE_CLOSE, "Closed temporary file ?"},
    {JTRC_TFILE_OPEN, "Opened temporary file ?"},
    {JTRC_THUMB_JPEG, "JFIF extension marker: JPEG-compressed thumbnail image, length ?"},
    {JTRC_THUMB_PALETTE, "JFIF extension marker: palette thumbnail image, length ?"},
    {JTRC_THUMB_RGB, "JFIF extension marker: RGB thumbnail image, length ?"},
    {JTRC_UNKNOWN_IDS, "Unrecognized component IDs ? ? ?, assuming YCbCr"},
    {JTRC_XMS_CLOSE, "Freed XMS handle ?"},
    {JTRC_XMS_OPEN, "Obtained XMS handle ?"},
    {JWRN_ADOBE_XFORM, "Unknown Adobe color transform code ?"},
    {JWRN_BOGUS_PROGRESSION, "Inconsistent progression sequence for component ? coefficient ?"},
    {JWRN_EXTRANEOUS_DATA, "Corrupt JPEG data: ? extraneous bytes before marker ?"},
    {JWRN_HIT_MARKER, "Corrupt JPEG data: premature end of data segment"},
    {JWRN_HUFF_BAD_CODE, "Corrupt JPEG data: bad Huffman code"},
    {JWRN_JFIF_MAJOR, "Warning: unknown JFIF revision number ?"},
    {JWRN_JPEG_EOF, "Premature end of JPEG file"},
    {JWRN_MUST_RESYNC, "Corrupt JPEG data: found marker ? instead of RST?"},
    {JWRN_NOT_SEQUENTIAL, "Invalid SOS parameters for sequential JPEG"},
    {JWRN_TOO_MUCH_DATA, "Application transferred too many scanlines"},
};

// MessageText returns this for any index outside the table. That includes the -1 MessageIndex
// gives for a code with no row here, such as JWRN_ARITH_BAD_CODE.
constexpr const char* kUnknownMessage = "Corrupted";

// Stands in for the library's error exit, which must never return to the library. The shared abort
// flag is set first, so the caller sees the failure even after the jump; Finish clears AbortFlag
// beforehand so that an error while finishing leaves the load counted as good. Control then jumps
// to the point saved in err->jump, skipping the library's own frames.
[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (err->AbortFlag) *err->AbortFlag = true;
  // Every library call runs inside JpegGuard; an error with no guard waiting would have nowhere
  // safe to go.
  if (!err->armed) std::abort();
  // The value 1 makes the saved point's setjmp return nonzero, so the guard can tell the return
  // from the error from the first pass.
  std::longjmp(err->jump, 1);
}

// The library passes level -1 for a warning about the data and 0 or more for trace messages, so
// only warnings are counted. Nothing is printed: num_warnings and msg_code are what Finish copies
// into the parameter set.
void EmitMessage(j_common_ptr cinfo, int level) {
  if (level != -1) return;
  ++cinfo->err->num_warnings;
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  // Only the first warning that has a damage reason is kept. A warning with no reason leaves the
  // field empty, so a later damaging one can still fill it.
  if (!err->Damage) err->Damage = DamageReason(cinfo->err->msg_code);
}

// Leaves the library's default, which writes messages to stderr, unused.
void OutputMessage(j_common_ptr) {}

// Anyone who asks the library for formatted text gets an empty string; readable text comes only
// from ErrorText and the table.
void FormatMessage(j_common_ptr, char* buffer) {
  if (buffer) buffer[0] = '\0';
}

// Called when the library resets the manager for a new datastream. It clears the count, the last
// code and the damage note, so a new datastream starts without the previous one's warnings. A
// msg_code of 0 is JMSG_NOMESSAGE, row 0 of the table.
void ResetErrorManager(j_common_ptr cinfo) {
  cinfo->err->num_warnings = 0;
  cinfo->err->msg_code = 0;
  reinterpret_cast<ErrorManager*>(cinfo->err)->Damage = nullptr;
}

}  // namespace

// A linear search over the rows. Keying by symbolic name means the result is a table position, for
// example 0 for JMSG_NOMESSAGE, or -1 when the code has no row.
int MessageIndex(int libraryCode) {
  for (int i = 0; i < kMessageCount; ++i) {
    if (kMessages[i].code == libraryCode) return i;
  }
  return -1;
}

// Returns a static string or null. EmitMessage stores the pointer as it stands, and Finish hands
// it on through ReportDamage.
const char* DamageReason(int libraryCode) {
  switch (libraryCode) {
    // The entropy data ends before the image does: the library fills the rest with grey.
    case JWRN_HIT_MARKER:
    case JWRN_JPEG_EOF: return "truncated JPEG data";
    case JWRN_HUFF_BAD_CODE:
#if defined(C_ARITH_CODING_SUPPORTED) || defined(D_ARITH_CODING_SUPPORTED)
    // Compiled only when arithmetic coding is built in. This code has no row in kMessages, so its
    // warning code is stored as -1.
    case JWRN_ARITH_BAD_CODE:
#endif
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_TOO_MUCH_DATA: return "corrupt JPEG data";
    // An unknown JFIF revision, an unknown Adobe transform code or an unreadable ICC marker say
    // nothing about the pixels.
    default: return nullptr;
  }
}

const char* MessageText(int index) {
  if (index < 0 || index >= kMessageCount) return kUnknownMessage;
  return kMessages[index].text;
}

// Builds the exception text from the last message code alone; the library's own formatter is
// replaced by FormatMessage and yields nothing.
std::string ErrorText(const jpeg_error_mgr& err) {
  std::string text = MessageText(MessageIndex(err.msg_code));
  // Both pass one integer in msg_parm.i[0]: the allocator's failure case, the library's limit.
  // Other placeholders stay question marks: several of them stand for more than one figure, or
  // for text.
  if (err.msg_code == JERR_OUT_OF_MEMORY || err.msg_code == JERR_IMAGE_TOO_BIG) {
    // Only the first question mark is replaced, and each of these two texts has exactly one. For
    // example, JERR_OUT_OF_MEMORY with i[0] = 7 gives "Insufficient memory (case 7)".
    const size_t at = text.find('?');
    if (at != std::string::npos) text.replace(at, 1, std::to_string(err.msg_parm.i[0]));
  }
  return text;
}

// Must run before cinfo.err is pointed here and before jpeg_CreateDecompress or
// jpeg_CreateCompress, since a failure during creation already goes through these hooks.
void InitErrorManager(ErrorManager& err, bool* abortFlag) {
  // Zeroes the fields the library does not know about (jump buffer, Damage, armed) before
  // jpeg_std_error fills the standard part. Doing it afterwards would wipe the library's defaults.
  std::memset(&err, 0, sizeof err);
  jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.emit_message = EmitMessage;
  err.pub.output_message = OutputMessage;
  err.pub.format_message = FormatMessage;
  err.pub.reset_error_mgr = ResetErrorManager;
  // The flag ErrorExit raises. It is the caller's progress flag or a decoder's or encoder's own
  // fallback flag, and may be cleared to null later for errors that must not count.
  err.AbortFlag = abortFlag;
  // Not armed until a guard saves a jump point. An error raised with none waiting ends the process
  // in ErrorExit rather than jumping to a stale buffer.
  err.armed = false;
}

}  // namespace qv::jpeg_detail
