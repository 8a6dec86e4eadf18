// What the host alone cannot show: traffic rates from a scripted IP helper whose interface rows
// carry a LUID index other than the interface index and whose table call is sometimes slow,
// and saves of the settings file beside other programs that hold it as editors and quick
// readers do.
#include <winsock2.h>
#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"
#include "resource.h"

using namespace e2e;

namespace {

const char* const kSaveFailed = " open: ";

// Two interfaces whose LUID indexes are each other's interface index: a reading that matched
// rows by the LUID's index would show the other interface's traffic. Rates in bytes per second.
const char kInterfaces[] =
    "interface 1 5 127.0.0.1 100000 50000 Scripted loopback\n"
    "interface 5 1 10.11.12.13 3000000 1200000 Scripted Ethernet\n";
// The second entry, 10.11.12.13, in KB/s as the bar shows it.
constexpr int kSelected = 1;
constexpr double kRx = 3000.0, kTx = 1200.0;

struct TableCase {
  const char* name;
  const char* delays;  // of the table calls, in turn
  DWORD slowest_ms;    // the slowest call the log must show
};

class ScriptedInterfaces : public ::testing::TestWithParam<TableCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run_prefers_native("iphlpapi"))
        << "WINEDLLOVERRIDES of this run does not take a native iphlpapi first";
    box_ = make_sandbox();
    ASSERT_TRUE(swap_.install("iphlpapi_stub\\iphlpapi.dll", "iphlpapi.dll"));
  }
  void TearDown() override {
    // The program first: it has the stand-in mapped.
    if (quelto_.running()) quelto_.close(10000);
    EXPECT_TRUE(swap_.restore());
  }

  std::string script() { return box_.dir + "\\interfaces.txt"; }

  // How long each of the stand-in's table calls so far took, in milliseconds.
  std::vector<DWORD> table_call_durations() {
    std::vector<DWORD> durations;
    std::string log = read_file(script() + ".log");
    for (size_t at = log.find("table "); at != std::string::npos; at = log.find("table ", at + 1)) {
      char* end = nullptr;
      strtoul(log.c_str() + at + 6, &end, 10);  // when it began
      durations.push_back(strtoul(end, nullptr, 10));
    }
    return durations;
  }

  SystemLibraryStandIn swap_;
  Sandbox box_;
  Process quelto_;
};

TEST_P(ScriptedInterfaces, TheSelectedInterfaceShowsItsScriptedRates) {
  ASSERT_TRUE(write_file(script(), kInterfaces + std::string("delays ") + GetParam().delays + "\n"));
  // By number alone, as a file of an older version does: this process reads the machine's own
  // interfaces, not the stand-in's, so it cannot write their identities.
  ASSERT_TRUE(write_file(box_.ini, settings_file(0, 300, 0, 0, 0, 1, 0x55FF55, 0x555555, 4309829, 0) +
                                       "ip_iface=" + std::to_string(kSelected) + "\r\n"));
  StartOptions options;
  options.env = {"QUELTO_IPHLPAPI_SCRIPT=" + script()};
  ASSERT_TRUE(quelto_.start(box_, options));
  HWND bar = quelto_.wait_bar(30000);
  ASSERT_NE(bar, nullptr);

  // The first readings count no selection and then a new one.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(wait_sample(bar));
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(wait_sample(bar));
    std::string rx = control_text(bar, IDC_BAR_RX), tx = control_text(bar, IDC_BAR_TX);
    SCOPED_TRACE("reading " + std::to_string(i) + ": RX " + rx + " TX " + tx);
    // Exact but for the moment between the program's clock and the stand-in's; a reading timed
    // after the slow call is off by a fifth or more.
    EXPECT_NEAR(strtod(rx.c_str(), nullptr), kRx, kRx * 0.05);
    EXPECT_NEAR(strtod(tx.c_str(), nullptr), kTx, kTx * 0.05);
  }
  // The readings came from the stand-in, at its pace.
  std::vector<DWORD> durations = table_call_durations();
  ASSERT_GE(durations.size(), 8u) << "the program did not take the scripted iphlpapi.dll";
  EXPECT_GE(*std::max_element(durations.begin(), durations.end()), GetParam().slowest_ms);
}

