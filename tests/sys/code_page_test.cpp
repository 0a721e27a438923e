// The code pages that names without a UTF-8 form are read in: Windows' own tables under wine,
// the stand-in's iconv natively; both must give the same characters. CP_ACP is 1252 in both
// (the stand-in's fixed choice, and wine's in the test runs' locale).
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace {

std::u16string Decode(UINT codePage, const std::string& bytes) {
  WCHAR wide[64];
  int n = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), wide, 64);
  std::u16string out;
  for (int i = 0; i < n; ++i) out += static_cast<char16_t>(wide[i]);
  return out;
}

TEST(CodePages, NamesReadAsWindowsReadsThem) {
  struct TCase {
    UINT CodePage;
    std::string Bytes;
    std::u16string Text;
  };
  const TCase cases[] = {
      {437, "Caf\x82", u"Caf\u00E9"},
      {850, "\x9D", u"\u00D8"},
      {866, "\x8F\xE0\xA8\xA2\xA5\xE2", u"\u041F\u0440\u0438\u0432\u0435\u0442"},
      {874, "\xA1", u"\u0E01"},
      {932, "\x93\xFA\x96\x7B", u"\u65E5\u672C"},
      {936, "\xD6\xD0\xCE\xC4", u"\u4E2D\u6587"},
      {949, "\xC7\xD1", u"\uD55C"},
      {950, "\xA4\xA4", u"\u4E2D"},
      {1250, "\xB9", u"\u0105"},
      {1251, "\xCF", u"\u041F"},
      {1252, "\x80\xE9", u"\u20AC\u00E9"},
      {1253, "\xC5", u"\u0395"},
      {1254, "\xFD", u"\u0131"},
      {1255, "\xF9", u"\u05E9"},
      {1256, "\xC7", u"\u0627"},
      {1257, "\xE0", u"\u0105"},
      {1258, "\xD0", u"\u0110"},
      {CP_ACP, "Gr\xF6\xDF" "e", u"Gr\u00F6\u00DFe"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.CodePage);
    EXPECT_EQ(Decode(c.CodePage, c.Bytes), c.Text);
  }
}

// Upper case as the file system compares names: one unit at a time, in every script, and no
// capital for a letter that has none of its own (sharp s stays).
TEST(CodePages, UpperCaseOfEachUnit) {
  WCHAR text[] = {u'a', 0x00E9, 0x03C3, 0x0436, 0x00DF, u'1', 0xD83D, 0xDE00, 0};
  const WCHAR upper[] = {u'A', 0x00C9, 0x03A3, 0x0416, 0x00DF, u'1', 0xD83D, 0xDE00, 0};
  EXPECT_EQ(CharUpperBuffW(text, 8), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(text[i], upper[i]) << i;
}

}  // namespace
