/*
 * Checks the interface list, the counter deltas, the timing of address looks and a few text and
 * cost helpers without asking the system for anything: the tests hand in plain rows, tick counts
 * and a fake row reader. Entries come from append_interface and are released with free by whoever
 * built the list, the fixture or the test body. The counter tests carry one CounterState from
 * reading to reading, because a delta depends on what the previous reading counted, so the steps
 * of a case must run in order. The address watch tests build up state from sample to sample in the
 * same way.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/interfaces_core.h"
#include "core/readings_core.h"

namespace {

// The machine's interfaces as the build's fake row reader sees them, by if_index.
struct FakeRows {
  // An index without a key here stands for an interface whose row can no longer be read;
  // read_fake_row then reports failure.
  std::map<uint32_t, InterfaceRow> rows;

  // The copy is bounded only by the string's own size, so the description must fit into
  // row.description. The length excludes a terminator, and setting the same index again replaces
  // the row.
  void set(uint32_t if_index, const std::string& description = "") {
    InterfaceRow row = {};
    row.description_length = (uint32_t)description.size();
    memcpy(row.description, description.data(), description.size());
    rows[if_index] = row;
  }
};

// The context must point to a FakeRows, which is why the tests pass &rows along with this
// function. On an unknown index *row stays untouched.
bool read_fake_row(void* context, uint32_t if_index, InterfaceRow* row) {
  FakeRows* fake = static_cast<FakeRows*>(context);
  auto found = fake->rows.find(if_index);
  if (found == fake->rows.end()) return false;
  *row = found->second;
  return true;
}

// The error counts are derived from the octets, so a test can check all four values from two
// numbers: 7000 in and 8000 out give 7 and 8 errors.
CounterRow counter_row(uint32_t if_index, uint64_t in, uint64_t out) {
  return {if_index, in, out, in / 1000, out / 1000};
}

uint32_t address_of(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t bytes[4] = {a, b, c, d};
  uint32_t address;
  memcpy(&address, bytes, 4);
  return address;
}

// Owns the list and the counter state of one test. GoogleTest makes a new fixture object for each
// test, so no entry or previous sum carries over.
class InterfaceListTest : public testing::Test {
 protected:
  ~InterfaceListTest() override {
    // The next pointer has to be taken before the entry is freed, since reading it afterwards
    // would touch released memory.
    for (InterfaceEntry* entry = list.head; entry;) {
      InterfaceEntry* next = entry->next;
      free(entry);
      entry = next;
    }
    // Both buffers are still null in tests that never read counters, and free accepts null.
    free(state.counted);
    free(state.scratch);
  }

  // The row's fields are address, index, mask, broadcast and reassembly size. The row is a local
  // that ends with this call, so the entry can rely only on values copied out of it. The returned
  // entry stays owned by the list.
  InterfaceEntry* add(uint32_t if_index, uint32_t address = 0) {
    AddressRow row = {address, if_index, 0x00FFFFFF, 1, 65535};
    return append_interface(&list, &row);
  }

  // An all-zero list is a valid empty one, and an all-zero state means that nothing was read yet;
  // no set-up call is needed.
  InterfaceList list = {};
  CounterState state = {};
  FakeRows rows;
};

// The first entry must become both ends of the list and the second only the tail. The text stays
// empty at this stage because complete_interfaces fills it later.
TEST_F(InterfaceListTest, BuildCopiesTheAddressRowAndAppendsInOrder) {
  InterfaceEntry* first = add(7, address_of(192, 168, 1, 10));
  InterfaceEntry* second = add(1, address_of(127, 0, 0, 1));
  ASSERT_EQ(list.head, first);
  ASSERT_EQ(list.tail, second);
  EXPECT_EQ(first->next, second);
  EXPECT_EQ(second->next, nullptr);
  EXPECT_EQ(first->if_index, 7u);
  EXPECT_EQ(first->mask, 0x00FFFFFFu);
  EXPECT_EQ(first->broadcast, 1u);
  EXPECT_EQ(first->reasm_size, 65535u);
  EXPECT_EQ(first->selected, 0);
  EXPECT_STREQ(first->ip_text, "");
}

// Indexes 1, 3 and 5 have rows and take the numbers 0, 1 and 2 in list order; 2 and 4 have none
// and take 3 and 4. The numbers therefore do not follow list positions: gone1 is second in the
// list but has number 3.
TEST_F(InterfaceListTest, EntriesWithoutARowAreNumberedAfterAllOthers) {
  InterfaceEntry* a = add(1, address_of(10, 0, 0, 1));
  InterfaceEntry* gone1 = add(2, address_of(10, 0, 0, 2));
  InterfaceEntry* b = add(3, address_of(255, 255, 255, 255));
  InterfaceEntry* gone2 = add(4, address_of(10, 0, 0, 4));
  InterfaceEntry* c = add(5, address_of(0, 0, 0, 0));
  rows.set(1, "Loopback");
  rows.set(3, "eth0");
  // An empty description still counts as a row, so this entry is numbered among the readable ones.
  rows.set(5, "");
  complete_interfaces(&list, read_fake_row, &rows);

  EXPECT_EQ(a->display_index, 0);
  EXPECT_EQ(b->display_index, 1);
  EXPECT_EQ(c->display_index, 2);
  EXPECT_EQ(gone1->display_index, 3);
  EXPECT_EQ(gone2->display_index, 4);
  EXPECT_STREQ(a->ip_text, "10.0.0.1");
  EXPECT_STREQ(b->ip_text, "255.255.255.255");
  EXPECT_STREQ(c->ip_text, "0.0.0.0");
  EXPECT_STREQ(a->description, "Loopback");
  // An entry without a row keeps empty texts even though its address is known.
  EXPECT_STREQ(gone1->ip_text, "");
  EXPECT_STREQ(gone1->description, "");

  // The numbers must run from 0 without gaps, so that every number below the entry count finds an
  // entry and the count itself finds none.
  for (int32_t number = 0; number < 5; ++number) EXPECT_NE(find_interface(&list, number), nullptr);
  EXPECT_EQ(find_interface(&list, 3), gone1);
  EXPECT_EQ(find_interface(&list, 5), nullptr);
}

// The buffer needs 257 bytes, 256 of text and the zero. Index 257 is the first byte behind that,
// and the '#' there shows whether the copy ran over: a length of 300 must still end at 256.
TEST(InterfaceDescription, KeepsAtMost256BytesAndEndsWithZero) {
  struct Case {
    uint32_t length;
    size_t expected;
  };
  const Case cases[] = {{0, 0}, {255, 255}, {256, 256}, {300, 256}};
  // The source holds no zero byte, so the length passed in is the only thing that can end the
  // copy.
  uint8_t bytes[300];
  memset(bytes, 'x', sizeof bytes);
  for (const Case& c : cases) {
    char description[257 + 8];
    memset(description, '#', sizeof description);
    copy_description(description, bytes, c.length);
    EXPECT_EQ(strlen(description), c.expected) << "length " << c.length;
    EXPECT_EQ(description[257], '#') << "length " << c.length;
  }
}

// One counter reading: which entries are selected, the counter rows the reading finds (an
// interface without a row cannot be read), the tick count, and the readings expected.
struct Reading {
  // Positions count from 0 in if_indexes and are not interface indexes: with {7, 3}, position 1 is
  // interface 3.
  std::vector<int> selected;  // positions in the list
  // Leaving out the row of a selected interface costs two deltas: the reading without it gives 0,
  // and so does the next one with it, since the set of counted interfaces changed both times.
  std::map<uint32_t, std::pair<uint64_t, uint64_t>> rows;  // if_index -> in, out
  // Repeating the previous tick makes the step no reading at all. After ticks 2000, 2000, 2000 and
  // 2976, the last step counts 3000 - 2000 octets over 976 ms, from the first reading at 2000.
  uint32_t tick;
  uint64_t rx_delta;
  uint64_t tx_delta;
  // The first reading has no earlier tick to subtract, so 1000 is expected there whatever the tick
  // is.
  uint32_t elapsed_ms;
};

struct CounterCase {
  // Ends up in the test's name through the lambda at the end of the table, so it must be unique
  // and hold only letters, digits or underscores.
  const char* name;
  // An index may occur twice, as an interface with two addresses has two entries. With {4, 4, 5}
  // and both entries of 4 selected, a rise from 1000 to 1400 must give 400, not 800.
  std::vector<uint32_t> if_indexes;  // one entry each, in list order
  std::vector<Reading> readings;
};

class CounterReading : public testing::TestWithParam<CounterCase> {};

// Plays the readings of one case in order against a single list and state.
TEST_P(CounterReading, Deltas) {
  const CounterCase& c = GetParam();
  InterfaceList list = {};
  std::vector<InterfaceEntry*> entries;
  for (uint32_t if_index : c.if_indexes) {
    // Only the index matters here, because counter rows are matched to entries by it.
    AddressRow row = {0, if_index, 0, 0, 0};
    entries.push_back(append_interface(&list, &row));
  }
  CounterState state = {};
  // Shared by all steps on purpose: a second reading within one tick is expected to leave the
  // earlier values standing, which a new object per step could not show.
  Readings readings;
  for (size_t step = 0; step < c.readings.size(); ++step) {
    const Reading& r = c.readings[step];
    // The table's order is the system's: here the reverse of the interface indexes.
    std::vector<CounterRow> rows;
    // The map iterates in ascending order, so going backwards gives descending indexes; a lookup
    // that relied on ascending rows would fail here.
    for (auto row = r.rows.rbegin(); row != r.rows.rend(); ++row)
      rows.push_back(counter_row(row->first, row->second.first, row->second.second));
    // Clearing first makes the selection exactly that of this step; otherwise an interface removed
    // in a later step would stay selected.
    for (InterfaceEntry* entry : entries) entry->selected = 0;
    for (int position : r.selected) entries[position]->selected = 1;
    read_counters(&list, &state, rows.data(), (uint32_t)rows.size(), r.tick, &readings);
    EXPECT_EQ(readings.rx_delta, r.rx_delta) << "reading " << step;
    EXPECT_EQ(readings.tx_delta, r.tx_delta) << "reading " << step;
    EXPECT_EQ(readings.elapsed_ms, r.elapsed_ms) << "reading " << step;
  }
  // This test has no InterfaceListTest fixture behind it, so it releases the entries and both
  // buffers itself.
  for (InterfaceEntry* entry : entries) free(entry);
  free(state.counted);
  free(state.scratch);
}

// This is 256 ms before the 32-bit tick count wraps. The next tick, 0x2E8 or 744, gives 256 + 744
// = 1000 ms by unsigned subtraction, and 0x6C0 gives 1728 - 744 = 984.
const uint32_t wrap_tick = 0xFFFFFF00u;
// The ull suffix makes the shift 64 bits wide; shifting a 32-bit one by 32 would be undefined. A
// counter going from two_32 - 0x100 to two_32 + 0x100 must give 0x200.
const uint64_t two_32 = 1ull << 32;
const uint64_t two_33 = 1ull << 33;

// A step reads as selected positions, rows of {if_index, {in, out}}, tick, then expected rx, tx
// and elapsed. The last step of FirstReadingsAfterStartUp gives 3500 - 2000 = 1500, 260 - 200 = 60
// and 1808 - 832 = 976. A delta of 0 is expected when the counted set differs from the previous
// one, the sum dropped or the previous sum was 0. In and out are judged apart: in
// ThirtyTwoBitCounterWraps in gives 0 while out gives 0x11.
INSTANTIATE_TEST_SUITE_P(
    Cases, CounterReading,
    testing::Values(
        CounterCase{"NothingSelected",
                    {1},
                    {{{}, {{1, {500, 50}}}, 5000, 0, 0, 1000},
                     {{}, {{1, {900, 90}}}, 5976, 0, 0, 976}}},
        CounterCase{"FirstReadingsAfterStartUp",
                    {1, 2},
                    // Start-up reads with nothing selected; the selection from the settings
                    // then gives 0 once more, and real rates follow.
                    {{{}, {{1, {1000, 100}}, {2, {7000, 700}}}, 100, 0, 0, 1000},
                     {{0}, {{1, {2000, 200}}, {2, {7000, 700}}}, 832, 0, 0, 732},
                     {{0}, {{1, {3500, 260}}, {2, {7000, 700}}}, 1808, 1500, 60, 976}}},
        CounterCase{"InterfaceAdded",
                    {1, 2},
                    {{{0}, {{1, {1000, 100}}, {2, {900000, 800000}}}, 1000, 0, 0, 1000},
                     {{0}, {{1, {2000, 300}}, {2, {900500, 800500}}}, 2000, 1000, 200, 1000},
                     // Not the added interface's whole counter: the set changed.
                     {{0, 1}, {{1, {3000, 500}}, {2, {901000, 801000}}}, 3000, 0, 0, 1000},
                     {{0, 1}, {{1, {4000, 700}}, {2, {901600, 801100}}}, 4000, 1600, 300, 1000}}},
        CounterCase{"InterfaceRemoved",
                    {1, 2},
                    {{{0, 1}, {{1, {1000, 100}}, {2, {5000, 500}}}, 1000, 0, 0, 1000},
                     {{0, 1}, {{1, {1100, 110}}, {2, {5100, 510}}}, 2000, 200, 20, 1000},
                     {{1}, {{1, {1200, 120}}, {2, {5200, 520}}}, 3000, 0, 0, 1000},
                     {{1}, {{1, {1300, 130}}, {2, {5300, 530}}}, 4000, 100, 10, 1000}}},
        CounterCase{"InterfacesSwapped",
                    {1, 2},
                    {{{0}, {{1, {1000, 100}}, {2, {50000, 5000}}}, 1000, 0, 0, 1000},
                     {{0}, {{1, {1100, 110}}, {2, {50100, 5010}}}, 2000, 100, 10, 1000},
                     // Same number of interfaces, a higher sum, but another interface.
                     {{1}, {{1, {1200, 120}}, {2, {50200, 5020}}}, 3000, 0, 0, 1000},
                     {{1}, {{1, {1300, 130}}, {2, {50300, 5030}}}, 4000, 100, 10, 1000}}},
        CounterCase{"TwoAddressesOfOneInterface",
                    {4, 4, 5},
                    {{{0}, {{4, {1000, 100}}, {5, {10, 1}}}, 1000, 0, 0, 1000},
                     // The second address adds nothing to the set: a real delta at once,
                     // and the interface counts once.
                     {{0, 1}, {{4, {1400, 140}}, {5, {10, 1}}}, 2000, 400, 40, 1000},
                     {{0, 1}, {{4, {1900, 190}}, {5, {10, 1}}}, 3000, 500, 50, 1000},
                     {{1}, {{4, {2000, 200}}, {5, {10, 1}}}, 4000, 100, 10, 1000},
                     {{1, 2}, {{4, {2100, 210}}, {5, {20, 2}}}, 5000, 0, 0, 1000},
                     {{0, 1, 2}, {{4, {2200, 220}}, {5, {30, 3}}}, 6000, 110, 11, 1000}}},
        CounterCase{"CountersCrossTwoTo32And33",
                    {1},
                    {{{0}, {{1, {two_32 - 0x100, two_33 - 0x10}}}, 1000, 0, 0, 1000},
                     {{0}, {{1, {two_32 + 0x100, two_33 + 0x10}}}, 2000, 0x200, 0x20, 1000},
                     // Gigabytes per second: deltas beyond 32 bits.
                     {{0}, {{1, {two_33 + 0x100, 3 * two_33}}}, 3000, two_32, 2 * two_33 - 0x10, 1000},
                     {{0}, {{1, {two_33 + 0x101, 3 * two_33 + 1}}}, 4000, 1, 1, 1000}}},
        CounterCase{"CounterResetToZero",
                    {1},
                    {{{0}, {{1, {5 * two_32, 7 * two_32}}}, 1000, 0, 0, 1000},
                     {{0}, {{1, {5 * two_32 + 10, 7 * two_32 + 20}}}, 2000, 10, 20, 1000},
                     {{0}, {{1, {0, 0}}}, 3000, 0, 0, 1000},
                     // After a sum of 0 the next reading gives 0 too.
                     {{0}, {{1, {300, 30}}}, 4000, 0, 0, 1000},
                     {{0}, {{1, {400, 40}}}, 5000, 100, 10, 1000}}},
        CounterCase{"ThirtyTwoBitCounterWraps",
                    {1},
                    // Where the system has only 32-bit counters, a wrap makes the sum drop.
                    {{{0}, {{1, {0xFFFFFF00u, 0x7FFFFFFFu}}}, 1000, 0, 0, 1000},
                     {{0}, {{1, {0x100, 0x80000010u}}}, 2000, 0, 0x11, 1000},
                     {{0}, {{1, {0x300, 0x80000020u}}}, 3000, 0x200, 0x10, 1000}}},
        CounterCase{"SumOverTwoInterfacesPassesTwoTo32",
                    {1, 2},
                    // Neither counter wraps; a 32-bit sum of the two would.
                    {{{0, 1}, {{1, {0x80000000u, 0xFFFFFFF0u}}, {2, {0x7FFFFF00u, 8}}}, 1000, 0, 0, 1000},
                     {{0, 1}, {{1, {0x80000000u, 0xFFFFFFF8u}}, {2, {0x80000000u, 16}}}, 2000, 0x100, 16, 1000},
                     {{0, 1}, {{1, {0x80000100u, 0xFFFFFFFFu}}, {2, {0x80000100u, 17}}}, 3000, 0x200, 8, 1000}}},
        CounterCase{"PreviousSumZero",
                    {1},
                    {{{0}, {{1, {0, 0}}}, 1000, 0, 0, 1000},
                     {{0}, {{1, {800, 80}}}, 2000, 0, 0, 1000},
                     {{0}, {{1, {900, 90}}}, 3000, 100, 10, 1000}}},
        CounterCase{"RowMissingFromTheTableForOneReading",
                    {1, 2},
                    {{{0, 1}, {{1, {1000, 100}}, {2, {2000, 200}}}, 1000, 0, 0, 1000},
                     {{0, 1}, {{1, {1100, 110}}, {2, {2100, 210}}}, 2000, 200, 20, 1000},
                     {{0, 1}, {{1, {1200, 120}}}, 3000, 0, 0, 1000},
                     {{0, 1}, {{1, {1300, 130}}, {2, {2300, 230}}}, 4000, 0, 0, 1000},
                     {{0, 1}, {{1, {1400, 140}}, {2, {2400, 240}}}, 5000, 200, 20, 1000},
                     // No rows at all (the table could not be had).
                     {{0, 1}, {}, 6000, 0, 0, 1000},
                     {{0, 1}, {{1, {1600, 160}}, {2, {2600, 260}}}, 7000, 0, 0, 1000},
                     {{0, 1}, {{1, {1700, 170}}, {2, {2700, 270}}}, 8000, 200, 20, 1000}}},
        CounterCase{"TableHoldsInterfacesWithoutEntries",
                    {7, 3},
                    // Rows of interfaces the list does not hold, before, between and after.
                    {{{0, 1}, {{1, {9, 9}}, {3, {100, 10}}, {5, {9, 9}}, {7, {1000, 100}}, {9, {9, 9}}}, 1000, 0, 0, 1000},
                     {{0, 1}, {{1, {99, 99}}, {3, {150, 15}}, {5, {99, 99}}, {7, {1250, 125}}, {9, {99, 99}}}, 2000, 300, 30, 1000}}},
        // A burst of timer messages: a second reading within one step of the tick count is
        // no reading; the last rates stay, and the next reading counts from the last real one.
        CounterCase{"SecondReadingWithinOneTick",
                    {1},
                    {{{0}, {{1, {1000, 100}}}, 1000, 0, 0, 1000},
                     {{0}, {{1, {2000, 300}}}, 2000, 1000, 200, 1000},
                     {{0}, {{1, {2500, 400}}}, 2000, 1000, 200, 1000},
                     {{0}, {{1, {2600, 420}}}, 2000, 1000, 200, 1000},
                     {{0}, {{1, {3000, 500}}}, 2976, 1000, 200, 976}}},
        CounterCase{"TickCountWraps",
                    {1},
                    {{{0}, {{1, {1000, 100}}}, wrap_tick, 0, 0, 1000},
                     {{0}, {{1, {2000, 200}}}, 0x2E8, 1000, 100, 1000},
                     {{0}, {{1, {2976, 297}}}, 0x6C0, 976, 97, 984}}}),
    [](const testing::TestParamInfo<CounterCase>& info) { return std::string(info.param.name); });

// Covers what read_counters writes into the entries themselves, where the table above covers the
// sums.
TEST_F(InterfaceListTest, ReadingStoresRowCountersOfSelectedEntriesOnly) {
  InterfaceEntry* a = add(1);
  InterfaceEntry* b = add(2);
  InterfaceEntry* c = add(3);
  EXPECT_FALSE(any_interface_selected(&list));
  a->selected = 1;
  c->selected = 1;
  EXPECT_TRUE(any_interface_selected(&list));
  // The rows stand in the opposite order to the list, and the value above 32 bits shows that the
  // stored counter is not cut.
  CounterRow table[] = {counter_row(2, 7000, 8000), counter_row(1, 5 * two_32 + 5000, 6000)};
  Readings readings;
  read_counters(&list, &state, table, 2, 1000, &readings);
  EXPECT_EQ(a->in_octets, 5 * two_32 + 5000);
  EXPECT_EQ(a->out_octets, 6000u);
  EXPECT_EQ(a->in_errors, (5 * two_32 + 5000) / 1000);
  EXPECT_EQ(a->out_errors, 6u);
  EXPECT_EQ(b->in_octets, 0u);  // not selected
  EXPECT_EQ(c->in_octets, 0u);  // no row

  // A row that cannot be read leaves the stored counters as they were.
  CounterRow later[] = {counter_row(3, 10, 10)};
  // Now c has a row and a has none. The counted set goes from interface 1 to interface 3, so the
  // delta is 0 although c's counter was stored.
  read_counters(&list, &state, later, 1, 2000, &readings);
  EXPECT_EQ(a->in_octets, 5 * two_32 + 5000);
  EXPECT_EQ(c->in_octets, 10u);
  EXPECT_EQ(readings.rx_delta, 0u);
}

// A null table is allowed with a count of 0. Time is measured all the same: 1376 - 400 = 976 ms.
TEST_F(InterfaceListTest, EmptyListStillMeasuresTime) {
  Readings readings;
  read_counters(&list, &state, nullptr, 0, 400, &readings);
  EXPECT_EQ(readings.elapsed_ms, 1000u);
  read_counters(&list, &state, nullptr, 0, 1376, &readings);
  EXPECT_EQ(readings.elapsed_ms, 976u);
  EXPECT_EQ(readings.rx_delta, 0u);
  EXPECT_EQ(readings.tx_delta, 0u);
}

TEST(AddressWatch, LooksWhenDueOrSignalled) {
  const AddressWatchMode none = AddressWatchMode::none, slow = AddressWatchMode::slow,
                         fast = AddressWatchMode::fast;
  struct Step {
    AddressWatchMode mode;
    bool signalled;
    bool due;
  };
  // Fast: every third sample, and at once after a signal, from which the count starts again.
  // None: a signal alone, and the samples meanwhile do not count.
  const Step steps[] = {{fast, false, false}, {fast, false, false}, {fast, false, true},  {fast, false, false},
                        {fast, true, true},   {fast, false, false}, {fast, false, false}, {fast, false, true},
                        {fast, true, true},   {fast, true, true},   {none, false, false}, {none, false, false},
                        {none, true, true},   {fast, false, false}, {fast, false, false}, {fast, false, true}};
  // A zeroed watch already spaces fast looks three samples apart, as the first three steps show.
  // The last step is due, so the slow count below starts afresh.
  AddressWatch watch = {};
  int i = 0;
  for (const Step& step : steps) EXPECT_EQ(address_watch_due(&watch, step.signalled, step.mode), step.due) << "sample " << i++;
  // Slow: every thirtieth sample.
  for (int sample = 1; sample < 30; ++sample) EXPECT_FALSE(address_watch_due(&watch, false, slow)) << sample;
  EXPECT_TRUE(address_watch_due(&watch, false, slow));
  // A signal makes a look due at once in slow mode too, here on the very first sample after the
  // previous look.
  EXPECT_TRUE(address_watch_due(&watch, true, slow));

  // A look that takes long spaces the fast ones, up to every sixth sample; the slow ones stay
  // thirty samples apart.
  struct Length {
    uint32_t milliseconds;
    uint32_t interval;
  };
  // The interval grows with the length of the look but stays within 3 and 6: 146 ms still gives 3
  // and 147 ms gives 4. The value near the top of 32 bits must end at 6 as well, not wrap to a
  // small one. The last row leaves 6 behind, which the fast samples below depend on.
  const Length lengths[] = {{0, 3}, {5, 3}, {146, 3}, {147, 4}, {200, 5}, {290, 6}, {5000, 6}, {4000000000u, 6}};
  for (const Length& length : lengths) {
    address_look_took(&watch, length.milliseconds);
    EXPECT_EQ(watch.interval, length.interval) << length.milliseconds << " ms";
  }
  // Starts the count anew, so that exactly five samples pass before the sixth is due.
  watch.samples = 0;
  for (int sample = 1; sample < 6; ++sample) EXPECT_FALSE(address_watch_due(&watch, false, fast)) << sample;
  EXPECT_TRUE(address_watch_due(&watch, false, fast));
  for (int sample = 1; sample < 30; ++sample) EXPECT_FALSE(address_watch_due(&watch, false, slow)) << sample;
  EXPECT_TRUE(address_watch_due(&watch, false, slow));
}

TEST(InterfacePrint, ChangesWithTheInterfacesAndTheirState) {
  // Folds the rows one after another into a running value, each step starting from the result of
  // the one before.
  auto print = [](const std::vector<std::pair<uint32_t, uint32_t>>& rows) {
    uint32_t value = interface_print_start;
    for (const auto& row : rows) value = add_to_interface_print(value, row.first, row.second);
    return value;
  };
  const uint32_t up = 1, down = 2;
  uint32_t two = print({{1, up}, {7, up}});
  EXPECT_EQ(print({{1, up}, {7, up}}), two);
  EXPECT_NE(print({{1, up}}), two);                     // one went
  EXPECT_NE(print({{1, up}, {7, up}, {9, up}}), two);   // one came
  EXPECT_NE(print({{1, up}, {8, up}}), two);            // made anew
  EXPECT_NE(print({{1, up}, {7, down}}), two);          // dropped
  // The same rows in another order give another print, so two prints are comparable only when the
  // rows were added in the same order.
  EXPECT_NE(print({{7, up}, {1, up}}), two);
}

TEST_F(InterfaceListTest, TheAddressTableDiffersByCountAddressOrIndex) {
  AddressRow rows[] = {{0x0100007F, 1, 0, 0, 0}, {0x0500000A, 2, 0, 0, 0}};
  // Builds the list from the very rows compared next, so the first comparison must find no
  // difference.
  for (const AddressRow& row : rows) append_interface(&list, &row);
  EXPECT_FALSE(address_rows_differ(&list, rows, 2));
  EXPECT_TRUE(address_rows_differ(&list, rows, 1));  // one went
  AddressRow more[] = {rows[0], rows[1], {0x0700000A, 3, 0, 0, 0}};
  EXPECT_TRUE(address_rows_differ(&list, more, 3));  // one came
  AddressRow readdressed[] = {rows[0], {0x0900000A, 2, 0, 0, 0}};
  EXPECT_TRUE(address_rows_differ(&list, readdressed, 2));
  // The address is the same but its interface index went from 2 to 9, so an entry found by the old
  // index would be stale.
  AddressRow replugged[] = {rows[0], {0x0500000A, 9, 0, 0, 0}};
  EXPECT_TRUE(address_rows_differ(&list, replugged, 2));
  // The mask and the other fields of a row are no reason to rebuild.
  AddressRow masked[] = {{0x0100007F, 1, 0xFF, 7, 9}, rows[1]};
  EXPECT_FALSE(address_rows_differ(&list, masked, 2));
}

}  // namespace

namespace {

// With nothing chosen, nothing carried and no window, no look comes, however long the bar runs,
// also where the last look was long or the counter of samples would wrap.
TEST(AddressWatch, WithNothingToWatchNeverDue) {
  // 0 is the interval of a watch that has not measured a look yet; 3 and 6 are the ends of the
  // range address_look_took sets.
  for (uint32_t interval : {0u, 3u, 6u}) {
    AddressWatch watch = {};
    watch.interval = interval;
    for (int sample = 0; sample < 100000; ++sample) ASSERT_FALSE(address_watch_due(&watch, false, AddressWatchMode::none)) << sample;
    // One more sample counted from here would wrap the counter to 0.
    watch.samples = 0xFFFFFFFFu;
    EXPECT_FALSE(address_watch_due(&watch, false, AddressWatchMode::none));
  }
}

TEST(InterfaceKeys, GuidTextFromItsPartsAndFromADeviceName) {
  const uint8_t tail[8] = {0x4E, 0x65, 0x74, 0x44, 0x65, 0x76, 0x0a, 0xff};
  // The text takes 38 characters, 32 digits, four dashes and two braces, and then the zero.
  char text[interface_guid_capacity];
  // The first three parts are numbers padded with zeros to 8, 4 and 4 digits, so 0xab becomes
  // 00AB. The tail is taken byte by byte, two bytes before the last dash and six after it, with
  // letters in upper case.
  format_guid_text(2, 0xab, 0, tail, text);
  EXPECT_STREQ(text, "{00000002-00AB-0000-4E65-744465760AFF}");
  struct Name {
    std::u16string name;
    const char* guid;
  };
  // The GUID may stand alone or follow a prefix, and comes out in upper case. A missing digit, a
  // character that is not hexadecimal, a wrong separator or a missing closing brace gives an empty
  // text.
  const Name names[] = {{u"\\DEVICE\\TCPIP_{4d36e972-e325-11ce-bfc1-08002be10318}", "{4D36E972-E325-11CE-BFC1-08002BE10318}"},
                        {u"{00000002-0000-0000-0000-4E6574446576}", "{00000002-0000-0000-0000-4E6574446576}"},
                        {u"\\DEVICE\\TCPIP_{4d36e972-e325-11ce-bfc1-08002be1031}", ""},  // one digit short
                        {u"\\DEVICE\\TCPIP_{4d36e972-e325-11ce-bfc1-08002be1031x}", ""},
                        {u"\\DEVICE\\TCPIP_{4d36e972+e325-11ce-bfc1-08002be10318}", ""},
                        {u"\\DEVICE\\TCPIP_{4d36e972-e325-11ce-bfc1-08002be10318", ""},
                        {u"eth0", ""},
                        {u"", ""}};
  for (const Name& name : names) {
    // The buffer is reused and still holds the GUID of an earlier name, so a name without one has
    // to clear it.
    guid_of_device_name(name.name.c_str(), text);
    EXPECT_STREQ(text, name.guid);
  }
}

TEST(InterfaceKeys, UTF8IsCutBeforeACharacter) {
  const std::string text = "ab\xC3\xA9\xE7\xB3\xBB";  // "abé系"
  struct Cut {
    size_t capacity;
    size_t length;
  };
  // The capacity includes the terminating zero. The characters end after 1, 2, 4 and 7 bytes:
  // capacity 7 leaves room for 6, which would split the last one, so the cut falls back to 4.
  // Capacity 0 must give 0 and not wrap below it.
  const Cut cuts[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 4}, {6, 4}, {7, 4}, {8, 7}, {100, 7}};
  for (const Cut& cut : cuts) EXPECT_EQ(utf8_fitting_length(text.data(), text.size(), cut.capacity), cut.length) << cut.capacity;
}

// Rows one by one while they cost less than the whole table: a row costs about what four rows
// of the table do until one of the two was measured, and as measured after.
TEST(CounterWay, TheTableWhenItCostsLessThanTheChosenRows) {
  struct Case {
    uint32_t chosen;
    uint32_t interfaces;
    // Microseconds for a single row, while table_cost is for the whole table; 0 means not measured
    // yet.
    uint64_t row_cost;
    uint64_t table_cost;
    bool table;
  };
  // Unmeasured, 25 rows count as 100 against 101 and are read singly, while 26 count as 104 and
  // lose to the table. With both measured, 43 * 1100 = 47300 exceeds 33000 and the table wins, but
  // 100 * 300 = 30000 does not, although the estimate of four would have chosen the table. With no
  // interfaces the answer is the table.
  const Case cases[] = {
      {1, 11, 0, 0, false},       {2, 11, 0, 0, false},       {3, 11, 0, 0, true},      {1, 101, 0, 0, false},
      {25, 101, 0, 0, false},     {26, 101, 0, 0, true},      {100, 101, 0, 0, true},   {1, 0, 0, 0, true},
      {43, 101, 1100, 0, true},   {20, 101, 700, 0, false},   {1, 101, 0, 33000, false}, {43, 101, 0, 33000, true},
      {43, 101, 1100, 33000, true}, {20, 101, 1100, 33000, false}, {100, 101, 300, 33000, false}};
  for (const Case& c : cases)
    EXPECT_EQ(table_costs_less(c.chosen, c.interfaces, c.row_cost, c.table_cost), c.table)
        << c.chosen << " of " << c.interfaces << ", " << c.row_cost << " and " << c.table_cost << " us";
}

}  // namespace
