// The Network Interfaces window as the user meets it: its rows against the machine's address
// table, real clicks that choose which interfaces the bar counts, closing it, its saves against
// the bar's, the rates shown when the selection changes, and an address that a scripted IP
// helper hands over while the program reads the table. The IfaceWindowNetns tests need a
// network namespace of their own (scripts/netns-e2e.sh) and skip without it; the networks that
// come and go have networks_test.cpp.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "iface_test_support.h"
#include "loopback_traffic.h"
#include "resource.h"

using namespace e2e;
using namespace iface_tests;

namespace {

// One sample as the bar showed it, with the summed counters of some interfaces read as it appeared.
struct Observation {
  std::string rx_text, tx_text;
  double rx = 0, tx = 0;
  unsigned long long in_octets = 0, out_octets = 0;
  DWORD tick = 0;
};

// The interfaces' summed counters as 64-bit totals; a 32-bit counter that wraps makes `wrapped`.
struct CounterSum {
  std::vector<DWORD> if_indexes;
  std::vector<DWORD> last_in, last_out;
  unsigned long long in = 0, out = 0;
  bool wrapped = false;

  void read() {
    last_in.resize(if_indexes.size());
    last_out.resize(if_indexes.size());
    unsigned long long total_in = 0, total_out = 0;
    for (size_t i = 0; i < if_indexes.size(); ++i) {
      MIB_IFROW row = {};
      row.dwIndex = if_indexes[i];
      GetIfEntry(&row);
      if (row.dwInOctets < last_in[i] || row.dwOutOctets < last_out[i]) wrapped = true;
      last_in[i] = row.dwInOctets;
      last_out[i] = row.dwOutOctets;
      total_in += row.dwInOctets;
      total_out += row.dwOutOctets;
    }
    in = total_in;
    out = total_out;
  }
};

class IfaceWindowTest : public IfaceWindowFixture {
 protected:
  std::vector<Observation> observe(int count, CounterSum* counters) {
    std::vector<Observation> seen;
    for (int i = 0; i < count; ++i) {
      if (!wait_sample()) break;
      Observation o;
      o.rx_text = field(IDC_BAR_RX);
      o.tx_text = field(IDC_BAR_TX);
      counters->read();
      o.tick = GetTickCount();
      o.in_octets = counters->in;
      o.out_octets = counters->out;
      o.rx = strtod(o.rx_text.c_str(), nullptr);
      o.tx = strtod(o.tx_text.c_str(), nullptr);
      seen.push_back(o);
    }
    return seen;
  }

  // Watches the samples that follow a click that adds `row` to the selection: none of the rates
  // shown may exceed the rate of the selected interfaces' counters over the same stretch by half
  // (the sender makes up to a tenth of a second's bytes at once after a stall, and the machine's
  // load moves the samples; counting a counter's past, or an interface twice, shows double or
  // more), and the traffic must show.
  void expect_rates_after_adding(int row, int column, CounterSum* counters) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      counters->wrapped = false;
      counters->read();
      DWORD from_tick = GetTickCount();
      unsigned long long from_in = counters->in, from_out = counters->out;
      click_row(row, column);
      std::vector<Observation> seen = observe(6, counters);
      ASSERT_EQ(seen.size(), 6u);
      if (counters->wrapped) {
        // A 32-bit counter wrapped inside the stretch: take the row out and measure again.
        click_row(row, column);
        wait_sample();
        continue;
      }
      double elapsed = (double)(seen.back().tick - from_tick);
      double rx_rate = (double)(seen.back().in_octets - from_in) / elapsed;
      double tx_rate = (double)(seen.back().out_octets - from_out) / elapsed;
      double highest_rx = 0;
      for (const Observation& o : seen) {
        EXPECT_LE(o.rx, rx_rate * 1.5) << "RX " << o.rx_text << " against " << rx_rate;
        EXPECT_LE(o.tx, tx_rate * 1.5) << "TX " << o.tx_text << " against " << tx_rate;
        if (o.rx > highest_rx) highest_rx = o.rx;
      }
      fprintf(stderr, "counted rx %.1f tx %.1f KB/s; shown rx:", rx_rate, tx_rate);
      for (const Observation& o : seen) fprintf(stderr, " %s", o.rx_text.c_str());
      fprintf(stderr, "\n");
      EXPECT_GT(highest_rx, rx_rate * 0.8) << "the traffic never showed";
      return;
    }
    FAIL() << "the counters wrapped in every attempt";
  }

};

std::string command_trace(unsigned id) {
  char text[64];
  snprintf(text, sizeof text, "WM_COMMAND: cmd: 00000000, target: %08X", id);
  return text;
}

