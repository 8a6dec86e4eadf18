// Networks that come and go while the bar runs, and networks chosen in an earlier run: veth
// pairs of the tests' own come, go, change and carry traffic, and RX is compared with the
// kernel's count of the interface. They need the network namespaces that scripts/netns-e2e.sh
// makes and skip without them.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "harness.h"
#include "iface_test_support.h"
#include "resource.h"

using namespace e2e;
using namespace iface_tests;

namespace {

// ---- Networks that come and go while the bar runs ------------------------------------------
//
// Veth pairs of the tests' own in the runner's namespace, each with its peer side in the
// runner's peer namespace, from where a shell sends datagrams one way to an address of the
// subnet that nobody has, through a fixed neighbour entry that names the interface here: the
// kernel counts them as received on it, which is what RX must show, and nothing answers them.
// The addresses sort after every address the runner makes (as numbers in either byte order),
// the neighbour's before the other's.

struct Veth {
  const char* name;  // here, and its description under Wine
  const char* peer;  // in the peer namespace
  const char* address;
  const char* peer_address;
  const char* mac;
  const char* target;
  int datagrams;  // of 1400 bytes each tenth of a second
};

const Veth kLate = {"qn0", "qn1", "172.30.0.253", "172.30.0.1", "02:00:00:00:30:01", "172.30.0.77", 20};
const Veth kNeighbour = {"qm0", "qm1", "172.29.0.252", "172.29.0.1", "02:00:00:00:29:01", "172.29.0.77", 40};

// One sample of the bar with the interface's received bytes read as it appeared.
struct RxSample {
  DWORD tick = 0;
  unsigned long long bytes = 0;
  double rx = 0;
  std::string text;
};

class NetworksComeAndGo : public IfaceWindowFixture {
 protected:
  void SetUp() override {
    if (environment("QUELTO_NETNS").empty() || environment("QUELTO_NETNS_PEER").empty())
      GTEST_SKIP() << "needs the network namespaces that scripts/netns-e2e.sh makes";
    peer_ = environment("QUELTO_NETNS_PEER");
    // What an earlier run may have left.
    remove(kLate);
    remove(kNeighbour);
    IfaceWindowFixture::SetUp();
  }
  void TearDown() override {
    IfaceWindowFixture::TearDown();
    if (peer_.empty()) return;
    remove(kLate);
    remove(kNeighbour);
  }

  static bool linked(const Veth& v) {
    unsigned long long bytes = 0;
    return kernel_counter(v.name, "rx_bytes", &bytes);
  }
  static bool listed(const Veth& v) { return interface_number(inet_addr(v.address)) >= 0; }
  static unsigned kernel_index(const Veth& v) {
    std::string text;
    read_file(to_windows_path(std::string("/sys/class/net/") + v.name + "/ifindex"), &text);
    return (unsigned)strtoul(text.c_str(), nullptr, 10);
  }

  // The pair with its peer side ready; with `address` its address here, with `traffic` the
  // peer's sender, which ends when the pair goes. `index`, when given, is its interface index
  // (the kernel may give a pair made anew the index of the one that went).
  bool add(const Veth& v, bool address = true, bool traffic = true, DWORD index = 0) {
    std::string in_peer = "ip -n " + peer_ + " ";
    std::string command = std::string("ip link add ") + v.name +
                          (index ? " index " + std::to_string(index) : std::string()) + " address " + v.mac +
                          " type veth peer name " +
                          v.peer + " netns " + peer_ + " && " + in_peer + "address add " + v.peer_address +
                          "/24 dev " + v.peer + " && " + in_peer + "link set " + v.peer + " up && " + in_peer +
                          "neigh replace " + v.target + " lladdr " + v.mac + " dev " + v.peer +
                          " && ip link set " + v.name + " up";
    if (address) command += std::string(" && ip address add ") + v.address + "/24 dev " + v.name;
    if (traffic)
      command += " && exec timeout 600 ip netns exec " + peer_ + " bash -c 'while [ -e /sys/class/net/" + v.peer +
                 " ]; do dd if=/dev/zero bs=1400 count=" + std::to_string(v.datagrams) +
                 " status=none; sleep 0.1; done >/dev/udp/" + v.target + "/9 2>/dev/null'";
    if (!start_unix_command(command)) return false;
    return wait_until([&] { return linked(v) && (!address || listed(v)); }, 10000, 20);
  }

  bool add_address(const Veth& v) {
    start_unix_command(std::string("ip address add ") + v.address + "/24 dev " + v.name);
    return wait_until([&] { return listed(v); }, 10000, 20);
  }