INSTANTIATE_TEST_SUITE_P(Traffic, ScriptedInterfaces,
                         ::testing::Values(TableCase{"quick_table", "0", 0},
                                           TableCase{"table_slow_at_every_other_reading", "0 200", 190}),
                         [](const ::testing::TestParamInfo<TableCase>& info) {
                           return std::string(info.param.name);
                         });

// The stand-in's log lines of one kind ("addresses", "notify", "signal"), each as its numbers.
std::vector<std::vector<unsigned long>> stand_in_calls(const std::string& log, const std::string& kind) {
  std::vector<std::vector<unsigned long>> calls;
  std::string head = kind + " ";
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    if (log.compare(at, head.size(), head) == 0) {
      std::vector<unsigned long> fields;
      const char* p = log.c_str() + at + head.size();
      const char* stop = log.c_str() + end;
      while (p < stop) {
        char* next = nullptr;
        fields.push_back(strtoul(p, &next, 10));
        if (next == p) break;
        p = next;
      }
      calls.push_back(fields);
    }
    at = end + 1;
  }
  return calls;
}

// The looks at the address table, by the tick of each successful call: "addresses <room> <rows>
// <status> <tick>".
std::vector<unsigned long> look_ticks(const std::string& log, unsigned long from, unsigned long to,
                                      unsigned long rows = 0) {
  std::vector<unsigned long> ticks;
  for (const std::vector<unsigned long>& call : stand_in_calls(log, "addresses"))
    if (call.size() == 4 && call[2] == NO_ERROR && call[3] - from < to - from && (!rows || call[1] == rows))
      ticks.push_back(call[3]);
  return ticks;
}

// A change of the address table that the system signals (two interfaces that come, each with
// a completed NotifyAddrChange request) is followed at the next sample, and the request is made
// again each time; without a change the looks are as far apart as where the system has no
// signal, in a run of the same choice whose stand-in refuses the request.
class SignalledChange : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run_prefers_native("iphlpapi"))
        << "WINEDLLOVERRIDES of this run does not take a native iphlpapi first";
    box_ = make_sandbox();
    ASSERT_TRUE(swap_.install("iphlpapi_stub\\iphlpapi.dll", "iphlpapi.dll"));
  }
  void TearDown() override {
    for (Process& run : runs_)
      if (run.running()) run.close(10000);
    EXPECT_TRUE(swap_.restore());
  }

  // Starts the bar on a script, the scripted Ethernet chosen, and waits for its first samples;
  // returns the tick after them, 0 on failure.
  DWORD start(const std::string& script, const std::string& lines) {
    EXPECT_TRUE(write_file(script, kInterfaces + lines));
    DeleteFileA((script + ".log").c_str());
    EXPECT_TRUE(write_file(box_.ini, settings_file(0, 300, 0, 0, 0, 1, 0x55FF55, 0x555555, 4309829, 0) +
                                         "ip_iface=" + std::to_string(kSelected) + "\r\n"));
    StartOptions options;
    options.env = {"QUELTO_IPHLPAPI_SCRIPT=" + script};
    // Each run a process of its own.
    if (started_ >= 2) return 0;
    quelto_ = &runs_[started_++];
    if (!quelto_->start(box_, options)) return 0;
    bar_ = quelto_->wait_bar(30000);
    if (!bar_) return 0;
    for (int i = 0; i < 3; ++i)
      if (!wait_sample(bar_)) return 0;
    return GetTickCount();
  }

  double rx() { return strtod(control_text(bar_, IDC_BAR_RX).c_str(), nullptr); }

  SystemLibraryStandIn swap_;
  Sandbox box_;
  Process runs_[2];
  int started_ = 0;
  Process* quelto_ = nullptr;
  HWND bar_ = nullptr;
};