TEST_F(IfaceWindowTest, ListsEveryAddressOnceAndOpensOnlyOnce) {
  ASSERT_FALSE(rows_.empty()) << "the address table is empty";
  // The last row starts selected, so both images show.
  std::string chosen = std::to_string(rows_.size() - 1);
  ASSERT_NE(start(chosen), nullptr);
  ASSERT_NE(open_window(), nullptr);
  EXPECT_EQ(window_text(dialog_), kTitle);

  const char* headers[] = {"Sel", "IP Address", "Network Interface"};
  for (int i = 0; i < 3; ++i) {
    std::string text;
    EXPECT_TRUE(list_->column(i, &text)) << "column " << i;
    EXPECT_EQ(text, headers[i]);
  }
  std::string extra;
  EXPECT_FALSE(list_->column(3, &extra)) << extra;

  ASSERT_EQ(list_->count(), (int)rows_.size());
  for (size_t i = 0; i < rows_.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(list_->text((int)i, 0), std::to_string(i));
    EXPECT_EQ(list_->text((int)i, 1), rows_[i].ip);
    EXPECT_EQ(list_->text((int)i, 2), rows_[i].description);
  }
  EXPECT_EQ(images(), images_of(selected_));

  // A second command while it is open opens nothing.
  size_t from = quelto_.line_count();
  post_command(bar_, IDM_INTERFACES);
  ASSERT_TRUE(quelto_.wait_line(command_trace(IDM_INTERFACES), 5000, from));
  Sleep(700);
  EXPECT_EQ(windows().size(), 1u);
  EXPECT_TRUE(IsWindowVisible(dialog_));
}

TEST_F(IfaceWindowTest, ClicksOnRowsToggleTheirEntryAndSave) {
  ASSERT_FALSE(rows_.empty());
  ASSERT_NE(start(), nullptr);
  ASSERT_NE(open_window(), nullptr);
  // Every column counts for the row; each click flips one row and rewrites the whole file.
  struct Click {
    int row, column;
  };
  int last = (int)rows_.size() - 1;
  const Click clicks[] = {{0, 0}, {last, 2}, {0, 1}, {last, 0}, {0, 2}, {last, 1}};
  for (const Click& c : clicks) {
    SCOPED_TRACE("row " + std::to_string(c.row) + " column " + std::to_string(c.column));
    std::string bytes = saved_by([&] { click_row(c.row, c.column); });
    EXPECT_EQ(bytes, settings_with(ip_iface_of(selected_)));
    EXPECT_EQ(images(), images_of(selected_));
    // Row texts stay as they were.
    EXPECT_EQ(list_->text(c.row, 1), rows_[c.row].ip);
  }
}

TEST_F(IfaceWindowTest, ClickBelowTheRowsTogglesNothingButRewritesTheFile) {
  ASSERT_FALSE(rows_.empty());
  ASSERT_NE(start("0"), nullptr);
  ASSERT_NE(open_window(), nullptr);
  RECT last = list_->row_rect((int)rows_.size() - 1);
  RECT client = {};
  GetClientRect(list_->window(), &client);
  if (last.bottom + 10 >= client.bottom) GTEST_SKIP() << "the rows fill the list";
  std::vector<int> before = images();
  for (int column = 0; column < 3; ++column) {
    SCOPED_TRACE("column " + std::to_string(column));
    RECT c = list_->column_rect(column);
    POINT p = {(c.left + c.right) / 2, (last.bottom + client.bottom) / 2};
    ClientToScreen(list_->window(), &p);
    EXPECT_EQ(saved_by([&] { click_at(p.x, p.y); }), settings_with("0"));
    EXPECT_EQ(images(), before);
  }
}

TEST_F(IfaceWindowTest, SelectionCountsFromTheNextReadings) {
  int loopback = find_row(rows_, htonl(INADDR_LOOPBACK));
  ASSERT_GE(loopback, 0) << "no loopback address";
  LoopbackTraffic traffic;
  ASSERT_TRUE(traffic.start(3000));
  ASSERT_NE(start("", 0), nullptr);
  ASSERT_NE(open_window(), nullptr);
  ASSERT_TRUE(wait_sample());
  EXPECT_EQ(field(IDC_BAR_RX), "0.0");
  EXPECT_EQ(field(IDC_BAR_TX), "0.0");

  click_row(loopback, 1);
  EXPECT_TRUE(wait_until([&] { return strtod(field(IDC_BAR_RX).c_str(), nullptr) > 1000; }, 5000))
      << field(IDC_BAR_RX);
  EXPECT_GT(strtod(field(IDC_BAR_TX).c_str(), nullptr), 1000) << field(IDC_BAR_TX);

  click_row(loopback, 2);
  EXPECT_TRUE(wait_until([&] { return field(IDC_BAR_RX) == "0.0" && field(IDC_BAR_TX) == "0.0"; }, 5000))
      << field(IDC_BAR_RX) << " " << field(IDC_BAR_TX);
  // And it stays there.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(wait_sample());
    EXPECT_EQ(field(IDC_BAR_RX), "0.0");
  }
}