  bool remove(const Veth& v) {
    if (!linked(v)) return true;
    start_unix_command(std::string("ip link del ") + v.name);
    return wait_until([&] { return !linked(v) && !listed(v); }, 10000, 20);
  }

  // Whether RX shows what the interface receives, within the time: the mean of three samples
  // within a fifth of the kernel's rate over the same three intervals, with traffic running.
  // `seen` collects what was compared.
  bool rx_follows(const Veth& v, int timeout_ms, std::string* seen) {
    DWORD start = GetTickCount();
    std::vector<RxSample> last;
    while (GetTickCount() - start < (DWORD)timeout_ms) {
      if (!wait_sample()) {
        *seen += " (no sample)";
        return false;
      }
      RxSample sample;
      sample.tick = GetTickCount();
      bool counted = kernel_counter(v.name, "rx_bytes", &sample.bytes);
      sample.text = field(IDC_BAR_RX);
      sample.rx = strtod(sample.text.c_str(), nullptr);
      // A pair made anew counts from 0.
      if (!counted || (!last.empty() && sample.bytes < last.back().bytes)) last.clear();
      if (!counted) continue;
      last.push_back(sample);
      if (last.size() > 4) last.erase(last.begin());
      if (last.size() < 4) continue;
      double kernel = (double)(last.back().bytes - last.front().bytes) / (double)(last.back().tick - last.front().tick);
      double shown = (last[1].rx + last[2].rx + last[3].rx) / 3;
      char text[96];
      snprintf(text, sizeof text, " [%s %s %s against %.1f]", last[1].text.c_str(), last[2].text.c_str(),
               last[3].text.c_str(), kernel);
      *seen += text;
      if (kernel > 50 && fabs(shown - kernel) <= kernel * 0.2) return true;
    }
    return false;
  }

  // Command 336 and its window as it comes, whatever it lists.
  bool open_window_now() {
    list_.reset();
    post_command(bar_, IDM_INTERFACES);
    dialog_ = wait_window(quelto_.pid(), "#32770", kTitle, 10000);
    if (!dialog_) return false;
    list_.reset(new RemoteList(GetDlgItem(dialog_, IDC_IFACE_LIST)));
    return list_->ready();
  }

  bool close_window() {
    list_.reset();
    if (dialog_) PostMessageA(dialog_, WM_CLOSE, 0, 0);
    dialog_ = nullptr;
    return wait_until([&] { return windows().empty(); }, 5000);
  }

  // The row that shows the address, -1 when none does.
  int row_showing(const char* address) {
    int count = list_->count();
    for (int row = 0; row < count; ++row)
      if (list_->text(row, 1) == address) return row;
    return -1;
  }

  // Whether the open window's rows are those of the list as the address table gives it now.
  bool rows_are_the_list() {
    std::vector<Address> now = expected_rows();
    if (list_->count() != (int)now.size()) return false;
    for (size_t i = 0; i < now.size(); ++i)
      if (list_->text((int)i, 0) != std::to_string(i) || list_->text((int)i, 1) != now[i].ip ||
          list_->text((int)i, 2) != now[i].description)
        return false;
    return true;
  }

