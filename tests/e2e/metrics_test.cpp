// The bar's live readings: field formats, uptime, memory, traffic rates over loopback, the lock
// keys, and the processor time driven by the scripted pdh.dll in the system directory.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "loopback_traffic.h"
#include "resource.h"

using namespace e2e;

namespace {

const std::regex memory_format("[0-9]+\\.[0-9]{2} GB|[0-9]+ MB");
const std::regex uptime_format("([0-9]+d [0-9]+h [0-9]+m|[0-9]+h [0-9]+m|[0-9]+m) [0-9]+s");
const std::regex rate_format("[0-9]+\\.[0-9]|[0-9]+");
const std::regex cpu_format("[0-9]+");

bool matches(const std::string& text, const std::regex& format) {
  return std::regex_match(text, format);
}

// Seconds of an uptime text with seconds, or -1.
long long uptime_seconds_of(const std::string& text) {
  if (!matches(text, uptime_format)) return -1;
  long long total = 0;
  const char* p = text.c_str();
  while (*p) {
    char* end;
    long long value = strtoll(p, &end, 10);
    switch (*end) {
      case 'd': total += value * 86400; break;
      case 'h': total += value * 3600; break;
      case 'm': total += value * 60; break;
      case 's': total += value; break;
      default: return -1;
    }
    p = end + 1;
    while (*p == ' ') ++p;
  }
  return total;
}

// Mebibytes shown by a memory field.
double shown_mebibytes(const std::string& text) {
  double value = strtod(text.c_str(), nullptr);
  return text.find("GB") != std::string::npos ? value * 1024.0 : value;
}

std::string memory_text(ULONGLONG bytes, ULONGLONG gigabyte_from) {
  char text[32];
  if (bytes >= gigabyte_from)
    snprintf(text, sizeof text, "%.2f GB", (double)bytes / 1073741824.0);
  else
    snprintf(text, sizeof text, "%u MB", (unsigned)(bytes >> 20));
  return text;
}

// The loopback entry as the program numbers the address table: sorted, and only the rows whose
// interface can be read count.
struct Loopback {
  bool found = false;
  int display_index = -1;
  DWORD if_index = 0;
};

Loopback find_loopback() {
  Loopback loopback;
  ULONG length = 0;
  if (GetIpAddrTable(nullptr, &length, TRUE) != ERROR_INSUFFICIENT_BUFFER) return loopback;
  std::vector<char> buffer(length);
  MIB_IPADDRTABLE* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
  if (GetIpAddrTable(table, &length, TRUE) != NO_ERROR) return loopback;
  int number = 0;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    MIB_IFROW row = {};
    row.dwIndex = table->table[i].dwIndex;
    if (GetIfEntry(&row) != NO_ERROR) continue;
    if (table->table[i].dwAddr == htonl(INADDR_LOOPBACK)) {
      loopback.found = true;
      loopback.display_index = number;
      loopback.if_index = table->table[i].dwIndex;
      return loopback;
    }
    ++number;
  }
  return loopback;
}


// One sample as the bar showed it, with the interface's counters read when it appeared.
struct Observation {
  std::string rx_text, tx_text;
  double rx = 0, tx = 0;
  DWORD in_octets = 0, out_octets = 0;
  DWORD tick = 0;
};

class MetricsTest : public ::testing::Test {
 protected:
  void SetUp() override { box_ = make_sandbox(); }
  void TearDown() override {
    if (quelto_.running()) quelto_.close(10000);
  }

  HWND start(const std::string& ip_iface = "", const StartOptions& options = StartOptions()) {
    EXPECT_TRUE(write_file(box_.ini, settings_file(0, 300, 0, 0, 0, 1, 0x55FF55, 0x555555,
                                                   4309829, 0, ip_iface)));
    EXPECT_TRUE(quelto_.start(box_, options));
    bar_ = quelto_.wait_bar();
    EXPECT_NE(bar_, nullptr);
    return bar_;
  }

  std::string field(int id) { return control_text(bar_, id); }

  bool wait_sample(int timeout_ms = 3000) { return e2e::wait_sample(bar_, timeout_ms); }