TEST_F(IfaceWindowTest, HeaderClicksKeysAndLabelEditsChangeNothing) {
  ASSERT_FALSE(rows_.empty());
  ASSERT_NE(start("0"), nullptr);
  ASSERT_NE(open_window(), nullptr);
  activate();
  std::vector<int> before = images();
  ASSERT_TRUE(DeleteFileA(box_.ini.c_str()));

  // The keys reach the list: the arrows move its own focus. Space is the one key that toggles.
  int focus = list_->focused();
  bool focus_moved = false;
  for (const char* key : {"Down", "Down", "Up", "End", "Home", "Return", "Escape", "KP_Enter", "Right",
                          "Left", "F2"}) {
    xdotool(std::string("key ") + key);
    Sleep(50);
    if (list_->focused() != focus) focus_moved = true;
    focus = list_->focused();
  }
  if (rows_.size() > 1) {
    EXPECT_TRUE(focus_moved) << "the keys never reached the list";
  }

  HWND header = list_->header();
  ASSERT_NE(header, nullptr);
  RECT header_rect = window_rect(header);
  for (int column = 0; column < 3; ++column) {
    RECT c = list_->column_rect(column);
    POINT p = {(c.left + c.right) / 2, 0};
    ClientToScreen(header, &p);
    click_at(p.x, (header_rect.top + header_rect.bottom) / 2);
  }
  Sleep(700);
  EXPECT_TRUE(IsWindow(dialog_) && IsWindowVisible(dialog_));
  EXPECT_EQ(windows().size(), 1u);
  EXPECT_EQ(images(), before);
  EXPECT_FALSE(file_exists(box_.ini)) << "something saved: " << file();
  for (size_t i = 0; i < rows_.size(); ++i) {
    EXPECT_EQ(list_->text((int)i, 0), std::to_string(i));
    EXPECT_EQ(list_->text((int)i, 1), rows_[i].ip);
  }

  // A second click on the label of the row that the list highlights would open a label edit
  // that nothing takes; none opens, and neither does F2 (the click toggles the row as any
  // click does).
  ASSERT_EQ(list_->focused(), 0);
  click_row(0, 0);
  auto label_edit = [&] { return FindWindowExA(list_->window(), nullptr, "Edit", nullptr) != nullptr; };
  EXPECT_FALSE(wait_until(label_edit, 2000)) << "a label edit opened at the click";
  xdotool("key F2");
  EXPECT_FALSE(wait_until(label_edit, 1500)) << "a label edit opened at F2";
  EXPECT_EQ(list_->text(0, 0), "0");
  EXPECT_EQ(images(), images_of(selected_));
}

TEST_F(IfaceWindowTest, SpaceOnTheFocusedRowTogglesItAsAClickDoes) {
  ASSERT_FALSE(rows_.empty());
  ASSERT_NE(start(""), nullptr);
  ASSERT_NE(open_window(), nullptr);
  activate();
  const int row = rows_.size() > 1 ? 1 : 0;
  xdotool("key Home");
  if (row) xdotool("key Down");
  ASSERT_TRUE(wait_until([&] { return list_->focused() == row; }, 3000)) << "focus on " << list_->focused();

  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "chosen" : "chosen no more");
    std::string bytes = saved_by([&] { xdotool("key space"); });
    selected_[row] = on;
    EXPECT_TRUE(wait_until([&] { return list_->image(row) == (on ? kImageSelected : kImageUnselected); }, 3000));
    EXPECT_EQ(bytes, settings_with(ip_iface_of(selected_)));
    EXPECT_EQ(images(), images_of(selected_));
  }
}

