// Pieces of one deflate stream, judged by zlib: a file cut into pieces, each compressed on
// its own (primed with the window before it at zlib's levels, unprimed at libdeflate's) and
// laid end to end, must inflate to the file with the stream ending exactly at the last
// piece's end. The cases put the pieces' ends everywhere a bit can fall: text, random bytes
// (libdeflate ends those with stored blocks), runs, pieces of one byte and pieces that are
// not whole bytes' worth of codes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "tools/quillbox/deflate_piece.h"

namespace {

std::string Text(size_t size) {
  static const char* const words[] = {"package ", "launcher ", "entry ", "deflate ", "window ", "piece\n", "a ", "the "};
  std::mt19937 rnd(7);
  std::string s;
  while (s.size() < size) s += words[rnd() % 8];
  s.resize(size);
  return s;
}

std::string Random(size_t size) {
  std::mt19937 rnd(11);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rnd());
  return s;
}

// Text, then random bytes, then a long run: one file whose pieces differ in kind.
std::string Mixed(size_t size) {
  std::string s = Text(size / 3) + Random(size / 3);
  s.append(size - s.size(), 'z');
  return s;
}

std::string Join(const std::string& data, size_t pieceSize, int level) {
  std::string stream;
  size_t offset = 0;
  do {
    size_t length = std::min(pieceSize, data.size() - offset);
    bool last = offset + length == data.size();
    if (level > ZlibMaxLevel) {
      stream += DeflatePieceStrong(data.data() + offset, length, level, last);
    } else {
      size_t window = std::min(offset, DeflateWindowSize);
      stream += DeflatePiece(data.data() + offset - window, window, data.data() + offset, length, level, last);
    }
    offset += length;
  } while (offset < data.size());
  return stream;
}

// zlib's inflate of the whole stream: the bytes, and whether the stream ended at its end.
std::string Inflate(const std::string& stream, size_t expected, bool& endedAtEnd) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
  std::string out(expected + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  zs.avail_in = static_cast<uInt>(stream.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  endedAtEnd = rc == Z_STREAM_END && zs.avail_in == 0;
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

TEST(DeflatePiece, PiecesMakeOneStream) {
  struct Case {
    const char* What;
    std::string Data;
    size_t PieceSize;
  };
  const std::vector<Case> cases = {
      {"text in 64 KB pieces", Text(300000), 65536},
      {"text in pieces of an odd size", Text(200000), 65536 + 7},
      {"text in pieces smaller than the window", Text(50000), 4096},
      {"random bytes in 64 KB pieces", Random(200000), 65536},
      {"mixed in 100 KB pieces", Mixed(500000), 100000},
      {"a run in 1 KB pieces", std::string(20000, 'a'), 1024},
      {"pieces of one byte", Text(40), 1},
      {"pieces of three bytes", Random(31), 3},
      {"one piece", Text(1000), 65536},
      {"nothing", std::string(), 65536},
  };
  std::vector<int> levels = {0, 1, 6, 9};
  if (StrongLevelsAvailable()) levels.insert(levels.end(), {10, 11, 12});
  for (const Case& c : cases) {
    for (int level : levels) {
      SCOPED_TRACE(testing::Message() << c.What << ", level " << level);
      std::string stream = Join(c.Data, c.PieceSize, level);
      bool endedAtEnd = false;
      std::string back = Inflate(stream, c.Data.size(), endedAtEnd);
      EXPECT_TRUE(endedAtEnd) << "the stream does not end exactly with the last piece";
      EXPECT_TRUE(back == c.Data) << "inflated to " << back.size() << " bytes, not the " << c.Data.size();
    }
  }
}

// Priming is what lets a piece refer back: text repeated across a piece's edge costs almost
// nothing in the second piece, where an unprimed piece would spell it out again.
TEST(DeflatePiece, APrimedPieceRefersToTheWindow) {
  std::string half = Random(16000);
  std::string data = half + half;
  std::string primed = DeflatePiece(data.data(), 16000, data.data() + 16000, 16000, 9, true);
  std::string alone = DeflatePiece(nullptr, 0, data.data() + 16000, 16000, 9, true);
  EXPECT_LT(primed.size(), 200u);
  EXPECT_GT(alone.size(), 15000u);
}

TEST(DeflatePiece, StrongLevelsAreThereOnlyWithLibdeflate) {
  if (StrongLevelsAvailable()) {
    std::string data = Text(5000);
    EXPECT_LT(DeflatePieceStrong(data.data(), data.size(), 12, true).size(), data.size() / 2);
  } else {
    EXPECT_THROW(DeflatePieceStrong("x", 1, 12, true), std::runtime_error);
  }
}

}  // namespace