  // The next `count` samples, each with the loopback interface's counters as it appeared.
  std::vector<Observation> observe(int count, DWORD if_index) {
    std::vector<Observation> seen;
    for (int i = 0; i < count; ++i) {
      if (!wait_sample()) break;
      Observation o;
      o.rx_text = field(IDC_BAR_RX);
      o.tx_text = field(IDC_BAR_TX);
      MIB_IFROW row = {};
      row.dwIndex = if_index;
      if (if_index) GetIfEntry(&row);
      o.tick = GetTickCount();
      o.in_octets = row.dwInOctets;
      o.out_octets = row.dwOutOctets;
      o.rx = strtod(o.rx_text.c_str(), nullptr);
      o.tx = strtod(o.tx_text.c_str(), nullptr);
      seen.push_back(o);
    }
    return seen;
  }

  Sandbox box_;
  Process quelto_;
  HWND bar_ = nullptr;
};

TEST_F(MetricsTest, EveryFieldShowsItsFormatWithinTwoSeconds) {
  ASSERT_NE(start(), nullptr);
  bool shown = wait_until(
      [&] {
        return matches(field(IDC_BAR_FREE), memory_format) && field(IDC_BAR_FREE) != "0 MB" &&
               matches(field(IDC_BAR_TOTAL), memory_format) && field(IDC_BAR_TOTAL) != "0 MB" &&
               matches(field(IDC_BAR_UPTIME), uptime_format) &&
               matches(field(IDC_BAR_RX), rate_format) && matches(field(IDC_BAR_TX), rate_format) &&
               matches(field(IDC_BAR_CPU), cpu_format);
      },
      2000);
  EXPECT_TRUE(shown) << field(IDC_BAR_FREE) << " | " << field(IDC_BAR_TOTAL) << " | "
                     << field(IDC_BAR_UPTIME) << " | " << field(IDC_BAR_RX) << " | "
                     << field(IDC_BAR_TX) << " | " << field(IDC_BAR_CPU);
  EXPECT_TRUE(matches(field(IDC_BAR_CAPS), std::regex("[cC]")));
  EXPECT_TRUE(matches(field(IDC_BAR_NUM), std::regex("[nN]")));
  EXPECT_TRUE(matches(field(IDC_BAR_SCROLL), std::regex("[sS]")));
}

// The 64-bit tick count, which keeps counting past 2^32 ms (49.7 days) on a machine up that long.
TEST_F(MetricsTest, UptimeFollowsTheTickCount) {
  ASSERT_NE(start(), nullptr);
  for (int sample = 0; sample < 3; ++sample) {
    // The sample read was taken after the wait for it began and before it was read, however
    // long either took on a loaded machine.
    long long before = GetTickCount64() / 1000;
    ASSERT_TRUE(wait_sample());
    long long shown = uptime_seconds_of(field(IDC_BAR_UPTIME));
    long long after = GetTickCount64() / 1000;
    EXPECT_GE(shown, before) << field(IDC_BAR_UPTIME);
    EXPECT_LE(shown, after) << field(IDC_BAR_UPTIME);
  }
}

// On a machine up past 2^32 ms (49.7 days), which scripts/timens-e2e.sh makes of a Linux time
// namespace whose clocks run QUELTO_TIMENS_BOOT_SECONDS ahead: the uptime shows the whole time,
// where a 32-bit tick count would have started again from 0 and show a few hours.
class UptimeTimens : public MetricsTest {
 protected:
  void SetUp() override {
    char value[32] = "";
    GetEnvironmentVariableA("QUELTO_TIMENS_BOOT_SECONDS", value, sizeof value);
    boot_seconds_ = strtoll(value, nullptr, 10);
    if (boot_seconds_ <= 0) GTEST_SKIP() << "needs the time namespace that scripts/timens-e2e.sh makes";
    MetricsTest::SetUp();
  }
  long long boot_seconds_ = 0;
};

TEST_F(UptimeTimens, TheUptimeShowsTheDaysPastTheWrapOfThe32BitTickCount) {
  ASSERT_GE(GetTickCount64(), 1ull << 32) << "the 32-bit tick count has not wrapped here";
  ASSERT_GE(GetTickCount64() / 1000, (ULONGLONG)boot_seconds_)
      << "the namespace's clocks did not reach this process";
  ASSERT_NE(start(), nullptr);
  ASSERT_TRUE(wait_sample());
  std::string text = field(IDC_BAR_UPTIME);
  printf("uptime shown with the clocks %lld s ahead of the machine's own %lld s: %s\n", boot_seconds_,
         (long long)(GetTickCount64() / 1000) - boot_seconds_, text.c_str());
  EXPECT_GE(uptime_seconds_of(text), boot_seconds_) << text;
  EXPECT_GE(strtoll(text.c_str(), nullptr, 10), boot_seconds_ / 86400) << text;
  EXPECT_NE(text.find("d "), std::string::npos) << text;
}