TEST_F(IfaceWindowTest, EveryWayOfClosingItEndsItAndTheNextOneShowsTheSelection) {
  ASSERT_FALSE(rows_.empty());
  ASSERT_NE(start(), nullptr);
  struct Way {
    const char* name;
    std::function<void()> close;
  };
  auto wait_system_menu = [&] {
    return wait_until([&] { return !process_windows(quelto_.pid(), "#32768").empty(); }, 2000);
  };
  const Way ways[] = {
      {"close box",
       [&] {
         POINT p;
         ASSERT_TRUE(close_box_point(&p));
         click_at(p.x, p.y);
       }},
      {"Alt+Space, C",
       [&] {
         activate();
         xdotool("key alt+space");
         ASSERT_TRUE(wait_system_menu());
         xdotool("key c");
       }},
      {"right click on the caption, C",
       [&] {
         POINT p = caption_point();
         click_at(p.x, p.y, 3);
         ASSERT_TRUE(wait_system_menu());
         xdotool("key c");
       }},
      {"Alt+F4",
       [&] {
         activate();
         xdotool("key alt+F4");
       }},
  };
  int turn = 0;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    ASSERT_NE(open_window(), nullptr);
    EXPECT_EQ(windows().size(), 1u);
    EXPECT_EQ(images(), images_of(selected_));
    std::string bytes = saved_by([&] { click_row(turn++ % (int)rows_.size(), 1); });
    EXPECT_EQ(bytes, settings_with(ip_iface_of(selected_)));
    HWND dialog = dialog_;
    way.close();
    EXPECT_TRUE(wait_until([&] { return !IsWindow(dialog); }, 3000));
    EXPECT_TRUE(wait_until([&] { return windows().empty(); }, 3000));
    EXPECT_TRUE(quelto_.running());
  }
  ASSERT_NE(open_window(), nullptr);
  EXPECT_EQ(images(), images_of(selected_));
}

TEST_F(IfaceWindowTest, BarRefreshesWhileItIsOpenAndExitEndsBoth) {
  ASSERT_NE(start(), nullptr);
  ASSERT_NE(open_window(), nullptr);
  std::set<std::string> uptimes;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(wait_sample()) << "the bar stopped refreshing";
    uptimes.insert(field(IDC_BAR_UPTIME));
  }
  EXPECT_EQ(uptimes.size(), 3u);
  if (!rows_.empty()) click_row(0, 2);
  ASSERT_TRUE(wait_sample());
  post_command(bar_, IDM_EXIT);
  EXPECT_EQ(quelto_.wait_exit(10000), 0);
  EXPECT_FALSE(IsWindow(dialog_));
}


// Reads the settings file over and over while the saves run, counting snapshots that are not a
// whole file. Under Wine a read holds off the replacement of the file that falls on it: the save
// tries again at once, and the read is over by then, so the file is still replaced whole.
struct FileWatch {
  std::string path;
  size_t rows = 0;
  volatile LONG stop = 0;
  int snapshots = 0, missing = 0, broken = 0;
  std::string first_broken;
  HANDLE thread = nullptr;

  void start() {
    stop = 0;
    thread = CreateThread(nullptr, 0, run, this, 0, nullptr);
  }
  void finish() {
    InterlockedExchange(&stop, 1);
    if (thread) {
      WaitForSingleObject(thread, 5000);
      CloseHandle(thread);
    }
    thread = nullptr;
  }

  static DWORD WINAPI run(void* self_pointer) {
    FileWatch* self = static_cast<FileWatch*>(self_pointer);
    std::string bytes;
    while (!self->stop) {
      ++self->snapshots;
      if (!read_shared(self->path, &bytes)) {
        ++self->missing;
      } else if (!whole_file(bytes, self->rows)) {
        if (!self->broken++) self->first_broken = bytes;
      }
      Sleep(1);
    }
    return 0;
  }
};

struct ClickBatch {
  std::string args;
  static DWORD WINAPI run(void* self_pointer) {
    xdotool(static_cast<ClickBatch*>(self_pointer)->args);
    return 0;
  }
};

bool send_to(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  DWORD_PTR result = 0;
  return SendMessageTimeoutA(window, message, wparam, lparam, SMTO_ABORTIFHUNG, 3000, &result) != 0;
}