  std::string peer_;
};

TEST_F(NetworksComeAndGo, AnAddressThatComesAfterTheStartIsListedChosenAndCounted) {
  ASSERT_TRUE(add(kLate, false)) << "could not add " << kLate.name;
  ASSERT_NE(start("", 0), nullptr);
  Sleep(2000);
  ASSERT_TRUE(add_address(kLate));
  DWORD came = GetTickCount();

  // A window opened within 10 s lists it, with every other row of the list.
  bool shown = false;
  while (!shown && GetTickCount() - came < 10000) {
    ASSERT_TRUE(open_window_now());
    shown = row_showing(kLate.address) >= 0 && rows_are_the_list();
    if (!shown) {
      ASSERT_TRUE(close_window());
      Sleep(300);
    }
  }
  ASSERT_TRUE(shown) << "no window lists " << kLate.address << " 10 s after it came";
  fprintf(stderr, "listed by a window opened %lu ms after its address came\n", GetTickCount() - came);
  rows_ = expected_rows();
  selected_.assign(rows_.size(), false);
  int row = row_showing(kLate.address);
  EXPECT_EQ(list_->text(row, 2), kLate.name);

  std::string bytes = saved_by([&] { click_row(row, 1); });
  EXPECT_EQ(bytes, settings_with(std::to_string(row)));
  EXPECT_EQ(ini_value(bytes, "ip_iface_id"), kLate.name);
  std::string seen;
  EXPECT_TRUE(rx_follows(kLate, 10000, &seen)) << "RX against the kernel's count:" << seen;
}

TEST_F(NetworksComeAndGo, WithTheWindowOpenItsRowGoesAndComesBackWithANewIndexAndStaysChosen) {
  ASSERT_TRUE(add(kLate)) << "could not add " << kLate.name;
  rows_ = expected_rows();
  DWORD first_index = 0;  // as Wine gives it
  const int row = interface_number(inet_addr(kLate.address), &first_index);
  const unsigned kernel_first = kernel_index(kLate);
  ASSERT_NE(kernel_first, 0u);
  ASSERT_EQ(row, (int)rows_.size() - 1) << "another entry comes after " << kLate.address;
  ASSERT_NE(start(std::to_string(row), 0), nullptr);
  const std::string stored = file();
  ASSERT_NE(open_window(), nullptr);
  EXPECT_EQ(list_->image(row), kImageSelected);
  std::string seen;
  EXPECT_TRUE(rx_follows(kLate, 10000, &seen)) << "RX against the kernel's count:" << seen;

  ASSERT_TRUE(remove(kLate));
  DWORD gone = GetTickCount();
  EXPECT_TRUE(wait_until([&] { return list_->count() == row && row_showing(kLate.address) < 0; }, 10000))
      << "the row is still listed";
  fprintf(stderr, "its row went %lu ms after the interface\n", GetTickCount() - gone);
  EXPECT_TRUE(rows_are_the_list());

  // Back as a replugged adapter is, with another interface index in the kernel. Wine 8 keeps
  // the index it gave the interface's name first, so the program sees the old one; the choice
  // across a new index is the unit row back_with_a_new_index of ChoiceThroughARebuild.
  ASSERT_TRUE(add(kLate, true, true, kernel_first + 1000));
  DWORD back = GetTickCount();
  EXPECT_EQ(kernel_index(kLate), kernel_first + 1000) << "the pair made anew kept its interface index";
  DWORD second_index = 0;
  ASSERT_EQ(interface_number(inet_addr(kLate.address), &second_index), row);
  fprintf(stderr, "interface index: the kernel's %u, then %u; Wine's %lu, then %lu\n", kernel_first,
          kernel_index(kLate), first_index, second_index);
  EXPECT_TRUE(wait_until([&] { return row_showing(kLate.address) == row; }, 10000)) << "the row did not come back";
  fprintf(stderr, "its row came back %lu ms after the interface\n", GetTickCount() - back);
  EXPECT_TRUE(rows_are_the_list());
  EXPECT_EQ(list_->image(row), kImageSelected);
  seen.clear();
  EXPECT_TRUE(rx_follows(kLate, 10000, &seen)) << "RX against the kernel's count:" << seen;
  // The rebuilds wrote nothing.
  EXPECT_EQ(file(), stored);
}

// Chosen in an earlier run, by a click in this version's window or in a file of a version
// that wrote numbers alone.
class ChosenInAnEarlierRun : public NetworksComeAndGo, public testing::WithParamInterface<bool> {};

TEST_P(ChosenInAnEarlierRun, AbsentAtTheStartAndUpTwoSecondsLaterItCounts) {
  ASSERT_TRUE(add(kLate)) << "could not add " << kLate.name;
  rows_ = expected_rows();
  const int number = interface_number(inet_addr(kLate.address));
  ASSERT_EQ(number, (int)rows_.size() - 1) << "another entry comes after " << kLate.address;
  if (GetParam()) {
    ASSERT_NE(start("", 0), nullptr);
    ASSERT_NE(open_window(), nullptr);
    click_row(number, 2);
    list_.reset();
    EXPECT_EQ(quelto_.close(), 0);
  } else {
    ASSERT_TRUE(write_file(box_.ini, settings_with("") + "ip_iface=" + std::to_string(number) + "\r\n"));
  }
  EXPECT_EQ(ini_value(read_file(box_.ini), "ip_iface"), std::to_string(number));

  ASSERT_TRUE(remove(kLate));
  Process again;
  ASSERT_TRUE(again.start(box_));
  bar_ = again.wait_bar(30000);
  ASSERT_NE(bar_, nullptr);
  Sleep(2000);
  ASSERT_TRUE(add(kLate));
  std::string seen;
  EXPECT_TRUE(rx_follows(kLate, 15000, &seen)) << "RX against the kernel's count:" << seen;
  EXPECT_EQ(again.close(), 0);
  std::string kept = read_file(box_.ini);
  EXPECT_EQ(ini_value(kept, "ip_iface"), std::to_string(number)) << kept;
  EXPECT_EQ(ini_value(kept, "ip_iface_id"), kLate.name) << kept;
}

INSTANTIATE_TEST_SUITE_P(NetworksComeAndGo, ChosenInAnEarlierRun, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "in_the_window" : "in_a_file_of_numbers_alone");
                         });

