/*
 * Checks the texts and decisions behind the displayed readings: when to sample, uptime, memory,
 * network rates, processor load and lock keys. The formatters write into a buffer passed with its
 * size, so the suites format into a local array and compare the resulting string. The free and
 * total memory texts, like the receive and transmit rates, get the same input side by side because
 * each changes its form at its own threshold. Of the functions called here, only the tick phase
 * carries state from call to call, in a variable the caller holds.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/readings_core.h"

namespace {

// The phase must start at 0. Calls 4, 8 and 12 report a sample, and the twelfth leaves the phase
// at 0, ready for another round of four.
TEST(TickPhase, SamplesOnEveryFourthCall) {
  uint32_t phase = 0;
  std::string pattern;
  for (int call = 1; call <= 12; ++call) pattern += advance_tick_phase(&phase) ? 'S' : '.';
  // The first call comes from the bar's creation, so the samples fall on timer ticks 3, 7, 11.
  EXPECT_EQ(pattern, "...S...S...S");
  EXPECT_EQ(phase, 0u);
}

struct UptimeCase {
  uint32_t seconds;
  bool with_seconds;
  const char* text;
};

class UptimeText : public testing::TestWithParam<UptimeCase> {};

TEST_P(UptimeText, Formats) {
  char text[32];
  format_uptime(text, sizeof text, GetParam().seconds, GetParam().with_seconds);
  EXPECT_STREQ(text, GetParam().text);
}

// Days and hours are left out while nothing larger than them has appeared, but once a unit is
// written the smaller ones follow even at zero: 86400 gives 1d 0h 0m. 90061 is 86400 + 3600 + 60 +
// 1, one of each unit. Without seconds the remainder is dropped and not rounded, so 59 gives 0m.
INSTANTIATE_TEST_SUITE_P(Cases, UptimeText,
                         testing::Values(UptimeCase{0, false, "0m"}, UptimeCase{0, true, "0m 0s"},
                                         UptimeCase{59, false, "0m"},
                                         UptimeCase{59, true, "0m 59s"},
                                         UptimeCase{3599, true, "59m 59s"},
                                         UptimeCase{3600, false, "1h 0m"},
                                         UptimeCase{86399, false, "23h 59m"},
                                         UptimeCase{86400, false, "1d 0h 0m"},
                                         UptimeCase{90061, false, "1d 1h 1m"},
                                         UptimeCase{90061, true, "1d 1h 1m 1s"},
                                         // 2^32 ms, 60 and 400 days of uptime
                                         UptimeCase{4294967, true, "49d 17h 2m 47s"},
                                         UptimeCase{5184000, false, "60d 0h 0m"},
                                         UptimeCase{34560000, true, "400d 0h 0m 0s"},
                                         UptimeCase{4294967295u, true, "49710d 6h 28m 15s"}));

// Six bytes hold five characters and the terminator, so 1d 1h 1m 1s is cut behind the first h and
// still ends properly.
TEST(UptimeText, CutsToTheBuffer) {
  char text[6];
  format_uptime(text, sizeof text, 90061, true);
  EXPECT_STREQ(text, "1d 1h");
}

struct MemoryCase {
  uint64_t bytes;
  const char* free_text;
  const char* total_text;
};

class MemoryText : public testing::TestWithParam<MemoryCase> {};

// Both texts count in powers of 1024, but the total changes to GB from 1000000000 bytes and the
// free amount only from 1073741824. That is why 1000000000 reads 953 MB in one and 0.93 GB in the
// other. Megabytes are cut (1073741823 gives 1023), gigabytes are rounded to two decimals (the
// same value gives 1.00).
TEST_P(MemoryText, SwitchesToGigabytesAtItsOwnThreshold) {
  char text[32];
  format_free_memory(text, sizeof text, GetParam().bytes);
  EXPECT_STREQ(text, GetParam().free_text);
  format_total_memory(text, sizeof text, GetParam().bytes);
  EXPECT_STREQ(text, GetParam().total_text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryText,
    testing::Values(MemoryCase{0, "0 MB", "0 MB"},
                    MemoryCase{999999999, "953 MB", "953 MB"},
                    MemoryCase{1000000000, "953 MB", "0.93 GB"},
                    MemoryCase{1073741823, "1023 MB", "1.00 GB"},
                    MemoryCase{1073741824, "1.00 GB", "1.00 GB"},
                    // Above 4 GiB, where a 32-bit value would have wrapped.
                    MemoryCase{17179869184ull + 536870912ull, "16.50 GB", "16.50 GB"}));

struct AlarmCase {
  uint64_t free_phys;
  uint64_t total_phys;
  bool low;
};

class LowMemory : public testing::TestWithParam<AlarmCase> {};

// Low means strictly less than a tenth of the total in whole numbers. For 17179869184 the tenth is
// 1717986918, so 1717986917 is the last value to raise the alarm. A total of 0 raises none, as 0
// is not below 0.
TEST_P(LowMemory, BelowATenthOfTheTotal) {
  EXPECT_EQ(is_low_memory(GetParam().free_phys, GetParam().total_phys), GetParam().low);
}

INSTANTIATE_TEST_SUITE_P(Cases, LowMemory,
                         testing::Values(AlarmCase{100, 1000, false}, AlarmCase{99, 1000, true},
                                         // The tenth is truncated: 1009 / 10 is 100.
                                         AlarmCase{100, 1009, false}, AlarmCase{99, 1009, true},
                                         AlarmCase{0, 0, false},
                                         AlarmCase{1717986917, 17179869184ull, true},
                                         AlarmCase{1717986918, 17179869184ull, false}));

struct RateCase {
  uint64_t delta;
  uint32_t elapsed_ms;
  const char* rx_text;
  const char* tx_text;
};

class RateText : public testing::TestWithParam<RateCase> {};

// The rate is bytes per millisecond: 5000 over 976 ms is 5.12, written 5.1. The transmit text
// drops its decimal from 1000 on, the receive text only from 20000 on. The unrounded rate decides,
// so 99996 over 100 ms, which is 999.96, still keeps the decimal in both.
TEST_P(RateText, KeepsItsDecimalBelowItsThreshold) {
  char text[32];
  format_rx_rate(text, sizeof text, GetParam().delta, GetParam().elapsed_ms);
  EXPECT_STREQ(text, GetParam().rx_text);
  format_tx_rate(text, sizeof text, GetParam().delta, GetParam().elapsed_ms);
  EXPECT_STREQ(text, GetParam().tx_text);
}

INSTANTIATE_TEST_SUITE_P(Cases, RateText,
                         testing::Values(RateCase{0, 1000, "0.0", "0.0"},
                                         // No time elapsed: no rate, never "nan" or "inf".
                                         RateCase{0, 0, "0.0", "0.0"},
                                         RateCase{5000, 0, "0.0", "0.0"},
                                         RateCase{5000, 976, "5.1", "5.1"},
                                         RateCase{9999, 10, "999.9", "999.9"},
                                         // Below the threshold, yet printed rounded up.
                                         RateCase{99996, 100, "1000.0", "1000.0"},
                                         RateCase{10000, 10, "1000.0", "1000"},
                                         RateCase{199999, 10, "19999.9", "20000"},
                                         RateCase{200000, 10, "20000", "20000"},
                                         RateCase{4294967295u, 1, "4294967295", "4294967295"},
                                         // More bytes in one sample than 32 bits hold.
                                         RateCase{5000000000ull, 976, "5122951", "5122951"}));

struct CpuCase {
  double percent;
  const char* text;
};

class CpuText : public testing::TestWithParam<CpuCase> {};

// The result is held to the range of an unsigned 32-bit number, so -3 gives 0 and 1e300 gives
// 4294967295. There is no stop at 100: 100.7 gives 101.
TEST_P(CpuText, RoundsHalfUp) {
  char text[16];
  format_cpu(text, sizeof text, GetParam().percent);
  EXPECT_STREQ(text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, CpuText,
                         testing::Values(CpuCase{0.0, "0"}, CpuCase{0.49, "0"},
                                         CpuCase{49.49, "49"}, CpuCase{49.5, "50"},
                                         CpuCase{100.0, "100"}, CpuCase{100.7, "101"},
                                         CpuCase{-3.0, "0"}, CpuCase{1e300, "4294967295"}));

// Caps is 4, num is 2 and scroll is 1; a capital letter means the key is on. Each key also has a
// case alone, since swapped bits would go unnoticed with all keys on or all off.
TEST(LockKeys, LettersFollowTheirBits) {
  struct Case {
    bool caps, num, scroll;
    uint32_t bits;
    const char* letters;
  };
  const Case cases[] = {
      {false, false, false, 0, "cns"}, {true, false, false, 4, "Cns"},
      {false, true, false, 2, "cNs"},  {false, false, true, 1, "cnS"},
      {true, true, true, 7, "CNS"},
  };
  for (const Case& c : cases) {
    uint32_t bits = lock_key_bits(c.caps, c.num, c.scroll);
    EXPECT_EQ(bits, c.bits);
    // The first letter is made a std::string so that + joins the texts.
    std::string letters = std::string(lock_key_letter(bits, lock_caps)) +
                          lock_key_letter(bits, lock_num) + lock_key_letter(bits, lock_scroll);
    EXPECT_EQ(letters, c.letters) << "bits " << bits;
  }
}

}  // namespace
