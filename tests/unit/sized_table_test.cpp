#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/sized_table.h"

namespace {

// One answer of the system's call: its status and the length it reports.
struct Answer {
  uint32_t status;
  uint32_t length;
};

// Plays the answers in turn, records the room each call was given, and fills a buffer it
// succeeds on to its last byte, so that a buffer smaller than it says shows under ASan.
struct Script {
  std::vector<Answer> answers;
  std::vector<uint32_t> rooms;
  std::vector<bool> with_buffer;
};

uint32_t scripted_call(void* context, void* buffer, uint32_t* length) {
  Script* script = static_cast<Script*>(context);
  size_t turn = script->rooms.size();
  script->rooms.push_back(*length);
  script->with_buffer.push_back(buffer != nullptr);
  if (turn >= script->answers.size()) {
    ADD_FAILURE() << "a call after the last answer";
    return 87;
  }
  const Answer& answer = script->answers[turn];
  if (answer.status == 0 && buffer) memset(buffer, 0xA5, *length);
  *length = answer.length;
  return answer.status;
}

struct FetchCase {
  const char* name;
  std::vector<Answer> answers;
  uint32_t result;
  std::vector<uint32_t> rooms;  // the length each call was given, the size query's first
};

class SizedTable : public testing::TestWithParam<FetchCase> {};

TEST_P(SizedTable, GrowsWhileTheTableGrowsAndGivesUpAfterTheTries) {
  const FetchCase& c = GetParam();
  Script script;
  script.answers = c.answers;
  void* table = &script;
  EXPECT_EQ(fetch_sized_table(scripted_call, &script, &table), c.result);
  EXPECT_EQ(script.rooms, c.rooms);
  // The size query alone goes without a buffer.
  ASSERT_FALSE(script.with_buffer.empty());
  EXPECT_FALSE(script.with_buffer[0]);
  for (size_t i = 1; i < script.with_buffer.size(); ++i) EXPECT_TRUE(script.with_buffer[i]) << i;
  if (c.result == 0) {
    ASSERT_NE(table, nullptr);
    // The table of the last fetch, whole.
    uint32_t length = c.rooms.back();
    std::string bytes(static_cast<const char*>(table), length);
    EXPECT_EQ(bytes, std::string(length, '\xA5'));
  } else {
    EXPECT_EQ(table, nullptr);
  }
  free(table);
}

INSTANTIATE_TEST_SUITE_P(
    Fetches, SizedTable,
    testing::Values(
        FetchCase{"FitsAtOnce", {{122, 40}, {0, 40}}, 0, {0, 40}},
        // An address came between the size query and the fetch.
        FetchCase{"GrowsThenFits", {{122, 40}, {122, 64}, {0, 64}}, 0, {0, 40, 64}},
        FetchCase{"GrowsAtEveryFetchButTheLast", {{122, 40}, {122, 64}, {122, 88}, {122, 112}, {0, 112}},
                  0, {0, 40, 64, 88, 112}},
        FetchCase{"GrowsMoreThanTheTriesAllow",
                  {{122, 40}, {122, 64}, {122, 88}, {122, 112}, {122, 136}}, 122,
                  {0, 40, 64, 88, 112}},
        // Shrunk, or the same length: a larger buffer is not what it lacks.
        FetchCase{"AsksForNoMoreRoom", {{122, 40}, {122, 40}}, 122, {0, 40}},
        FetchCase{"AsksForLessRoom", {{122, 40}, {122, 16}}, 122, {0, 40}},
        FetchCase{"AnErrorOtherThanTheSize", {{122, 40}, {87, 40}}, 87, {0, 40}},
        FetchCase{"AnErrorAfterGrowing", {{122, 40}, {122, 64}, {1168, 64}}, 1168, {0, 40, 64}},
        FetchCase{"SizeQueryFails", {{50, 0}}, 50, {0}},
        FetchCase{"SizeQuerySucceedsWithoutABuffer", {{0, 0}}, 13, {0}}),
    [](const testing::TestParamInfo<FetchCase>& info) { return std::string(info.param.name); });

// A table read again and again into a buffer kept between fetches: the first fetch is the size
// query, the later ones need none while the table fits.
TEST(SizedTableInto, KeepsItsBufferAndAsksTheSizeOnlyWhenItGrew) {
  struct Fetch {
    std::vector<Answer> answers;
    uint32_t result;
    std::vector<uint32_t> rooms;
    uint32_t capacity;  // after the fetch
  };
  const Fetch fetches[] = {
      {{{122, 40}, {0, 40}}, 0, {0, 40}, 40},
      {{{0, 40}}, 0, {40}, 40},                      // the same table: one call
      {{{0, 24}}, 0, {40}, 40},                      // a smaller one fits too
      {{{122, 64}, {122, 88}, {0, 88}}, 0, {40, 64, 88}, 88},  // grew, and grew during the fetch
      {{{87, 88}}, 87, {88}, 88},                    // a failure keeps the buffer
      {{{122, 88}}, 122, {88}, 88},                  // asks for no more room than it has
      {{{122, 100}, {122, 110}, {122, 120}, {122, 130}, {122, 140}}, 122, {88, 100, 110, 120, 130}, 130},
  };
  void* buffer = nullptr;
  uint32_t capacity = 0;
  int i = 0;
  for (const Fetch& f : fetches) {
    SCOPED_TRACE("fetch " + std::to_string(i++));
    Script script;
    script.answers = f.answers;
    EXPECT_EQ(fetch_sized_table_into(scripted_call, &script, &buffer, &capacity), f.result);
    EXPECT_EQ(script.rooms, f.rooms);
    EXPECT_EQ(capacity, f.capacity);
    if (f.result == 0) {
      EXPECT_EQ(std::string(static_cast<const char*>(buffer), f.answers.back().length),
                std::string(f.answers.back().length, '\xA5'));
    }
  }
  free(buffer);

  // A size query that succeeds without a buffer gives no table.
  Script empty;
  empty.answers = {{0, 0}};
  buffer = nullptr;
  capacity = 0;
  EXPECT_EQ(fetch_sized_table_into(scripted_call, &empty, &buffer, &capacity), 13u);
}

}  // namespace