TEST_F(IfaceWindowTest, SavesFromItAndFromTheBarAtOnceLeaveOneWholeFile) {
  ASSERT_FALSE(rows_.empty());
  ASSERT_NE(start("", 0), nullptr);
  ASSERT_NE(open_window(), nullptr);
  HWND uptime = GetDlgItem(bar_, IDC_BAR_UPTIME);
  ASSERT_NE(uptime, nullptr);

  // Two points in different rows (or far apart in one row), away from the labels, so that no
  // two clicks make a double click and none opens a label edit.
  int a = 0, b = rows_.size() > 1 ? 1 : 0;
  POINT pa = cell_point(a, 1), pb = cell_point(b, 2);
  const int kClicks = 10;
  std::string args;
  for (int i = 0; i < kClicks; ++i) {
    POINT p = i % 2 ? pb : pa;
    args += "mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) + " click 1 sleep 0.04 ";
  }

  FileWatch watch;
  watch.path = box_.ini;
  watch.rows = rows_.size();
  const int kRounds = 8;
  int main_saves = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    watch.start();
    ClickBatch batch = {args};
    HANDLE clicker = CreateThread(nullptr, 0, ClickBatch::run, &batch, 0, nullptr);
    ASSERT_NE(clicker, nullptr);
    // The bar saves as often as it can while the clicks arrive; each sent message returns when
    // its save is done, so none is left over when the clicks end.
    while (WaitForSingleObject(clicker, 0) == WAIT_TIMEOUT) {
      if (send_to(bar_, WM_COMMAND, MAKEWPARAM(IDM_RELOCATE, 0), 0)) ++main_saves;
      if (send_to(uptime, WM_LBUTTONUP, 0, 0)) {
        ++main_saves;
        login_uptime_ ^= 1;
      }
    }
    CloseHandle(clicker);
    for (int i = 0; i < kClicks; ++i) selected_[i % 2 ? b : a] = !selected_[i % 2 ? b : a];
    // Every click was taken once: the images show the toggles' count.
    EXPECT_TRUE(wait_until([&] { return images() == images_of(selected_); }, 3000));
    Sleep(100);  // the last click's save follows its image
    watch.finish();
    // One more save now that nothing else runs shows every value the saves left.
    std::string bytes = saved_by([&] { send_to(bar_, WM_COMMAND, MAKEWPARAM(IDM_RELOCATE, 0), 0); });
    EXPECT_EQ(bytes, settings_with(ip_iface_of(selected_)));
  }
  fprintf(stderr, "%d saves from the bar, %d snapshots of the file, %u saves refused under them\n",
          main_saves, watch.snapshots, (unsigned)quelto_.count_lines(" open: "));
  EXPECT_GT(watch.snapshots, 100);
  EXPECT_EQ(watch.missing, 0);
  EXPECT_EQ(watch.broken, 0) << watch.first_broken;
  // Every refusal is one that a read of the watch fell on, never one save getting in the way
  // of another.
  size_t others = 0;
  std::string example;
  for (const std::string& line : quelto_.lines()) {
    if (line.find(" open: ") == std::string::npos || line.find("Access denied") != std::string::npos)
      continue;
    if (!others++) example = line;
  }
  EXPECT_EQ(others, 0u) << example;
}

TEST_F(IfaceWindowTest, AddingLoopbackToASelectionNeverShowsMoreThanTheTraffic) {
  int loopback = find_row(rows_, htonl(INADDR_LOOPBACK));
  ASSERT_GE(loopback, 0) << "no loopback address";
  int other = -1;
  for (size_t i = 0; i < rows_.size() && other < 0; ++i) {
    MIB_IFROW row = {};
    row.dwIndex = rows_[i].if_index;
    if (rows_[i].if_index != rows_[loopback].if_index && GetIfEntry(&row) == NO_ERROR) other = (int)i;
  }
  if (other < 0) GTEST_SKIP() << "no interface besides loopback";
  LoopbackTraffic traffic;
  ASSERT_TRUE(traffic.start(5000));
  ASSERT_NE(start(std::to_string(other), 0), nullptr);
  ASSERT_NE(open_window(), nullptr);
  // Readings of the other interface alone first.
  ASSERT_TRUE(wait_sample());
  ASSERT_TRUE(wait_sample());
  CounterSum counters;
  counters.if_indexes = {rows_[other].if_index, rows_[loopback].if_index};
  expect_rates_after_adding(loopback, 0, &counters);
}

// ---- An address table that grows while the program reads it -------------------------------

// Three interfaces of the scripted IP helper, the last of which gets its address just after the
// program asked for the table's size: the size query finds two addresses and the fetch three.
// Only that late one carries traffic (bytes per second).
const char kGrowingTable[] =
    "interface 1 1 127.0.0.1 0 0 Scripted loopback\n"
    "interface 7 7 10.20.30.40 0 0 Scripted Ethernet\n"
    "interface 9 9 192.168.77.5 2000000 800000 Scripted Wi-Fi\n"
    "late 1\n";
constexpr int kLateRow = 2;
constexpr double kLateRx = 2000.0, kLateTx = 800.0;  // KB/s as the bar shows them

