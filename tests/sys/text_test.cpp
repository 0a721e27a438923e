// The fixed texts and heap copies of sys/text.h: cut-off at the capacity and the shared
// empty copy.
#include "sys/text.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

// A cut append still stores what fits. After 2000 characters the 50 more must overrun, so the test
// relies on TextCapacity - 1 being at least 2000 and below 2050.
TEST(Text, AppendStopsAtTheCapacityAndSaysSo) {
  static TText text;
  TextClear(text);
  std::string block(1000, 'a');
  EXPECT_TRUE(TextAppendZ(text, block.c_str()));
  EXPECT_TRUE(TextAppend(text, block.data(), 1000));
  EXPECT_FALSE(TextAppend(text, "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghij", 50));
  EXPECT_EQ(text.Length, TextCapacity - 1);
  EXPECT_EQ(strlen(text.Chars), static_cast<size_t>(TextCapacity - 1));
  EXPECT_FALSE(TextAppendZ(text, "x"));
  // Nothing is cut from an empty string, so it succeeds even on a full text.
  EXPECT_TRUE(TextAppendZ(text, ""));
  // One character too many, as the terminating zero takes the last place.
  std::string longer(TextCapacity, 'b');
  EXPECT_FALSE(TextAssignZ(text, longer.c_str()));
  EXPECT_EQ(text.Length, TextCapacity - 1);
}

TEST(Text, EqualsComparesWholeTexts) {
  static TText text;
  ASSERT_TRUE(TextAssignZ(text, "C:\\A"));
  EXPECT_TRUE(TextEquals(text, "C:\\A"));
  EXPECT_FALSE(TextEquals(text, "C:\\"));
  EXPECT_FALSE(TextEquals(text, "C:\\AB"));
  // The second argument bounds the count, whether or not the zero is reached.
  EXPECT_EQ(CStrLength("abc", 2), 2);
  EXPECT_EQ(CStrLength("abc", 10), 3);
}

TEST(Text, HeapCopies) {
  char* empty = HeapTextCopy("ignored", 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  HeapTextFree(empty);  // the shared empty text survives this
  // Compares pointers, not contents: each zero-length copy gives the same address.
  EXPECT_EQ(HeapTextCopy("x", 0), empty);
  char* copy = HeapTextCopy("abcdef", 3);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "abc");
  HeapTextFree(copy);
  HeapTextFree(nullptr);
}

}  // namespace