TEST_F(MetricsTest, MemoryAgreesWithTheSystem) {
  ASSERT_NE(start(), nullptr);
  ASSERT_TRUE(wait_until([&] { return field(IDC_BAR_TOTAL) != "0 MB"; }, 3000));
  MEMORYSTATUSEX status = {};
  status.dwLength = sizeof status;
  ASSERT_TRUE(GlobalMemoryStatusEx(&status));
  EXPECT_EQ(field(IDC_BAR_TOTAL), memory_text(status.ullTotalPhys, 1000000000ull));
  // Free memory moves between the two reads; a small part of the total is allowed.
  double expected_free = (double)(status.ullAvailPhys >> 20);
  double tolerance = (double)(status.ullTotalPhys >> 20) / 50.0 + 16.0;
  EXPECT_NEAR(shown_mebibytes(field(IDC_BAR_FREE)), expected_free, tolerance)
      << field(IDC_BAR_FREE) << " against " << memory_text(status.ullAvailPhys, 1ull << 30);
}

// The mean of the rates shown against the interface's own rate over the same samples, in
// kilobytes per second.
struct RateCheck {
  bool wrapped = false;
  double shown_rx = 0, shown_tx = 0;
  double counted_rx = 0, counted_tx = 0;
};

RateCheck compare_rates(const std::vector<Observation>& seen) {
  RateCheck check;
  for (size_t i = 1; i < seen.size(); ++i) {
    if (seen[i].in_octets < seen[i - 1].in_octets || seen[i].out_octets < seen[i - 1].out_octets)
      check.wrapped = true;
    check.shown_rx += seen[i].rx / (double)(seen.size() - 1);
    check.shown_tx += seen[i].tx / (double)(seen.size() - 1);
  }
  double elapsed = (double)(seen.back().tick - seen.front().tick);
  check.counted_rx = (double)(seen.back().in_octets - seen.front().in_octets) / elapsed;
  check.counted_tx = (double)(seen.back().out_octets - seen.front().out_octets) / elapsed;
  return check;
}

TEST_F(MetricsTest, LoopbackTrafficShowsAtTheRateOfItsCounters) {
  Loopback loopback = find_loopback();
  ASSERT_TRUE(loopback.found);
  LoopbackTraffic traffic;
  ASSERT_TRUE(traffic.start(5000));
  ASSERT_NE(start(std::to_string(loopback.display_index)), nullptr);
  // The first samples count no selection yet and then a new one: both show 0.0.
  ASSERT_TRUE(wait_sample());
  ASSERT_TRUE(wait_sample());

  RateCheck check;
  // A 32-bit counter that wraps inside the window makes one sample 0: measure again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::vector<Observation> seen = observe(7, loopback.if_index);
    ASSERT_EQ(seen.size(), 7u);
    check = compare_rates(seen);
    if (!check.wrapped) break;
  }
  ASSERT_FALSE(check.wrapped);
  printf("KB/s shown rx %.1f tx %.1f, counted rx %.1f tx %.1f\n", check.shown_rx, check.shown_tx,
         check.counted_rx, check.counted_tx);
  EXPECT_GT(check.counted_rx, 2500.0);
  EXPECT_NEAR(check.shown_rx, check.counted_rx, check.counted_rx * 0.05);
  EXPECT_NEAR(check.shown_tx, check.counted_tx, check.counted_tx * 0.05);
}

TEST_F(MetricsTest, NothingSelectedShowsNoTraffic) {
  Loopback loopback = find_loopback();
  LoopbackTraffic traffic;
  ASSERT_TRUE(traffic.start(5000));
  ASSERT_NE(start(), nullptr);
  std::vector<Observation> seen = observe(4, loopback.if_index);
  ASSERT_EQ(seen.size(), 4u);
  for (const Observation& o : seen) {
    EXPECT_EQ(o.rx_text, "0.0");
    EXPECT_EQ(o.tx_text, "0.0");
  }
  // The traffic did run meanwhile.
  if (loopback.found) {
    EXPECT_GT(seen.back().in_octets - seen.front().in_octets, 1000000u);
  }
}