class GrowingAddressTable : public IfaceWindowTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(run_prefers_native("iphlpapi"))
        << "WINEDLLOVERRIDES of this run does not take a native iphlpapi first";
    IfaceWindowTest::SetUp();
    ASSERT_TRUE(swap_.install("iphlpapi_stub\\iphlpapi.dll", "iphlpapi.dll"));
    rows_.clear();
    const char* const scripted[][3] = {{"127.0.0.1", "Scripted loopback"},
                                       {"10.20.30.40", "Scripted Ethernet"},
                                       {"192.168.77.5", "Scripted Wi-Fi"}};
    for (const auto& row : scripted) {
      Address a;
      a.ip = row[0];
      a.description = row[1];
      rows_.push_back(a);
    }
  }
  void TearDown() override {
    // The program first: it has the stand-in mapped.
    IfaceWindowTest::TearDown();
    EXPECT_TRUE(swap_.restore());
  }

  std::string script() { return box_.dir + "\\interfaces.txt"; }

  HWND start_scripted() {
    EXPECT_TRUE(write_file(script(), kGrowingTable));
    EXPECT_TRUE(write_file(box_.ini, settings_with("")));
    selected_.assign(rows_.size(), false);
    StartOptions options;
    options.env = {"QUELTO_IPHLPAPI_SCRIPT=" + script()};
    EXPECT_TRUE(quelto_.start(box_, options));
    bar_ = quelto_.wait_bar(30000);
    return bar_;
  }

  // The stand-in's address-table calls: "<bytes of room> <rows there> <status>" each (the tick
  // that ends each line left out).
  std::vector<std::string> address_calls() {
    std::vector<std::string> calls;
    std::string log = read_file(script() + ".log");
    for (size_t at = log.find("addresses "); at != std::string::npos; at = log.find("addresses ", at + 1)) {
      std::string call = log.substr(at + 10, log.find('\n', at) - at - 10);
      calls.push_back(call.substr(0, call.rfind(' ')));
    }
    return calls;
  }

  SystemLibraryStandIn swap_;
};

std::string table_bytes(size_t rows) {
  return std::to_string(offsetof(MIB_IPADDRTABLE, table) + rows * sizeof(MIB_IPADDRROW));
}

TEST_F(GrowingAddressTable, TheWindowListsTheAddressThatCameDuringTheReadAndItCounts) {
  ASSERT_NE(start_scripted(), nullptr);
  // The program met the table as it grew: a size query that found two addresses, a fetch that
  // found three and asked for their room, and a fetch with that room.
  EXPECT_EQ(address_calls(), (std::vector<std::string>{"0 2 122", table_bytes(2) + " 3 122",
                                                       table_bytes(3) + " 3 0"}));
  EXPECT_EQ(quelto_.count_lines("GetIpAddrTable"), 0u);

  ASSERT_NE(open_window(), nullptr) << "rows listed: " << (list_ ? list_->count() : -1);
  ASSERT_EQ(list_->count(), 3);
  for (size_t i = 0; i < rows_.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(list_->text((int)i, 0), std::to_string(i));
    EXPECT_EQ(list_->text((int)i, 1), rows_[i].ip);
    EXPECT_EQ(list_->text((int)i, 2), rows_[i].description);
  }

  ASSERT_TRUE(wait_sample());
  EXPECT_EQ(field(IDC_BAR_RX), "0.0");
  click_row(kLateRow, 1);
  // Its scripted rates, exact but for the moment between the program's clock and the stand-in's.
  auto close_to = [](const std::string& text, double want) {
    return fabs(strtod(text.c_str(), nullptr) - want) <= want * 0.05;
  };
  EXPECT_TRUE(wait_until([&] { return close_to(field(IDC_BAR_RX), kLateRx); }, 8000))
      << "RX " << field(IDC_BAR_RX);
  EXPECT_TRUE(close_to(field(IDC_BAR_TX), kLateTx)) << "TX " << field(IDC_BAR_TX);
  // This process reads the machine's own table, so the identity is the stand-in's row's: the
  // GUID that it derives from the interface index, and its description as alias too.
  EXPECT_EQ(file(), settings_with("") + "ip_iface=" + std::to_string(kLateRow) + "\r\nip_iface_id=" + "," +
                        "{00000009-0000-0000-0000-4E6574446576}/" + encoded_identity(rows_[kLateRow].description) +
                        "/" + encoded_identity(rows_[kLateRow].description) + "\r\n");
}

// ---- In a network namespace of their own --------------------------------------------------


class IfaceWindowNetnsTest : public IfaceWindowTest {
 protected:
  void SetUp() override {
    if (environment("QUELTO_NETNS").empty())
      GTEST_SKIP() << "needs the network namespace that scripts/netns-e2e.sh makes";
    IfaceWindowTest::SetUp();
  }
};

