#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/logon_core.h"

namespace {

constexpr uint64_t seconds_1601_to_1970 = 11644473600ull;

uint64_t logon_time_of(int64_t unix_seconds) {
  return (uint64_t)(unix_seconds + (int64_t)seconds_1601_to_1970) * 10000000ull + 1234567;
}

// The bar's user: S-1-5-21-1-2-3-1001, in desktop session 1.
const LogonOwner own_owner = {{1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0,
                               0, 0, 0xE9, 3, 0, 0},
                              28,
                              1};

// Whose a fake session is.
enum class Whose {
  own,
  other_user,          // S-1-5-21-1-2-3-1002: same length, one byte apart
  other_session,       // the bar's user in desktop session 2
  other_user_and_session,
  no_sid,
  sid_prefix,          // S-1-5-21-1-2-3: the own SID's first 24 bytes, with one sub-authority less
  session_zero,        // the bar's user in session 0, where services run
};

LogonOwner owner_of(Whose whose) {
  LogonOwner owner = own_owner;
  switch (whose) {
    case Whose::own:
      break;
    case Whose::other_user:
      owner.user_sid[24] = 0xEA;
      break;
    case Whose::other_session:
      owner.session_id = 2;
      break;
    case Whose::other_user_and_session:
      owner.user_sid[24] = 0xEA;
      owner.session_id = 2;
      break;
    case Whose::no_sid:
      owner.user_sid_length = 0;
      break;
    case Whose::sid_prefix:
      owner.user_sid[1] = 4;
      owner.user_sid_length = 24;
      break;
    case Whose::session_zero:
      owner.session_id = 0;
      break;
  }
  return owner;
}

struct FakeSession {
  uint32_t type;
  int64_t unix_time;
  bool readable;
  Whose whose = Whose::own;
};

struct FakeLsa {
  bool loads = true;
  bool knows_own = true;
  int own_calls = 0;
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

bool fake_own(void* context, LogonOwner* owner) {
  FakeLsa* lsa = static_cast<FakeLsa*>(context);
  ++lsa->own_calls;
  if (!lsa->knows_own) return false;
  *owner = own_owner;
  return true;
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
  session->owner = owner_of(fake.whose);
  return true;
}

void fake_free_list(void* context) { ++static_cast<FakeLsa*>(context)->list_frees; }

const LogonCalls fake_calls = {fake_load, fake_own, fake_enumerate, fake_session, fake_free_list};

constexpr int64_t now = 1700000000;
// 2038-01-19 03:14:07 UTC, the last second a signed 32-bit Unix time holds.
constexpr int64_t last_32_bit_second = 2147483647;

TEST(LogonTime, ConvertsToUnixSeconds) {
  EXPECT_EQ(logon_unix_time(logon_time_of(0)), 0);
  EXPECT_EQ(logon_unix_time(logon_time_of(now)), now);
  EXPECT_EQ(logon_unix_time(logon_time_of(last_32_bit_second)), last_32_bit_second);
  EXPECT_EQ(logon_unix_time(logon_time_of(last_32_bit_second + 1)), last_32_bit_second + 1);
  EXPECT_EQ(logon_unix_time(logon_time_of(4102444800)), 4102444800);  // 2100-01-01
  // Before 1970 a time is negative, so it never counts as a logon.
  EXPECT_EQ(logon_unix_time(0), -11644473600);
  // The clock, to the millisecond.
  EXPECT_EQ(unix_milliseconds(logon_time_of(now)), now * 1000 + 123);
  EXPECT_EQ(unix_milliseconds(logon_time_of(last_32_bit_second + 1)),
            (last_32_bit_second + 1) * 1000 + 123);
  EXPECT_EQ(unix_milliseconds(0), -11644473600000);
}

struct SelectionCase {
  const char* name;
  std::vector<FakeSession> sessions;
  int64_t login_time;
  int64_t now = ::now;
};

class LatestLogin : public testing::TestWithParam<SelectionCase> {};

TEST_P(LatestLogin, Selects) {
  FakeLsa lsa;
  lsa.sessions = GetParam().sessions;
  int64_t login_time = 0;
  EXPECT_EQ(latest_interactive_login(&login_time, GetParam().now, &fake_calls, &lsa),
            GetParam().login_time);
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
        // Console 2, remote desktop 10, cached 11 and cached remote 12 count; network 3,
        // service 5 and unlock 7 do not.
        SelectionCase{"ConsoleWinsOverOthers",
                      {{3, now - 5, true}, {5, now - 6, true}, {7, now - 7, true},
                       {2, now - 3600, true}, {10, now - 7200, true}},
                      now - 3600},
        SelectionCase{"RemoteDesktopWins",
                      {{2, now - 900, true}, {10, now - 60, true}, {7, now - 10, true},
                       {12, now + 5, true}},
                      now - 60},
        SelectionCase{"CachedWins",
                      {{5, now - 2, true}, {11, now - 30, true}, {3, now - 3, true},
                       {2, now - 40, true}},
                      now - 30},
        SelectionCase{"CachedRemoteWins",
                      {{10, now - 100, true}, {12, now - 99, true}, {11, now - 101, true}},
                      now - 99},
        SelectionCase{"OnlyServiceNetworkAndUnlock",
                      {{5, now - 10, true}, {3, now - 20, true}, {7, now - 30, true},
                       {0, now - 40, true}, {13, now - 50, true}},
                      0},
        // A 32-bit time would turn negative here and lose to any earlier logon.
        SelectionCase{"After2038",
                      {{2, last_32_bit_second - 100, true}, {10, last_32_bit_second + 100, true},
                       {2, last_32_bit_second + 500, true}},
                      last_32_bit_second + 100,
                      last_32_bit_second + 200},
        SelectionCase{"Across2038BeforeNow",
                      {{2, last_32_bit_second - 100, true}, {11, last_32_bit_second + 1, true}},
                      last_32_bit_second - 100,
                      last_32_bit_second + 1},
        SelectionCase{"UnreadableSessionSkipped",
                      {{2, now - 10, false}, {2, now - 20, true}},
                      now - 20},
        SelectionCase{"NoneBeforeNow", {{2, now + 1, true}, {2, now, true}}, 0}),
    [](const testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.name); });