// The time since logon needs the security library, loaded at run time: a secur32.dll planted
// beside the program must never be the one loaded. Wine prefers its own secur32 to a file in the
// program's folder unless told otherwise; the override for quelto.exe makes it search as
// Windows does, where a bare name finds the program's folder first.
class PlantedLibrary : public MetricsTest {
 protected:
  void SetUp() override {
    MetricsTest::SetUp();
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kOverrides, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key_, nullptr),
              ERROR_SUCCESS);
    const char order[] = "native,builtin";
    RegSetValueExA(key_, "secur32", 0, REG_SZ, (const BYTE*)order, sizeof order);
  }
  void TearDown() override {
    MetricsTest::TearDown();
    if (key_) {
      RegDeleteValueA(key_, "secur32");
      RegCloseKey(key_);
    }
  }
  static constexpr const char* kOverrides = "Software\\Wine\\AppDefaults\\quelto.exe\\DllOverrides";
  HKEY key_ = nullptr;
};

TEST_F(PlantedLibrary, TimeSinceLogonTakesTheSecurityLibraryOfTheSystem) {
  ASSERT_TRUE(CopyFileA(fixture_path("secur32_trap\\secur32.dll").c_str(),
                        (box_.dir + "\\secur32.dll").c_str(), FALSE));
  ASSERT_TRUE(write_file(box_.ini, settings_file(0, 300, 0, 0, 1)));
  ASSERT_TRUE(quelto_.start(box_));
  bar_ = quelto_.wait_bar();
  ASSERT_NE(bar_, nullptr);
  EXPECT_TRUE(wait_until([&] { return control_text(bar_, IDC_BAR_UPTIME_LABEL) == "Login"; }));
  // Under Wine the logon time may not be found: the field then stays at zero while every
  // sample asks the library again.
  EXPECT_TRUE(wait_until([&] { return matches(field(IDC_BAR_UPTIME), uptime_format); }, 3000))
      << field(IDC_BAR_UPTIME);
  Sleep(2000);
  EXPECT_FALSE(file_exists(box_.dir + "\\secur32_loaded.txt"));
}

// The time since logon from a scripted secur32.dll in the system directory, the only place the
// program loads it from. Wine takes a native secur32.dll there only with "secur32=n" (or "n,b")
// in the Unix environment of the whole run, which the test scripts set; while the system
// directory holds Wine's own placeholder file, that override keeps Wine's builtin in use.
class LogonSessions : public MetricsTest {
 protected:
  void SetUp() override {
    MetricsTest::SetUp();
    char overrides[1024] = "";
    GetEnvironmentVariableA("WINEDLLOVERRIDES", overrides, sizeof overrides);
    overrides_ = overrides;
    ASSERT_TRUE(run_prefers_native("secur32"))
        << "WINEDLLOVERRIDES of this run does not take a native secur32 first: " << overrides_;
    char dir[MAX_PATH];
    UINT length = GetSystemDirectoryA(dir, sizeof dir);
    ASSERT_TRUE(length > 0 && length < sizeof dir);
    system_dll_ = std::string(dir) + "\\secur32.dll";
    wait_for_settled_prefix();
    ASSERT_TRUE(read_file(system_dll_, &original_)) << system_dll_;
    ASSERT_TRUE(CopyFileA(fixture_path("secur32_stub\\secur32.dll").c_str(), system_dll_.c_str(),
                          FALSE));
    replaced_ = true;
  }
  void TearDown() override {
    MetricsTest::TearDown();
    if (replaced_) {
      EXPECT_TRUE(write_file(system_dll_, original_)) << system_dll_;
    }
    pdh_.restore();
  }

  // The program with the time since logon shown, these sessions, and the plain pdh stand-in,
  // whose collections count the samples: one each.
  void start_with(const std::string& sessions) {
    ASSERT_TRUE(write_file(box_.dir + "\\sessions.txt", sessions));
    ASSERT_TRUE(pdh_.install("pdh.dll", "pdh.dll"));
    ASSERT_TRUE(write_file(box_.ini, settings_file(0, 300, 0, 0, 1)));
    StartOptions options;
    options.env = {"QUELTO_PDH_SCRIPT=" + box_.dir + "\\pdh_script.txt",
                   "QUELTO_SECUR32_SCRIPT=" + box_.dir + "\\sessions.txt"};
    ASSERT_TRUE(quelto_.start(box_, options));
    bar_ = quelto_.wait_bar();
    ASSERT_NE(bar_, nullptr);
    ASSERT_TRUE(wait_until([&] { return control_text(bar_, IDC_BAR_UPTIME_LABEL) == "Login"; }));
  }
  int count(const char* log, const std::string& call) {
    std::string bytes = read_file(box_.dir + "\\" + log);
    int n = 0;
    for (size_t at = bytes.find(call); at != std::string::npos; at = bytes.find(call, at + 1)) ++n;
    return n;
  }
  int samples() { return count("pdh_script.txt.log", "collect"); }
  int enumerations() { return count("sessions.txt.log", "enumerate"); }
  // Every session data and every list handed out is freed again.
  void expect_all_freed() {
    EXPECT_EQ(count("sessions.txt.log", "free"),
              enumerations() + count("sessions.txt.log", "data"))
        << read_file(box_.dir + "\\sessions.txt.log");
  }

