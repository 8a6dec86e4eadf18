// A bar left running for two minutes: once warmed up it holds on to the same GDI objects and
// anonymous memory while its fields keep refreshing. Figures over longer runs come from
// scripts/bench.sh --soak; this catches a leak on the refresh path within one test run.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "harness.h"
#include "resource.h"

using namespace e2e;

namespace {

constexpr DWORD kWarmUpMs = 30000;
constexpr DWORD kSoakMs = 90000;
constexpr DWORD kStepMs = 5000;
// RssAnon moves in whole pages as the heaps are touched; an allocation left behind on every
// refresh tick (four a second) or every sample (one a second) grows it far beyond this in 90 s.
constexpr long kAnonToleranceKb = 64;

std::string environment_variable(const char* name) {
  char value[MAX_PATH] = "";
  GetEnvironmentVariableA(name, value, sizeof value);
  return value;
}

bool has_entry(const std::string& block, const std::string& entry) {
  std::string nul(1, '\0');
  return block.compare(0, entry.size() + 1, entry + nul) == 0 ||
         block.find(nul + entry + nul) != std::string::npos;
}

// The Linux pid of the Wine process of our prefix that runs `exe`: Windows process ids are
// Wine's own, but Linux lists its processes under Z:\proc, each with its Windows command line.
DWORD unix_pid_of(const std::string& exe) {
  std::string prefix = "WINEPREFIX=" + environment_variable("WINEPREFIX");
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA("Z:\\proc\\*", &found);
  if (find == INVALID_HANDLE_VALUE) return 0;
  DWORD pid = 0;
  do {
    if (!isdigit((unsigned char)found.cFileName[0])) continue;
    std::string dir = std::string("Z:\\proc\\") + found.cFileName;
    std::string command_line, environment;
    if (!read_file(dir + "\\cmdline", &command_line)) continue;
    if (lstrcmpiA(command_line.c_str(), exe.c_str()) != 0) continue;  // up to its first NUL
    if (!read_file(dir + "\\environ", &environment) || !has_entry(environment, prefix)) continue;
    pid = strtoul(found.cFileName, nullptr, 10);
  } while (!pid && FindNextFileA(find, &found));
  FindClose(find);
  return pid;
}

// A "Name:   value kB" line of /proc/<pid>/status, or -1.
long status_kb(DWORD unix_pid, const char* name) {
  std::string status = read_file("Z:\\proc\\" + std::to_string(unix_pid) + "\\status");
  size_t at = status.find("\n" + std::string(name) + ":");
  if (at == std::string::npos) return -1;
  return strtol(status.c_str() + at + strlen(name) + 2, nullptr, 10);
}

// "0,1,...": every interface the program will list, so each sample reads all their counters.
std::string all_interface_rows() {
  ULONG size = 0;
  GetIpAddrTable(nullptr, &size, FALSE);
  std::string bytes(size ? size : 1, '\0');
  MIB_IPADDRTABLE* table = reinterpret_cast<MIB_IPADDRTABLE*>(&bytes[0]);
  DWORD rows = GetIpAddrTable(table, &size, FALSE) == NO_ERROR ? table->dwNumEntries : 0;
  std::string list;
  for (DWORD i = 0; i < rows && i < 40; ++i) list += (i ? "," : "") + std::to_string(i);
  return list;
}

TEST(Soak, TwoMinutesOfRefreshingKeepGdiObjectsAndAnonymousMemory) {
  Sandbox box = make_sandbox();
  // Uptime with seconds, so its text changes on every sample.
  ASSERT_TRUE(write_file(box.ini, settings_file(0, 200, 0, 0, 0, 1, 0x55FF55, 0x555555, 4309829, 0,
                                                all_interface_rows())));
  GdiTracedBar bar;
  // Under Wine's heap checks the anonymous memory grows by itself (about 0.5 MB in these 90 s,
  // against a few kB without): freed blocks are held back and filled. The refresh path's heap
  // faults are the other tests' to find.
  ASSERT_TRUE(bar.start(box, 20000, false));
  DWORD unix_pid = 0;
  ASSERT_TRUE(wait_until([&] { return (unix_pid = unix_pid_of(box.exe)) != 0; }, 5000, 100))
      << "no Linux process runs " << box.exe;
  ASSERT_GT(status_kb(unix_pid, "RssAnon"), 0);

  // Checks the uptime field every step for `ms`; false once a step passes without a change.
  std::string last = control_text(bar.bar(), IDC_BAR_UPTIME);
  auto keeps_refreshing = [&](DWORD ms) {
    for (DWORD waited = 0; waited < ms; waited += kStepMs) {
      Sleep(kStepMs);
      std::string now = control_text(bar.bar(), IDC_BAR_UPTIME);
      if (now == last || now.empty()) {
        ADD_FAILURE() << "uptime field stuck at \"" << now << "\" for " << kStepMs << " ms";
        return false;
      }
      last = now;
    }
    return true;
  };

  ASSERT_TRUE(keeps_refreshing(kWarmUpMs));
  int gdi_before = bar.idle_count();
  long anon_before = status_kb(unix_pid, "RssAnon");
  ASSERT_GT(gdi_before, 0);
  ASSERT_TRUE(keeps_refreshing(kSoakMs));
  int gdi_after = bar.idle_count();
  long anon_after = status_kb(unix_pid, "RssAnon");
  ASSERT_GT(gdi_after, 0) << "no GDI counts in the trace log after the soak";

  printf("after %lu s warm-up and %lu s more: GDI objects %d -> %d, RssAnon %ld -> %ld kB\n",
         kWarmUpMs / 1000, kSoakMs / 1000, gdi_before, gdi_after, anon_before, anon_after);
  EXPECT_EQ(gdi_after, gdi_before);
  EXPECT_LE(anon_after - anon_before, kAnonToleranceKb);
  EXPECT_EQ(bar.close(), 0);
}

}  // namespace