TEST_F(IfaceWindowNetnsTest, HundredsOfAddressesListAndABoundedSelectionSurvivesARestart) {
  size_t made = strtoul(environment("QUELTO_NETNS_ADDRESSES").c_str(), nullptr, 10);
  ASSERT_GE(rows_.size(), made) << "the namespace lacks addresses";
  ASSERT_GE(rows_.size(), 200u);
  // Values away from every default, so that a lost line shows.
  auto file_with = [](const std::string& ip_iface) {
    return settings_file(20, 300, 0, 1, 1, 0, 0x112233, 0x445566, 1234567, 1, ip_iface);
  };
  ASSERT_TRUE(write_file(box_.ini, file_with("")));
  selected_.assign(rows_.size(), false);

  DWORD started = GetTickCount();
  ASSERT_TRUE(quelto_.start(box_));
  bar_ = quelto_.wait_bar();
  ASSERT_NE(bar_, nullptr);
  fprintf(stderr, "%u addresses: the bar after %lu ms\n", (unsigned)rows_.size(),
          GetTickCount() - started);
  started = GetTickCount();
  ASSERT_NE(open_window(), nullptr);
  fprintf(stderr, "the window with every row after %lu ms\n", GetTickCount() - started);
  for (size_t i = 0; i < rows_.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    ASSERT_EQ(list_->text((int)i, 0), std::to_string(i));
    ASSERT_EQ(list_->text((int)i, 1), rows_[i].ip);
    ASSERT_EQ(list_->text((int)i, 2), rows_[i].description);
  }

  // Every third row up to 150: more than the bound holds, with one-, two- and three-digit numbers.
  // Each save writes as much of the selection as the bound holds, and every other value.
  for (int row = 0; row <= 150 && row < (int)rows_.size(); row += 3) {
    std::string bytes = saved_by([&] { click_row(row, (row / 3) % 3); });
    ASSERT_EQ(bytes, file_with(ip_iface_of(selected_))) << "row " << row;
  }
  std::string kept = ip_iface_of(selected_);
  ASSERT_LE(kept.size(), kIpIfaceBound);
  ASSERT_GE(kept.size(), kIpIfaceBound - 4);
  EXPECT_EQ(quelto_.close(), 0);

  // After a restart the file keeps every value and the window shows what the file named.
  Process again;
  started = GetTickCount();
  ASSERT_TRUE(again.start(box_));
  bar_ = again.wait_bar();
  ASSERT_NE(bar_, nullptr);
  fprintf(stderr, "restart with an ip_iface of %zu characters: the bar after %lu ms\n", kept.size(),
          GetTickCount() - started);
  list_.reset();
  post_command(bar_, IDM_INTERFACES);
  dialog_ = wait_window(again.pid(), "#32770", kTitle, 10000);
  ASSERT_NE(dialog_, nullptr);
  list_.reset(new RemoteList(GetDlgItem(dialog_, IDC_IFACE_LIST)));
  ASSERT_TRUE(wait_until([&] { return list_->count() == (int)rows_.size(); }, 10000));
  EXPECT_EQ(images(), images_of(selection_of(kept, rows_.size())));
  EXPECT_EQ(file(), file_with(kept));
  list_.reset();
  EXPECT_EQ(again.close(), 0);
}

TEST_F(IfaceWindowNetnsTest, TwoAddressesOfLoopbackCountItOnce) {
  int loopback = find_row(rows_, htonl(INADDR_LOOPBACK));
  ASSERT_GE(loopback, 0);
  int second = -1;
  for (size_t i = 0; i < rows_.size(); ++i)
    if ((int)i != loopback && rows_[i].if_index == rows_[loopback].if_index) second = (int)i;
  ASSERT_GE(second, 0) << "the namespace gives loopback one address only";
  LoopbackTraffic traffic;
  ASSERT_TRUE(traffic.start(5000));
  ASSERT_NE(start(std::to_string(loopback), 0), nullptr);
  ASSERT_NE(open_window(), nullptr);
  ASSERT_TRUE(wait_sample());
  ASSERT_TRUE(wait_sample());
  CounterSum counters;
  counters.if_indexes = {rows_[loopback].if_index};
  expect_rates_after_adding(second, 2, &counters);
  EXPECT_EQ(file(), settings_with(ip_iface_of(selected_)));
}

}  // namespace

namespace {

// Which file a path or a handle names: a replacement by rename makes a new one.
std::string file_identity(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(file, &info)) return "";
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
         std::to_string(info.nFileIndexLow);
}

std::string file_identity(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  std::string id = file_identity(file);
  CloseHandle(file);
  return id;
}

// Watches the bar's uptime field from a thread of its own: the longest stretch without a new
// text. With seconds shown a sample (every 976 ms) changes it, bar the one sample in about forty
// that lands in the same second as the one before.
struct UptimeWatch {
  HWND field = nullptr;
  volatile LONG stop = 0;
  DWORD longest_ms = 0;
  int changes = 0;
  HANDLE thread = nullptr;