  std::string overrides_;
  std::string system_dll_;
  std::string original_;
  bool replaced_ = false;
  SystemLibraryStandIn pdh_;
};

std::string session_line(unsigned type, long long unix_time) {
  return "session " + std::to_string(type) + " " + std::to_string(unix_time) + "\n";
}

// A session of the interactive family wins over earlier ones of the family and over later
// unlock, service and network logons; one ahead of now is ignored.
struct LogonCase {
  const char* name;
  unsigned winner_type;
};

class LatestLogon : public LogonSessions, public ::testing::WithParamInterface<LogonCase> {};

TEST_P(LatestLogon, LoginShowsTheTimeSinceTheLatestInteractiveLogonBeforeNow) {
  long long now = _time64(nullptr);
  const long long winner = now - (2 * 86400 + 3 * 3600 + 4 * 60 + 5);
  std::string sessions = session_line(2, now - 10 * 86400) + session_line(3, now - 30) +
                         "unreadable\n" + session_line(GetParam().winner_type, winner) +
                         session_line(5, now - 60) + session_line(11, now - 3 * 86400) +
                         session_line(7, now - 90) + session_line(12, now + 3600) +
                         session_line(10, now - 5 * 86400);
  ASSERT_NO_FATAL_FAILURE(start_with(sessions));
  ASSERT_TRUE(wait_until([&] { return uptime_seconds_of(field(IDC_BAR_UPTIME)) > 0; }, 3000))
      << field(IDC_BAR_UPTIME);
  for (int sample = 0; sample < 3; ++sample) {
    // Taken between the start of the wait for it and its reading.
    long long before = _time64(nullptr) - winner;
    ASSERT_TRUE(wait_sample());
    long long shown = uptime_seconds_of(field(IDC_BAR_UPTIME));
    long long after = _time64(nullptr) - winner;
    EXPECT_GE(shown, before) << field(IDC_BAR_UPTIME);
    EXPECT_LE(shown, after) << field(IDC_BAR_UPTIME);
  }
  // Found once, then kept.
  EXPECT_EQ(enumerations(), 1);
  EXPECT_EQ(quelto_.close(10000), 0);
  expect_all_freed();
}