TEST_F(NetworksComeAndGo, AnInterfaceThatSortedBeforeTheChosenOneAbsentAtTheNextStartMovesNoChoice) {
  ASSERT_TRUE(add(kNeighbour)) << "could not add " << kNeighbour.name;
  ASSERT_TRUE(add(kLate)) << "could not add " << kLate.name;
  const int neighbour = interface_number(inet_addr(kNeighbour.address));
  const int late = interface_number(inet_addr(kLate.address));
  ASSERT_EQ(late, neighbour + 1);
  // As the earlier run left it, with both interfaces there.
  ASSERT_TRUE(write_file(box_.ini, settings_file(0, 100, 0, 0, 0, 1, 0x55FF55, 0x555555, 4309829, 0,
                                                 std::to_string(late))));
  ASSERT_EQ(ini_value(read_file(box_.ini), "ip_iface_id"), kLate.name);

  ASSERT_TRUE(remove(kNeighbour));
  ASSERT_TRUE(quelto_.start(box_));
  bar_ = quelto_.wait_bar(30000);
  ASSERT_NE(bar_, nullptr);
  std::string seen;
  EXPECT_TRUE(rx_follows(kLate, 10000, &seen)) << "RX against the kernel's count:" << seen;

  // The neighbour back, sending twice as much: once a window lists it, RX still shows the
  // chosen one alone.
  ASSERT_TRUE(add(kNeighbour));
  rows_ = expected_rows();
  selected_.assign(rows_.size(), false);
  selected_[late] = true;
  ASSERT_NE(open_window(), nullptr);
  EXPECT_TRUE(wait_until([&] { return row_showing(kNeighbour.address) == neighbour && rows_are_the_list(); }, 10000));
  EXPECT_EQ(images(), images_of(selected_));
  seen.clear();
  EXPECT_TRUE(rx_follows(kLate, 10000, &seen)) << "RX against the kernel's count:" << seen;
  // A change the user makes saves the numbers of the list as it stands.
  std::string bytes = saved_by([&] { post_command(bar_, IDM_TOGGLE_TITLE); });
  EXPECT_EQ(ini_value(bytes, "ip_iface"), std::to_string(late)) << bytes;
  EXPECT_EQ(ini_value(bytes, "ip_iface_id"), kLate.name) << bytes;
}

TEST_F(NetworksComeAndGo, AHundredComingsAndGoingsWhileRowsAreClickedAndWindowsOpenAndClose) {
  ASSERT_NE(start("", 0), nullptr);
  const size_t most_rows = rows_.size() + 1;
  int clicks = 0, windows_opened = 0, files_read = 0;
  for (int cycle = 0; cycle < 100; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    ASSERT_TRUE(add(kLate, true, false)) << "could not add " << kLate.name;
    if (cycle % 10 == 0) {
      ASSERT_TRUE(open_window_now());
      ++windows_opened;
    }
    if (list_) {
      // Whatever row is under the pointer when the click lands: the last rows, where the
      // coming and going happens.
      int count = list_->count();
      if (count > 0) {
        POINT p = cell_point(count - 1 - cycle % 2, cycle % 3);
        click_at(p.x, p.y);
        ++clicks;
      }
    }
    if (cycle % 10 == 7) {
      ASSERT_TRUE(close_window());
    }
    ASSERT_TRUE(remove(kLate)) << "could not remove " << kLate.name;
    std::string bytes;
    if (read_shared(box_.ini, &bytes)) {
      ++files_read;
      ASSERT_TRUE(whole_file(bytes, most_rows)) << bytes;
    }
    ASSERT_TRUE(quelto_.running());
  }
  fprintf(stderr, "%d clicks, %d windows, %d reads of the file\n", clicks, windows_opened, files_read);
  // Settled: a window left open and one opened now show the list as it is.
  if (!list_) {
    ASSERT_TRUE(open_window_now());
  }
  EXPECT_TRUE(wait_until([&] { return rows_are_the_list(); }, 10000)) << "rows of another list";
  ASSERT_TRUE(close_window());
  ASSERT_TRUE(open_window_now());
  EXPECT_TRUE(rows_are_the_list());
  ASSERT_TRUE(wait_sample());
  // And it still saves what the user changes.
  std::string bytes = saved_by([&] { post_command(bar_, IDM_TOGGLE_TITLE); });
  EXPECT_EQ(ini_value(bytes, "tbar"), "1") << bytes;
}

}  // namespace