TEST_F(SignalledChange, IsFollowedAtTheNextSampleAndTheLooksStayAsFarApartAsWithoutSignals) {
  // The quiet stretch before the first signal holds a slow look's spacing (30 samples) and more.
  const DWORD kFirstSignal = 42000, kSecondSignal = 48000;
  const std::string signals = "signal " + std::to_string(kFirstSignal) + " 9 9 192.168.77.5 0 0 Scripted Wi-Fi\n" +
                              "signal " + std::to_string(kSecondSignal) + " 11 11 192.168.78.6 0 0 Scripted dock\n";
  const std::string script = box_.dir + "\\signals.txt";
  const DWORD quiet_from = start(script, signals);
  ASSERT_NE(quiet_from, 0u);
  std::string log;
  std::vector<std::vector<unsigned long>> signalled;
  ASSERT_TRUE(wait_until([&] {
    log = read_file(script + ".log");
    signalled = stand_in_calls(log, "signal");
    return signalled.size() == 2;
  }, kSecondSignal + 15000, 200)) << log;
  // Two more samples after the second signal, then the log as it stands.
  ASSERT_TRUE(wait_sample(bar_));
  ASSERT_TRUE(wait_sample(bar_));
  EXPECT_NEAR(rx(), kRx, kRx * 0.05) << "the chosen interface no longer counts after the changes";
  ASSERT_TRUE(quelto_->close() == 0);
  log = read_file(script + ".log");

  const std::vector<std::vector<unsigned long>> requests = stand_in_calls(log, "notify");
  ASSERT_FALSE(requests.empty()) << "the program never asked for the signal\n" << log;
  const unsigned long rows_after[] = {3, 4};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("signal " + std::to_string(i + 1));
    ASSERT_EQ(signalled[i].size(), 3u);
    const unsigned long at = signalled[i][0];
    EXPECT_EQ(signalled[i][2], 1u) << "no request was pending at the change";
    // The next sample reads the table, with the interface that came (two samples at the most:
    // the signal may fall just after a sample began).
    std::vector<unsigned long> looks = look_ticks(log, at, at + 2000, rows_after[i]);
    EXPECT_FALSE(looks.empty()) << "the table with " << rows_after[i] << " rows was not read within 2 s\n" << log;
    if (!looks.empty()) fprintf(stderr, "signal %zu: the table read %lu ms after it\n", i + 1, looks[0] - at);
    // And the request is made again.
    bool again = false;
    for (const std::vector<unsigned long>& request : requests)
      if (request.size() == 2 && request[0] - at < 3000 && request[1] == ERROR_IO_PENDING) again = true;
    EXPECT_TRUE(again) << "no new request within 3 s of the signal\n" << log;
  }
  const DWORD quiet_to = signalled[0][0];
  ASSERT_GT(quiet_to - quiet_from, 30000u) << "the bar took too long to start for a quiet stretch";
  const size_t quiet_looks = look_ticks(log, quiet_from, quiet_to).size();
  // Every request but the first of each signal is one too many: one at the start, one a signal.
  EXPECT_LE(requests.size(), 3u) << log;

  // The same choice and the same stretch where the system has no signal.
  const std::string unsignalled = box_.dir + "\\unsignalled.txt";
  const DWORD from = start(unsignalled, "notify off\n");
  ASSERT_NE(from, 0u);
  while (GetTickCount() - from < quiet_to - quiet_from) ASSERT_TRUE(wait_sample(bar_));
  EXPECT_NEAR(rx(), kRx, kRx * 0.05);
  ASSERT_TRUE(quelto_->close() == 0);
  const std::string plain_log = read_file(unsignalled + ".log");
  const size_t plain_looks = look_ticks(plain_log, from, from + (quiet_to - quiet_from)).size();
  fprintf(stderr, "looks in %lu ms without a change: %zu with signals, %zu without\n",
          (unsigned long)(quiet_to - quiet_from), quiet_looks, plain_looks);
  // One look may fall on either side of a stretch's end.
  EXPECT_LE(quiet_looks, plain_looks + 1) << log;
}

