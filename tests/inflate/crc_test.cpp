// The CRC-32 update: every way of computing it (the tables, carry-less folding of 128-bit
// lanes, and of 512-bit lanes, where the processor has them) against the bytewise definition,
// over lengths and alignments that reach every tail and every fold loop, and across split
// updates.
#include <gtest/gtest.h>

#include <string>

#include "sfxeng/engine_state.h"
#include "sfxeng/stream.h"
#include "tests/inflate/engine_harness.h"
#include "tests/support/package_builder.h"
#include "tests/support/test_engine.h"

namespace {

uint32_t BytewiseCrc(uint32_t crc, const uint8_t* bytes, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

// Runs the checks with the start-up choice, with the wide fold turned off, and with the
// tables forced.
enum TCrcWay { StartUpChoice, NarrowFolding, Tables };

class CrcTest : public testing::TestWithParam<TCrcWay> {
 protected:
  void SetUp() override {
    qbinflate::StartEngineOnce();
    folding_ = Engine.Stream.CrcFolding;
    wideFolding_ = Engine.Stream.CrcWideFolding;
    if (GetParam() != StartUpChoice) Engine.Stream.CrcWideFolding = false;
    if (GetParam() == Tables) Engine.Stream.CrcFolding = false;
  }
  void TearDown() override {
    Engine.Stream.CrcFolding = folding_;
    Engine.Stream.CrcWideFolding = wideFolding_;
  }
  bool folding_ = false;
  bool wideFolding_ = false;
};

TEST_P(CrcTest, EveryLengthAndAlignmentMatchesTheBytewiseDefinition) {
  std::string data = qbtest::RandomBytes(700, 11);
  const uint8_t* base = reinterpret_cast<const uint8_t*>(data.data());
  for (int32_t offset = 0; offset < 16; ++offset) {
    for (int32_t n = 0; n <= 600; ++n) {
      uint32_t start = 0xFFFFFFFFu - static_cast<uint32_t>(n * 2654435761u);  // varied registers
      ASSERT_EQ(UpdateCrc(Engine, start, base + offset, n), BytewiseCrc(start, base + offset, n))
          << "offset " << offset << ", length " << n;
    }
  }
}

TEST_P(CrcTest, FlushSizedPiecesMatchZlib) {
  // The sizes flushes hand over: a whole first window, history steps, odd remainders.
  std::string data = qbtest::RandomBytes(65536 + 32768 + 32768 + 1697, 12);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data());
  uint32_t crc = 0xFFFFFFFFu;
  for (int32_t piece : {65536, 32768, 32768, 1697}) {
    crc = UpdateCrc(Engine, crc, p, piece);
    p += piece;
  }
  EXPECT_EQ(crc ^ 0xFFFFFFFFu, qbtest::Crc32(data));
  // Runs of one value and zeros, where a wrong fold constant would still cancel out less.
  for (char fill : {'\0', '\xFF', 'a'}) {
    std::string run(100000, fill);
    EXPECT_EQ(UpdateCrc(Engine, 0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(run.data()), 100000) ^ 0xFFFFFFFFu,
              qbtest::Crc32(run));
  }
}

std::string WayName(const testing::TestParamInfo<TCrcWay>& way) {
  const char* const names[] = {"StartUpChoice", "NarrowFolding", "Tables"};
  return names[way.param];
}

INSTANTIATE_TEST_SUITE_P(Ways, CrcTest, testing::Values(StartUpChoice, NarrowFolding, Tables), WayName);

}  // namespace