INSTANTIATE_TEST_SUITE_P(Metrics, LatestLogon,
                         ::testing::Values(LogonCase{"remote_desktop", 10},
                                           LogonCase{"cached_credentials", 11},
                                           LogonCase{"cached_remote_desktop", 12},
                                           LogonCase{"console", 2}),
                         [](const ::testing::TestParamInfo<LogonCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(LogonSessions, OnlyServiceAndNetworkLogonsLeaveLoginAtZeroAndAreAskedEverySample) {
  long long now = _time64(nullptr);
  ASSERT_NO_FATAL_FAILURE(start_with(session_line(5, now - 600) + session_line(3, now - 60) +
                                     session_line(5, now - 6)));
  ASSERT_TRUE(wait_until([&] { return samples() >= 5; }, 8000)) << samples();
  EXPECT_EQ(field(IDC_BAR_UPTIME), "0m 0s");
  EXPECT_EQ(quelto_.close(10000), 0);
  EXPECT_EQ(enumerations(), samples());
  expect_all_freed();
}

// The bar's own clock steps about a second after the bar has read the logon, as a time sync or a
// hand correction steps it: the time since logon counts on from the logon all the same, where
// the clock's time minus the logon time would jump by the whole step, or show 0 for as long as
// a step back puts the logon ahead of the clock.
struct ClockStepCase {
  const char* name;
  long long step_seconds;
};

class ClockStep : public LogonSessions, public ::testing::WithParamInterface<ClockStepCase> {};

TEST_P(ClockStep, TheTimeSinceLogonCountsOnFromTheLogon) {
  const long long logon = _time64(nullptr) - 600;
  ASSERT_NO_FATAL_FAILURE(start_with(session_line(2, logon) + "clock " +
                                     std::to_string(GetParam().step_seconds) + " 1000\n"));
  ASSERT_TRUE(wait_until([&] { return uptime_seconds_of(field(IDC_BAR_UPTIME)) >= 600; }, 3000))
      << field(IDC_BAR_UPTIME);
  // The bar has read its clock after the step (the stand-in writes the line when it first hands
  // out the stepped time).
  ASSERT_TRUE(wait_until([&] { return count("sessions.txt.log", "clock stepped") == 1; }, 5000))
      << read_file(box_.dir + "\\sessions.txt.log");
  for (int sample = 0; sample < 4; ++sample) {
    // The true age, by this process's clock, which does not step, from before the wait for the
    // sample to after its reading; a second less for the moment between the two processes'
    // clocks.
    long long before = _time64(nullptr) - logon;
    // A field that stops counting shows no new sample.
    ASSERT_TRUE(wait_sample()) << field(IDC_BAR_UPTIME) << " since sample " << sample;
    long long shown = uptime_seconds_of(field(IDC_BAR_UPTIME));
    long long after = _time64(nullptr) - logon;
    EXPECT_GE(shown, before - 1) << field(IDC_BAR_UPTIME) << ", sample " << sample;
    EXPECT_LE(shown, after) << field(IDC_BAR_UPTIME) << ", sample " << sample;
  }
  EXPECT_EQ(enumerations(), 1);
  EXPECT_EQ(quelto_.close(10000), 0);
  expect_all_freed();
}

INSTANTIATE_TEST_SUITE_P(Metrics, ClockStep,
                         ::testing::Values(ClockStepCase{"three_hours_forward", 3 * 3600},
                                           // To an hour before the logon.
                                           ClockStepCase{"seventy_minutes_back", -70 * 60}),
                         [](const ::testing::TestParamInfo<ClockStepCase>& info) {
                           return std::string(info.param.name);
                         });

void toggle_key(BYTE key) {
  keybd_event(key, 0x45, KEYEVENTF_EXTENDEDKEY, 0);
  keybd_event(key, 0x45, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP, 0);
}

std::string other_case(const std::string& letter) {
  char c = letter.empty() ? '?' : letter[0];
  return std::string(1, islower((unsigned char)c) ? (char)toupper(c) : (char)tolower(c));
}

TEST_F(MetricsTest, LockKeyLettersFollowTheKeys) {
  ASSERT_NE(start(), nullptr);
  struct Key {
    BYTE key;
    int field;
  };
  const Key keys[] = {{VK_CAPITAL, IDC_BAR_CAPS}, {VK_NUMLOCK, IDC_BAR_NUM}, {VK_SCROLL, IDC_BAR_SCROLL}};
  // The letters are written from the first timer tick on.
  ASSERT_TRUE(wait_sample());
  for (const Key& k : keys) {
    std::string before = field(k.field);
    toggle_key(k.key);
    EXPECT_TRUE(wait_until([&] { return field(k.field) == other_case(before); }, 2000))
        << "key " << (int)k.key << " still " << field(k.field);
    toggle_key(k.key);
    EXPECT_TRUE(wait_until([&] { return field(k.field) == before; }, 2000))
        << "key " << (int)k.key << " still " << field(k.field);
  }
}

// The processor-time field with the scripted pdh.dll in the system directory, where the program
// loads it from.
struct CpuCase {
  const char* name;
  const char* script;
  // Texts the field shows in turn (repeats dropped), from the start on.
  std::vector<std::string> texts;
  // The collection whose sample first shows a non-zero text (0: none appears).
  int collections_at_first_value;
  std::vector<std::string> traced;      // lines that appear
  std::vector<std::string> not_traced;  // parts of lines that never appear
  // A line written once per call of this kind ("collect" or "format"), or none.
  const char* each_call_line;
  const char* each_call;
  int samples;  // how many samples to watch
  int closes;   // PdhCloseQuery calls at exit: none without a query
  // The stand-in: the plain one has no English counter call, so the program adds the counter
  // with the localized call ("add"); the localized one acts like a German system and must get
  // the English call ("english").
  const char* dll = "pdh.dll";
  const char* added_by = "add";
};

// The counter path of this machine: the processor object's total where there is one processor
// group (Wine always has one), the processor-information object's where there are more, which
// the unit tests cover.
std::string processor_time_path_here() {
  typedef WORD(WINAPI * GroupCount)();
  GroupCount groups = (GroupCount)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"),
                                                       "GetActiveProcessorGroupCount");
  if (groups && groups() > 1) return "\\Processor Information(_Total)\\% Processor Time";
  return "\\Processor(_Total)\\% Processor Time";
}

int occurrences(const std::string& bytes, const std::string& part) {
  int count = 0;
  for (size_t at = bytes.find(part); at != std::string::npos; at = bytes.find(part, at + 1)) ++count;
  return count;
}

class CpuField : public MetricsTest, public ::testing::WithParamInterface<CpuCase> {
 protected:
  void TearDown() override {
    MetricsTest::TearDown();
    pdh_.restore();
  }
  SystemLibraryStandIn pdh_;
  std::string log() { return read_file(box_.dir + "\\pdh_script.txt.log"); }
  int log_count(const std::string& call) { return occurrences(log(), call); }
};

TEST_P(CpuField, ShowsTheScriptedValuesAndTracesFailures) {
  const CpuCase& c = GetParam();
  ASSERT_TRUE(write_file(box_.dir + "\\pdh_script.txt", c.script));
  ASSERT_TRUE(pdh_.install(c.dll, "pdh.dll"));
  StartOptions options;
  options.env = {"QUELTO_PDH_SCRIPT=" + box_.dir + "\\pdh_script.txt"};
  ASSERT_NE(start("", options), nullptr);

  // The field is watched closely from the start until the log holds one collection more than
  // the samples to see, so that the last sample's text has been shown; each text stays about a
  // second. Each look is bracketed by two counts of the collections in the stand-in's log. The
  // bar answers the look between its messages, never inside the timer's handling that collects
  // and then redraws, so when both counts are n the text is the one drawn after collection n:
  // a "0" seen at n puts the first value after collection n, a value seen at n puts it at n or
  // before, however fast or slow the machine runs.
  std::vector<std::string> texts{field(IDC_BAR_CPU)};
  int zero_seen_at = 0;   // the most collections with "0" still seen, before any value
  int value_seen_at = 0;  // the collections when a value was first seen
  const DWORD deadline = GetTickCount() + 10000 + 2000 * c.samples;
  for (;;) {
    int before = log_count("collect");
    std::string text = field(IDC_BAR_CPU);
    int after = log_count("collect");
    if (after > c.samples) break;
    ASSERT_LT((LONG)(GetTickCount() - deadline), 0) << after << " collections of " << c.samples;
    if (text.empty()) continue;  // no answer in time: the bar was busy
    if (text != texts.back()) texts.push_back(text);
    if (before == after && value_seen_at == 0) {
      if (text == "0")
        zero_seen_at = after;
      else
        value_seen_at = after;
    }
    Sleep(10);
  }
  EXPECT_EQ(texts, c.texts);
  if (c.collections_at_first_value) {
    EXPECT_LT(zero_seen_at, c.collections_at_first_value) << "still 0 after that collection";
    EXPECT_GE(value_seen_at, c.collections_at_first_value) << "a value before that collection";
  }
  for (const std::string& line : c.traced) EXPECT_TRUE(quelto_.wait_line(line, 1000)) << line;
  for (const std::string& part : c.not_traced) EXPECT_EQ(quelto_.count_lines(part), 0u) << part;
  EXPECT_EQ(quelto_.close(10000), 0);

  // Counted once the program has ended, so that no call comes between two counts.
  const std::string calls = log();
  // The log's lines that begin with `call`: "format" also stands inside the processor-information
  // object's name.
  auto calls_of = [&](const std::string& call) { return occurrences("\n" + calls, "\n" + call); };
  if (c.each_call_line) {
    EXPECT_EQ((int)quelto_.count_lines(c.each_call_line), calls_of(c.each_call)) << calls;
  }

  // The sampler asks for a double, uncapped, without the type, on the processor-time path, and
  // closes its query when the bar goes away.
  EXPECT_NE(calls.find("open (none) 0\n"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("with type"), std::string::npos) << calls;
  EXPECT_EQ(calls_of("format 0x8200\n"), calls_of("format")) << calls;
  // One call adds the counter, by its English path, whenever a query was opened.
  const std::string path = " " + processor_time_path_here() + " 0\n";
  EXPECT_EQ(calls_of(c.added_by + path), c.closes) << calls;
  EXPECT_EQ(calls_of("add ") + calls_of("english "), c.closes) << calls;
  EXPECT_EQ(calls_of("close"), c.closes) << calls;
}

INSTANTIATE_TEST_SUITE_P(
    Metrics, CpuField,
    ::testing::Values(
        CpuCase{"primed_then_values",
                "format 0 42.6\nformat 0x800007D6\nformat 0xC0000BC6\nformat 0 99.5\n",
                {"0", "43", "0", "100"},
                2,
                {"PdhGetFormattedCounterValue: 0xC0000BC6\n"},
                {"0x800007D6", "PdhOpenQuery", "PdhAddCounter", "PdhCollectQueryData1"},
                nullptr, nullptr, 6, 1},
        CpuCase{"collection_fails_before_priming",
                "collect 0x800007D5\ncollect 0\nformat 0 12.4\n",
                {"0", "12"},
                3,
                {"PdhCollectQueryData1: 0x800007D5\n"},
                {"PdhGetFormattedCounterValue"},
                nullptr, nullptr, 4, 1},
        CpuCase{"open_fails",
                "open 0xC0000BB8\n",
                {"0"},
                0,
                {"PdhOpenQuery: 0xC0000BB8\n", "PdhCollectQueryData1: 0xC0000BBC\n"},
                {"PdhAddCounter"},
                "PdhCollectQueryData1: 0xC0000BBC\n", "collect", 3, 0},
        CpuCase{"add_fails",
                "add 0xC0000BC0\n",
                {"0"},
                0,
                {"PdhAddCounter: 0xC0000BC0\n", "PdhGetFormattedCounterValue: 0xC0000BBC\n"},
                {"PdhCollectQueryData1"},
                "PdhGetFormattedCounterValue: 0xC0000BBC\n", "format", 3, 1},
        // The localized call would fail with PDH_CSTATUS_NO_OBJECT on that system.
        CpuCase{"localized_system",
                "format 0 42.6\nformat 0 7.4\n",
                {"0", "43", "7"},
                2,
                {},
                {"PdhAddCounter", "PdhOpenQuery", "PdhCollectQueryData1",
                 "PdhGetFormattedCounterValue"},
                nullptr, nullptr, 4, 1, "pdh_localized\\pdh.dll", "english"},
        CpuCase{"localized_system_english_call_fails",
                "english 0xC0000BC0\n",
                {"0"},
                0,
                {"PdhAddCounter: 0xC0000BC0\n", "PdhGetFormattedCounterValue: 0xC0000BBC\n"},
                {"PdhCollectQueryData1"},
                "PdhGetFormattedCounterValue: 0xC0000BBC\n", "format", 3, 1,
                "pdh_localized\\pdh.dll", "english"}),
    [](const ::testing::TestParamInfo<CpuCase>& info) { return std::string(info.param.name); });

// An administrator's bar is shown every user's logon sessions: a later interactive logon that
// is not the bar's own user's in the bar's own session must not count.
struct ForeignLogonCase {
  const char* name;
  const char* whose;  // the stand-in's words for the later logon
};

class ForeignLogon : public LogonSessions, public ::testing::WithParamInterface<ForeignLogonCase> {};

TEST_P(ForeignLogon, LoginCountsFromTheBarsOwnLatestLogon) {
  long long now = _time64(nullptr);
  const long long own_remote = now - 600;
  std::string later = session_line(10, now - 120);
  later.insert(later.size() - 1, std::string(" ") + GetParam().whose);
  ASSERT_NO_FATAL_FAILURE(
      start_with(session_line(2, now - 7200) + session_line(10, own_remote) + later));
  ASSERT_TRUE(wait_until([&] { return uptime_seconds_of(field(IDC_BAR_UPTIME)) > 0; }, 3000))
      << field(IDC_BAR_UPTIME);
  ASSERT_TRUE(wait_sample());
  long long shown = uptime_seconds_of(field(IDC_BAR_UPTIME));
  long long expected = _time64(nullptr) - own_remote;
  EXPECT_LE(shown, expected) << field(IDC_BAR_UPTIME);
  EXPECT_GE(shown, expected - 1) << field(IDC_BAR_UPTIME);
  EXPECT_EQ(quelto_.close(10000), 0);
  expect_all_freed();
}

INSTANTIATE_TEST_SUITE_P(
    Metrics, ForeignLogon,
    ::testing::Values(ForeignLogonCase{"another_user_in_another_session", "other_user other_session"},
                      ForeignLogonCase{"another_user_in_the_bars_session", "other_user"},
                      ForeignLogonCase{"the_bars_user_in_another_session", "other_session"},
                      ForeignLogonCase{"no_sid", "no_sid"}),
    [](const ::testing::TestParamInfo<ForeignLogonCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