class HeldSettingsFile : public ::testing::Test {
 protected:
  void SetUp() override { box_ = make_sandbox(); }
  void TearDown() override {
    if (quelto_.running()) quelto_.close(10000);
  }
  HWND start(const std::string& bytes) {
    EXPECT_TRUE(write_file(box_.ini, bytes));
    EXPECT_TRUE(quelto_.start(box_));
    HWND bar = quelto_.wait_bar();
    EXPECT_NE(bar, nullptr);
    return bar;
  }

  Sandbox box_;
  Process quelto_;
};

// An editor keeps the file open for reading and writing and lets others do both: the save
// cannot replace the file, and goes into it.
TEST_F(HeldSettingsFile, ASaveWhileAnEditorHoldsTheFileLandsInTheHeldFile) {
  HWND bar = start(settings_file(40, 300));
  ASSERT_NE(bar, nullptr);
  HANDLE editor = CreateFileA(box_.ini.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(editor, INVALID_HANDLE_VALUE);
  size_t from = quelto_.line_count();
  post_command(bar, IDM_RELOCATE);
  EXPECT_TRUE(wait_until([&] { return bytes_through(editor) == settings_file(0, 100); }, 3000))
      << bytes_through(editor);
  EXPECT_EQ(quelto_.count_lines(kSaveFailed, from), 0u);
  CloseHandle(editor);
  EXPECT_EQ(read_file(box_.ini), settings_file(0, 100));
  // The save removes its temporary file just after the write in place, which the test may
  // already have read back.
  EXPECT_TRUE(wait_until([&] { return !file_exists(box_.ini + "~"); })) << "a temporary file was left";
}

// What a reader found at one open: which file the name led to, and what it held.
struct Glimpse {
  ULONGLONG index;  // of the file on its volume, which the folder's files share
  std::string bytes;
  LONGLONG opened_us, closed_us;  // since the reader began: the open's end, the close's end
};

// Opens the settings file, reads it and closes it again, about once a millisecond, until told
// to stop: each time there for a small fraction of the replacement's patience. The file's
// number comes from the file alone: GetFileInformationByHandle also asks for the volume's
// serial, which under Wine takes a round trip to a service and would stretch every look to
// about the whole patience.
class QuickReader {
 public:
  explicit QuickReader(const std::string& path) : path_(path) {
    query_file_ = (QueryFile)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile");
    QueryPerformanceFrequency(&frequency_);
    QueryPerformanceCounter(&start_);
    thread_ = CreateThread(nullptr, 0, loop, this, 0, nullptr);
  }
  ~QuickReader() { stop(); }
  void stop() {
    InterlockedExchange(&stopping_, 1);
    if (thread_) {
      WaitForSingleObject(thread_, 10000);
      CloseHandle(thread_);
      thread_ = nullptr;
    }
  }
  const std::vector<Glimpse>& seen() const { return seen_; }

 private:
  static DWORD WINAPI loop(void* self) {
    static_cast<QuickReader*>(self)->run();
    return 0;
  }
  LONGLONG now_us() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (now.QuadPart - start_.QuadPart) * 1000000 / frequency_.QuadPart;
  }
  void run() {
    while (!stopping_) {
      Sleep(1);
      Glimpse glimpse = {};
      // As most readers open a file: sharing reading and writing, not its deletion.
      HANDLE file = CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
      if (file == INVALID_HANDLE_VALUE) continue;
      glimpse.opened_us = now_us();
      IO_STATUS_BLOCK status;
      FileInternal internal = {};
      if (query_file_(file, &status, &internal, sizeof internal, kFileInternalInformation) == 0)
        glimpse.index = internal.index;
      // One read takes the whole file, which is far smaller.
      char chunk[4096];
      DWORD got = 0;
      if (ReadFile(file, chunk, sizeof chunk, &got, nullptr)) glimpse.bytes.assign(chunk, got);
      CloseHandle(file);
      glimpse.closed_us = now_us();
      seen_.push_back(glimpse);
    }
  }

  struct FileInternal {
    ULONGLONG index;
  };
  static constexpr int kFileInternalInformation = 6;
  typedef LONG(WINAPI* QueryFile)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, int);

  QueryFile query_file_ = nullptr;
  std::string path_;
  LARGE_INTEGER frequency_, start_;
  HANDLE thread_ = nullptr;
  volatile LONG stopping_ = 0;
  std::vector<Glimpse> seen_;
};