TEST(LatestLogin, RetriesWhileUnknownThenKeepsTheCachedTime) {
  FakeLsa lsa;
  lsa.loads = false;
  int64_t login_time = 0;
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

TEST(MillisecondsSince, ZeroWithoutALogonTime) {
  EXPECT_EQ(milliseconds_since(now * 1000, 0), 0u);
  EXPECT_EQ(milliseconds_since(now * 1000, now - 90061), 90061000u);
  EXPECT_EQ(milliseconds_since(now * 1000 + 999, now - 90061), 90061999u);
  EXPECT_EQ(milliseconds_since(now * 1000, now), 0u);
  EXPECT_EQ(milliseconds_since((last_32_bit_second + 61) * 1000, last_32_bit_second - 60), 121000u);
  EXPECT_EQ(milliseconds_since((4102444800 + 90061) * 1000, 4102444800), 90061000u);
}

// The uptime from the tick count: the 64-bit count where the system has it, which keeps
// counting past 2^32 ms; the 32-bit one, which wraps there, where it has not.
struct TickCase {
  const char* name;
  bool has_64;
  uint64_t milliseconds;
  uint32_t seconds;
};

uint64_t ticks_now;
uint64_t fake_tick_count64() { return ticks_now; }
uint32_t fake_tick_count() { return (uint32_t)ticks_now; }

class BootSeconds : public testing::TestWithParam<TickCase> {};

TEST_P(BootSeconds, FromTheTickCount) {
  ticks_now = GetParam().milliseconds;
  const TickCalls calls = {GetParam().has_64 ? fake_tick_count64 : nullptr, fake_tick_count};
  EXPECT_EQ(boot_seconds(&calls), GetParam().seconds);
}

constexpr uint64_t day_ms = 86400000ull;

INSTANTIATE_TEST_SUITE_P(
    Cases, BootSeconds,
    testing::Values(TickCase{"Start", true, 999, 0},
                    TickCase{"Before2To32", true, 4294967295ull, 4294967},
                    TickCase{"At2To32", true, 4294967296ull, 4294967},
                    TickCase{"Past2To32", true, 4294967296ull + 3000, 4294970},
                    TickCase{"Days60", true, 60 * day_ms + 1500, 5184001},
                    TickCase{"Days400", true, 400 * day_ms, 34560000},
                    TickCase{"OnlyThe32BitCountBefore2To32", false, 4294967295ull, 4294967},
                    TickCase{"OnlyThe32BitCountWraps", false, 4294967296ull + 3000, 3},
                    TickCase{"OnlyThe32BitCountAt60Days", false, 60 * day_ms, 889032}),
    [](const testing::TestParamInfo<TickCase>& info) { return std::string(info.param.name); });

// Only the logons of the bar's own user in the bar's own desktop session count: an
// administrator is shown every user's sessions, console and Remote Desktop alike.
struct OwnerCase {
  const char* name;
  std::vector<FakeSession> sessions;
  int64_t login_time;
};

class OwnLogon : public testing::TestWithParam<OwnerCase> {};

TEST_P(OwnLogon, OnlyTheBarsUserAndSessionCount) {
  FakeLsa lsa;
  lsa.sessions = GetParam().sessions;
  int64_t login_time = 0;
  EXPECT_EQ(latest_interactive_login(&login_time, now, &fake_calls, &lsa), GetParam().login_time);
  EXPECT_EQ(login_time, GetParam().login_time);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnLogon,
    testing::Values(
        // The case of the field counting from someone else's Remote Desktop logon.
        OwnerCase{"OwnRemoteOverOwnConsoleAndAnotherUsersLaterRemote",
                  {{2, now - 7200, true},
                   {10, now - 600, true},
                   {10, now - 120, true, Whose::other_user_and_session}},
                  now - 600},
        OwnerCase{"AnotherUserInTheOwnSession",
                  {{2, now - 7200, true}, {2, now - 60, true, Whose::other_user}},
                  now - 7200},
        OwnerCase{"TheOwnUserInAnotherSession",
                  {{2, now - 7200, true}, {10, now - 60, true, Whose::other_session}},
                  now - 7200},
        OwnerCase{"TheOwnUserInSessionZero",
                  {{2, now - 7200, true}, {2, now - 60, true, Whose::session_zero}},
                  now - 7200},
        OwnerCase{"NoSid", {{2, now - 7200, true}, {2, now - 60, true, Whose::no_sid}}, now - 7200},
        // The domain's own SID, the user's without its last sub-authority.
        OwnerCase{"SidWithOneSubAuthorityLess",
                  {{2, now - 7200, true}, {2, now - 60, true, Whose::sid_prefix}},
                  now - 7200},
        OwnerCase{"OnlyOthers",
                  {{2, now - 70, true, Whose::other_user},
                   {10, now - 60, true, Whose::other_session},
                   {11, now - 50, true, Whose::no_sid},
                   {12, now - 40, true, Whose::other_user_and_session}},
                  0}),
    [](const testing::TestParamInfo<OwnerCase>& info) { return std::string(info.param.name); });

TEST(OwnLogon, NothingCountsWhileTheBarsOwnUserCannotBeRead) {
  FakeLsa lsa;
  lsa.knows_own = false;
  lsa.sessions = {{2, now - 100, true}};
  int64_t login_time = 0;
  EXPECT_EQ(latest_interactive_login(&login_time, now, &fake_calls, &lsa), 0);
  EXPECT_EQ(lsa.enumerate_calls, 0);
  EXPECT_EQ(lsa.list_frees, 0);
  // Asked again at the next sample.
  lsa.knows_own = true;
  EXPECT_EQ(latest_interactive_login(&login_time, now, &fake_calls, &lsa), now - 100);
  EXPECT_EQ(lsa.own_calls, 2);
}

// A time sync that sets back a clock that ran ahead puts now before the logon time found.
TEST(MillisecondsSince, ZeroWhileNowLiesBeforeTheLogonTime) {
  struct Case {
    int64_t now_ms, login;
    uint64_t milliseconds;
  };
  const Case cases[] = {
      {(now - 1) * 1000, now, 0},
      {now * 1000 - 1, now, 0},
      {(now - 3600) * 1000, now, 0},
      {now * 1000, now, 0},
      {now * 1000 + 1, now, 1},
      {(now + 1) * 1000, now, 1000},
      {last_32_bit_second * 1000, last_32_bit_second + 1, 0},
      {(last_32_bit_second + 1) * 1000, last_32_bit_second, 1000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(milliseconds_since(c.now_ms, c.login), c.milliseconds) << c.now_ms << " " << c.login;
}

// The time since logon through steps of the clock: its age is taken from the clock once, when
// the logon time is first known, and counted on with the tick count alone. Each step gives the
// clock and the tick count at one sample, the logon time known then, and the seconds shown.
struct AgeStep {
  int64_t now_ms;
  uint64_t ticks;
  int64_t login;
  uint32_t seconds;
};

struct AgeCase {
  const char* name;
  bool has_64;
  std::vector<AgeStep> steps;
};

class CountedLogonAge : public testing::TestWithParam<AgeCase> {};

TEST_P(CountedLogonAge, FollowsTheTickCountOnly) {
  const TickCalls calls = {GetParam().has_64 ? fake_tick_count64 : nullptr, fake_tick_count};
  LogonAge age = {};
  for (size_t i = 0; i < GetParam().steps.size(); ++i) {
    const AgeStep& step = GetParam().steps[i];
    ticks_now = step.ticks;
    EXPECT_EQ(counted_logon_age(&age, step.now_ms, step.login, &calls), step.seconds)
        << "sample " << i;
  }
}

constexpr int64_t now_ms = now * 1000;
constexpr int64_t hour_ms = 3600000;
constexpr uint64_t two_32 = 1ull << 32;

INSTANTIATE_TEST_SUITE_P(
    Cases, CountedLogonAge,
    testing::Values(
        // Found 10 minutes after the logon; then the clock steps 3 hours forward, and later
        // 70 minutes back, to before the logon: neither step shows.
        AgeCase{"ClockStepsForwardThenBack",
                true,
                {{now_ms, 50000, now - 600, 600},
                 {now_ms + 976, 50976, now - 600, 600},
                 {now_ms + 3 * hour_ms + 1952, 51952, now - 600, 601},
                 {now_ms + 3 * hour_ms + 2928, 52928, now - 600, 602},
                 {now_ms + 3 * hour_ms - 70 * 60000 + 3904, 53904, now - 600, 603},
                 {now_ms - 70 * 60000 + 4880, 54880, now - 600, 604},
                 {now_ms - 70 * 60000 + 10000, 60000, now - 600, 610}}},
        // The milliseconds of the clock at the finding carry into the count.
        AgeCase{"FoundWithinASecond",
                true,
                {{now_ms + 700, 1000, now - 5, 5},
                 {now_ms + 1299, 1299, now - 5, 5},
                 {now_ms + 1300, 1300, now - 5, 6}}},
        // A logon that lies after the clock, whose stamp an earlier step put ahead: 0, counting
        // on from there, and the clock reaching the stamp changes nothing.
        AgeCase{"LogonAfterTheClock",
                true,
                {{now_ms, 7000, now + 3600, 0},
                 {now_ms + 999, 7999, now + 3600, 0},
                 {now_ms + 1000, 8000, now + 3600, 1},
                 {now_ms + hour_ms + 61000, 7000 + hour_ms + 61000, now + 3600, 3661}}},
        // While no logon is known the field shows 0, and the age is taken when it is found.
        AgeCase{"FoundAtTheThirdSample",
                true,
                {{now_ms, 1000, 0, 0},
                 {now_ms + 3 * hour_ms, 2000, 0, 0},
                 {now_ms + 3 * hour_ms + 1000, 3000, now - 60, 3 * 3600 + 61},
                 {now_ms + 2000, 4000, now - 60, 3 * 3600 + 62}}},
        AgeCase{"SixtyFourBitCountPastTwoTo32",
                true,
                {{now_ms, two_32 - 500, now - 90061, 90061},
                 {now_ms, two_32 + 500, now - 90061, 90062},
                 {now_ms, 2 * two_32 + 500, now - 90061, 90062 + 4294967}}},
        // Only the 32-bit count: its wrap between two samples is no step back, and after
        // more than 49.7 days of samples the age still counts on.
        AgeCase{"ThirtyTwoBitCountWraps",
                false,
                {{now_ms, two_32 - 500, now - 600, 600},
                 {now_ms, two_32 + 500, now - 600, 601},
                 {now_ms, two_32 + 0x80000000ull, now - 600, 600 + 2147484},
                 {now_ms, 2 * two_32 - 500, now - 600, 600 + 4294967},
                 {now_ms, 2 * two_32 + 1500, now - 600, 602 + 4294967}}}),
    [](const testing::TestParamInfo<AgeCase>& info) { return std::string(info.param.name); });

}  // namespace