  void start(HWND uptime) {
    field = uptime;
    thread = CreateThread(nullptr, 0, run, this, 0, nullptr);
  }
  void finish() {
    InterlockedExchange(&stop, 1);
    if (thread) {
      WaitForSingleObject(thread, 5000);
      CloseHandle(thread);
    }
    thread = nullptr;
  }
  static DWORD WINAPI run(void* self_pointer) {
    UptimeWatch* self = static_cast<UptimeWatch*>(self_pointer);
    std::string last = window_text(self->field);
    DWORD since = GetTickCount();
    while (!self->stop) {
      Sleep(20);
      std::string now = window_text(self->field);
      DWORD tick = GetTickCount();
      if (tick - since > self->longest_ms) self->longest_ms = tick - since;
      if (now != last) {
        last = now;
        since = tick;
        ++self->changes;
      }
    }
    return 0;
  }
};

}  // namespace

// Another program holds the settings file open for reading, letting others read and write but
// not delete it, as editors and log viewers do: its replacement is refused, so every save goes
// into the file in place, from the bar, its uptime field, the Options dialog and this window,
// without holding up the bar. Once the file is free again, saves replace it whole as before.
TEST_F(IfaceWindowTest, SavesFromEveryPlaceLandWhileAnotherProgramHoldsTheFile) {
  ASSERT_FALSE(rows_.empty());
  ASSERT_NE(start("", 0), nullptr);
  ASSERT_NE(open_window(), nullptr);
  HWND uptime = GetDlgItem(bar_, IDC_BAR_UPTIME);
  // The title bar first, so that the relocation below changes the file.
  ASSERT_TRUE(send_to(bar_, WM_COMMAND, MAKEWPARAM(IDM_TOGGLE_TITLE, 0), 0));
  ASSERT_EQ(ini_value(file(), "tbar"), "1") << file();
  const int shown_top = window_rect(bar_).top;
  ASSERT_NE(shown_top, 100);

  HANDLE held = CreateFileA(box_.ini.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::string held_file = file_identity(held);
  UptimeWatch watch;
  watch.start(uptime);
  unsigned login = 0, editfg = 0x55FF55;
  auto expected = [&](int top) {
    return settings_file(0, top, 1, 0, login, 1, editfg, 0x555555, 4309829, 0, ip_iface_of(selected_));
  };
  auto lands = [&](int top) {
    bool landed = wait_until([&] { return bytes_through(held) == expected(top); }, 5000, 10);
    EXPECT_EQ(file_identity(box_.ini), held_file) << "replaced under its holder";
    return landed;
  };
  size_t failed = quelto_.count_lines(" open: ");

  // A burst first: no save may hold the bar up for long.
  for (int i = 0; i < 16; ++i) post_command(bar_, IDM_RELOCATE);
  EXPECT_TRUE(lands(100)) << bytes_through(held);

  // Twice, so that the field goes back to the uptime, whose text moves every second.
  for (unsigned mode : {1u, 0u}) {
    PostMessageA(uptime, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    PostMessageA(uptime, WM_LBUTTONUP, 0, 0);
    login = mode;
    EXPECT_TRUE(lands(100)) << bytes_through(held);
  }

  post_command(bar_, IDM_OPTIONS);
  HWND options = wait_window(quelto_.pid(), "#32770", "Quelto Options");
  ASSERT_NE(options, nullptr);
  std::string blue = " 0x0000FF";
  send_to(GetDlgItem(options, IDC_OPT_FG_EDIT), WM_SETTEXT, 0, (LPARAM)blue.c_str());
  post_command(options, IDOK);
  editfg = 0x0000FF;
  EXPECT_TRUE(lands(100)) << bytes_through(held);
  // Gone before the row is clicked: the dialog may stand in front of it.
  ASSERT_TRUE(wait_until([&] { return process_windows(quelto_.pid(), "#32770", "Quelto Options", false).empty(); }));

  click_row(0, 1);
  EXPECT_TRUE(lands(100)) << bytes_through(held);

  EXPECT_EQ(quelto_.count_lines(" open: "), failed);
  EXPECT_FALSE(file_exists(box_.ini + "~"));
  // Still held: the bar goes on refreshing.
  EXPECT_TRUE(wait_until([&] { return watch.changes >= 3; }, 5000)) << watch.changes;
  CloseHandle(held);

  // Free again: the next save puts a new file in place whole. (Sent: it returns when saved.)
  ASSERT_TRUE(send_to(bar_, WM_COMMAND, MAKEWPARAM(IDM_TOGGLE_TITLE, 0), 0));
  EXPECT_NE(file_identity(box_.ini), held_file);
  EXPECT_EQ(ini_value(file(), "tbar"), "0");
  EXPECT_FALSE(file_exists(box_.ini + "~"));
  watch.finish();
  fprintf(stderr, "uptime field: %d changes, longest stretch without one %lu ms\n", watch.changes,
          (unsigned long)watch.longest_ms);
  // About a second between changes, twice that when a sample falls in the same second as the one
  // before, more under load; a save that holds the bar up for the holder stands it still longer.
  EXPECT_LT(watch.longest_ms, 4500u);
}
