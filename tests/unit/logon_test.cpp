#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/logon_core.h"

namespace {

constexpr uint64_t seconds_1601_to_1970 = 11644473600ull;

uint64_t logon_time_of(int64_t unix_seconds) {
  return (uint64_t)(unix_seconds + (int64_t)seconds_1601_to_1970) * 10000000ull + 1234567;
}

struct FakeSession {
  uint32_t type;
  int64_t unix_time;
  bool readable;
};

struct FakeLsa {
  bool loads = true;
  std::vector<FakeSession> sessions;
  int load_calls = 0;
  int enumerate_calls = 0;
  int list_frees = 0;
};

bool fake_load(void* context) {
  FakeLsa* lsa = static_cast<FakeLsa*>(context);
  ++lsa->load_calls;
  return lsa->loads;
}

uint32_t fake_enumerate(void* context) {
  FakeLsa* lsa = static_cast<FakeLsa*>(context);
  ++lsa->enumerate_calls;
  return (uint32_t)lsa->sessions.size();
}

bool fake_session(void* context, uint32_t index, LogonSession* session) {
  const FakeSession& fake = static_cast<FakeLsa*>(context)->sessions.at(index);
  if (!fake.readable) return false;
  session->logon_type = fake.type;
  session->logon_time = logon_time_of(fake.unix_time);
  return true;
}

void fake_free_list(void* context) { ++static_cast<FakeLsa*>(context)->list_frees; }

const LogonCalls fake_calls = {fake_load, fake_enumerate, fake_session, fake_free_list};

constexpr int32_t now = 1700000000;

TEST(LogonTime, ConvertsToUnixSecondsModulo2To32) {
  EXPECT_EQ(logon_unix_time(logon_time_of(0)), 0);
  EXPECT_EQ(logon_unix_time(logon_time_of(now)), now);
  EXPECT_EQ(logon_unix_time(0), (int32_t)0x49EF6F00);
  // Past January 2038 the 32-bit time turns negative.
  EXPECT_EQ(logon_unix_time(logon_time_of(2147483648ll)), INT32_MIN);
}

struct SelectionCase {
  const char* name;
  std::vector<FakeSession> sessions;
  int32_t login_time;
};

class LatestLogin : public testing::TestWithParam<SelectionCase> {};

TEST_P(LatestLogin, Selects) {
  FakeLsa lsa;
  lsa.sessions = GetParam().sessions;
  int32_t login_time = 0;
  EXPECT_EQ(latest_interactive_login(&login_time, now, &fake_calls, &lsa), GetParam().login_time);
  EXPECT_EQ(login_time, GetParam().login_time);
  EXPECT_EQ(lsa.list_frees, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LatestLogin,
    testing::Values(
        SelectionCase{"None", {}, 0},
        SelectionCase{"LatestBeforeNowWins",
                      {{2, now - 500, true}, {2, now - 50, true}, {2, now - 900, true}},
                      now - 50},
        SelectionCase{"AtOrAfterNowIgnored",
                      {{2, now, true}, {2, now + 60, true}, {2, now - 1, true}},
                      now - 1},
        SelectionCase{"OnlyInteractiveCounts",
                      {{10, now - 5, true}, {11, now - 6, true}, {5, now - 7, true},
                       {3, now - 8, true}, {2, now - 3600, true}},
                      now - 3600},
        SelectionCase{"UnreadableSessionSkipped",
                      {{2, now - 10, false}, {2, now - 20, true}},
                      now - 20},
        SelectionCase{"NoneBeforeNow", {{2, now + 1, true}, {2, now, true}}, 0}),
    [](const testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.name); });

TEST(LatestLogin, RetriesWhileUnknownThenKeepsTheCachedTime) {
  FakeLsa lsa;
  lsa.loads = false;
  int32_t login_time = 0;
  EXPECT_EQ(latest_interactive_login(&login_time, now, &fake_calls, &lsa), 0);
  EXPECT_EQ(lsa.enumerate_calls, 0);

  lsa.loads = true;
  EXPECT_EQ(latest_interactive_login(&login_time, now, &fake_calls, &lsa), 0);
  EXPECT_EQ(lsa.enumerate_calls, 1);

  lsa.sessions = {{2, now - 100, true}};
  EXPECT_EQ(latest_interactive_login(&login_time, now + 1, &fake_calls, &lsa), now - 100);
  EXPECT_EQ(lsa.enumerate_calls, 2);

  // A later logon is never seen once the time is known.
  lsa.sessions = {{2, now + 50, true}};
  EXPECT_EQ(latest_interactive_login(&login_time, now + 100, &fake_calls, &lsa), now - 100);
  EXPECT_EQ(lsa.load_calls, 3);
  EXPECT_EQ(lsa.enumerate_calls, 2);
}

TEST(SecondsSince, ZeroWithoutALogonTime) {
  EXPECT_EQ(seconds_since(now, 0), 0u);
  EXPECT_EQ(seconds_since(now, now - 90061), 90061u);
  EXPECT_EQ(seconds_since(now, now), 0u);
}

}  // namespace