bool same_file(const Glimpse& a, const Glimpse& b) { return a.index == b.index; }

// A reader there for far less than the replacement's patience: every save of a burst replaces
// the file whole. A save written into the file instead shows as one file whose content changed
// between two looks of the reader; a reader that opened it meanwhile could have met it half
// written.
TEST_F(HeldSettingsFile, AQuickReaderDuringABurstOfSavesSeesEveryOneReplaceTheFile) {
  // debug=1 traces each command, which tells when the burst has been handled.
  HWND bar = start(settings_file(300, 400, 0, 0, 0, 1, 0x55FF55, 0x555555, 4309829, 1));
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(wait_sample(bar));
  constexpr size_t kSaves = 200;
  size_t from = quelto_.line_count();
  QuickReader reader(box_.ini);
  Sleep(50);
  // Each toggle of the title bar saves, and the content changes every time.
  for (size_t i = 0; i < kSaves; ++i) {
    post_command(bar, IDM_TOGGLE_TITLE);
    if (i % 10 == 9) Sleep(20);
  }
  EXPECT_TRUE(wait_until([&] { return quelto_.count_lines("WM_COMMAND: cmd", from) >= kSaves; }, 60000));
  Sleep(100);
  reader.stop();

  // A change in place counts only between two looks close together, each far shorter than the
  // patience: a reader that stayed past it may rightly have made the save write in place, and
  // across a long pause a file system that reuses the numbers of deleted files may give a later
  // file the same identity.
  const std::vector<Glimpse>& seen = reader.seen();
  size_t replaced = 0, in_place = 0, excused = 0, torn = 0;
  std::vector<LONGLONG> holds;
  for (size_t i = 0; i < seen.size(); ++i) {
    const Glimpse& look = seen[i];
    holds.push_back(look.closed_us - look.opened_us);
    if (!in_writer_form(look.bytes) && ++torn <= 3) ADD_FAILURE() << "a half-written file:\n" << look.bytes;
    if (i == 0) continue;
    const Glimpse& before = seen[i - 1];
    if (!same_file(before, look)) ++replaced;
    if (!same_file(before, look) || before.bytes == look.bytes) continue;
    if (before.closed_us - before.opened_us > 1000 || look.closed_us - look.opened_us > 1000 ||
        look.opened_us - before.closed_us > 5000) {
      ++excused;
      continue;
    }
    ++in_place;
  }
  std::sort(holds.begin(), holds.end());
  printf("%zu looks, %zu replacements seen over %zu saves; holds: median %lld us, longest %lld us; "
         "%zu changes in place after a long hold or pause\n",
         seen.size(), replaced, kSaves, holds.empty() ? 0LL : (long long)holds[holds.size() / 2],
         holds.empty() ? 0LL : (long long)holds.back(), excused);
  // Without the patience, dozens of the 200 saves are written in place (58 to 68 seen). One now
  // and then is no fault: a saving thread that the machine leaves waiting past the patience may
  // rightly write in place, and a file number freed by one quick save and given to the next can
  // make two replacements between two looks read as one change in place (1 seen in seven
  // full runs).
  EXPECT_LE(in_place, 3u) << "saves written into the file while a quick reader came and went";
  EXPECT_EQ(quelto_.count_lines(kSaveFailed, from), 0u);
  // The reader did meet the burst: it saw many of the saves replace the file.
  EXPECT_GE(replaced, kSaves / 4);
  EXPECT_GE(seen.size(), kSaves);
}

}  // namespace
