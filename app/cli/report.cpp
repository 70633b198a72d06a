/*
 * Writes one JSON Lines record per finished photo. ReportLine builds the record, and JsonString
 * quotes each text field, keeping valid UTF-8 and escaping everything else. ReportWriter appends
 * lines under a mutex and flushes each one, so a record reaches the file as soon as its photo
 * ends. The writer keeps its first error; later writes refuse, and Close reports it.
 */
#include "app/cli/report.h"

#include <cerrno>
#include <cmath>
#include <algorithm>
#include <cstring>

namespace qv::cli {

namespace {

// Length of the valid UTF-8 sequence at `at`, or 0.
size_t Utf8Length(const std::string& s, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = byte(at);
  // The lead byte gives the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, 11110xxx
  // four. A continuation byte or 0xF8 and above gives 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || at + n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  if (n == 2 && c < 0xC2) return 0;                          // overlong
  if (n == 3 && c == 0xE0 && byte(at + 1) < 0xA0) return 0;  // overlong
  if (n == 3 && c == 0xED && byte(at + 1) >= 0xA0) return 0;  // surrogates
  // Four-byte sequences are held to U+10000..U+10FFFF: after F0 the second byte must be at least
  // 0x90, after F4 below 0x90.
  if (n == 4 && (c > 0xF4 || (c == 0xF0 && byte(at + 1) < 0x90) || (c == 0xF4 && byte(at + 1) >= 0x90))) return 0;
  return n;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char escape[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
      ++i;
    } else if (const size_t n = Utf8Length(text, i); n > 0) {
      out.append(text, i, n);
      i += n;
    } else {
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
      ++i;
    }
  }
  return out + "\"";
}

std::string ReportLine(const TPhotoOutcome& o, bool planned) {
  const auto number = [](uint64_t v) { return std::to_string(v); };
  char ms[32];
  // Non-finite times are written as 0.0, since JSON has no NaN or infinity.
  std::snprintf(ms, sizeof ms, "%.1f", std::isfinite(o.ms) ? o.ms : 0.0);
  std::string line = "{\"source\":" + JsonString(o.source) + ",\"target\":" + JsonString(o.target) +
                     ",\"status\":\"" + (planned && o.status == TPhotoStatus::Converted ? "would-convert" : StatusName(o.status)) +
                     "\",\"reason\":" + JsonString(ReasonText(o.reason, o.detail, TLanguage::English));
  // Negative sizes are written as 0.
  line += ",\"width\":" + number(static_cast<uint64_t>(std::max(o.width, 0)));
  line += ",\"height\":" + number(static_cast<uint64_t>(std::max(o.height, 0)));
  line += ",\"out_width\":" + number(static_cast<uint64_t>(std::max(o.outWidth, 0)));
  line += ",\"out_height\":" + number(static_cast<uint64_t>(std::max(o.outHeight, 0)));
  line += ",\"bytes_in\":" + number(o.bytesIn) + ",\"bytes_out\":" + number(o.bytesOut);
  line += ",\"quality\":" + number(static_cast<uint64_t>(std::max(o.quality, 0)));
  line += std::string(",\"ms\":") + ms + "}";
  return line;
}

std::unique_ptr<ReportWriter> ReportWriter::Open(const std::string& path, std::string& error, bool planned) {
  // Standard output is not owned, so Close flushes it but never closes it.
  if (path == "-") return std::unique_ptr<ReportWriter>(new ReportWriter(stdout, false, planned));
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file) {
    error = std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<ReportWriter>(new ReportWriter(file, true, planned));
}

ReportWriter::~ReportWriter() { Close(); }

bool ReportWriter::Write(const TPhotoOutcome& outcome) {
  // The line is formatted outside the lock; only the write itself is serialised.
  const std::string line = ReportLine(outcome, planned_) + "\n";
  std::lock_guard lock(mutex_);
  // After the first error, or after Close, every write returns false without writing.
  if (!file_ || !error_.empty()) return false;
  // Flushing each line keeps the records in order and in the file as each photo ends.
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0)
    error_ = std::strerror(errno);
  return error_.empty();
}

bool ReportWriter::Close() {
  std::lock_guard lock(mutex_);
  // A second Close, including the destructor's, only repeats the result.
  if (!file_) return error_.empty();
  const bool flushed = std::fflush(file_) == 0;
  if (!flushed && error_.empty()) error_ = std::strerror(errno);
  // An error is kept only when none was recorded, so the first cause survives.
  if (own_ && std::fclose(file_) != 0 && error_.empty()) error_ = std::strerror(errno);
  file_ = nullptr;
  return error_.empty();
}

}  // namespace qv::cli
