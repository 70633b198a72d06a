// The message table is keyed by the library's symbolic names; these tests check each text against
// the library's own wording for the same code, so that a text filed under the wrong name shows.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "io/jpeg/jpeg_internal.h"

#include <jerror.h>

namespace qv::jpeg_detail {
namespace {

// The words of a message (two letters or more), without printf conversions or placeholders.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string current;
  auto flush = [&] {
    if (current.size() >= 2) words.push_back(current);
    current.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (ch == '%') {  // skip a conversion such as %d, %02x, %4u, %s
      flush();
      ++i;
      while (i < text.size() && std::strchr("-0123456789.l", text[i])) ++i;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(ch)) || ch == '_' || ch == '\'') {
      current += ch;
    } else {
      flush();
    }
  }
  flush();
  return words;
}

TEST(JpegMessages, EachTextMatchesTheLibrarysMessageOfTheSameName) {
  jpeg_error_mgr err{};
  jpeg_std_error(&err);
  std::set<int> differing;
  for (int i = 0; i < kMessageCount; ++i) {
    // The library's code for the table's i-th entry.
    int code = -1;
    for (int c = 0; c <= err.last_jpeg_message; ++c) {
      if (MessageIndex(c) == i) {
        ASSERT_EQ(code, -1) << "two codes for entry " << i;
        code = c;
      }
    }
    ASSERT_NE(code, -1) << "no code for entry " << i;
    if (Words(err.jpeg_message_table[code]) != Words(MessageText(i))) differing.insert(i);
  }
  // Reworded in this library: arithmetic coding (1), "Not implemented yet" (47); the copyright and
  // version texts (73, 74) are empty in our table.
  EXPECT_EQ(differing, (std::set<int>{1, 47, 73, 74}));
}

TEST(JpegMessages, KnownTextsAndUnknownCodes) {
  EXPECT_STREQ(MessageText(MessageIndex(JERR_BAD_LENGTH)), "Bogus marker length");
  EXPECT_STREQ(MessageText(MessageIndex(JWRN_TOO_MUCH_DATA)), "Application transferred too many scanlines");
  EXPECT_STREQ(MessageText(MessageIndex(JMSG_NOMESSAGE)), "Bogus message code ?");
  EXPECT_STREQ(MessageText(MessageIndex(JERR_NO_SOI)), "Not a JPEG file: starts with ?");
  EXPECT_EQ(MessageIndex(JWRN_TOO_MUCH_DATA), 123);
  EXPECT_EQ(MessageIndex(JWRN_BOGUS_ICC), -1);  // newer than the table
  EXPECT_STREQ(MessageText(MessageIndex(JWRN_BOGUS_ICC)), "Corrupted");
  EXPECT_STREQ(MessageText(kMessageCount), "Corrupted");
  EXPECT_STREQ(MessageText(-5), "Corrupted");
}

// The raised text carries the figure for the two messages a user needs it in, and only for them.
TEST(JpegMessages, ErrorTextFillsTheMemoryCaseAndTheLargestSide) {
  struct Case {
    int code;
    int parameter;
    const char* text;
  };
  const Case cases[] = {
      {JERR_OUT_OF_MEMORY, 4, "Insufficient memory (case 4)"},
      {JERR_IMAGE_TOO_BIG, 65500, "Maximum supported image dimension is 65500 pixels"},
      {JERR_NO_SOI, 0x47, "Not a JPEG file: starts with ?"},  // two figures in the library: left alone
      {JERR_BAD_LENGTH, 7, "Bogus marker length"},
      {JWRN_BOGUS_ICC, 3, "Corrupted"},
  };
  for (const Case& c : cases) {
    jpeg_error_mgr err{};
    err.msg_code = c.code;
    err.msg_parm.i[0] = c.parameter;
    EXPECT_EQ(ErrorText(err), c.text) << c.code;
  }
}

}  // namespace
}  // namespace qv::jpeg_detail
