// Networks that come and go while the bar runs, and networks chosen in an earlier run: veth
// pairs of the tests' own come, go, change and carry traffic, and RX is compared with the
// kernel's count of the interface. They need the network namespaces that scripts/netns-e2e.sh
// makes and skip without them.
#include <winsock2.h>
#include <ws2ipdef.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>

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

// In the ANSI code page of this process, as its calls that take file names and command lines
// want them; "" when the page has no form for it.
std::string ansi_of(const std::string& utf8) {
  wchar_t wide[64];
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, wide, 64);
  char ansi[64];
  BOOL lossy = FALSE;
  if (!n || !WideCharToMultiByte(CP_ACP, 0, wide, -1, ansi, sizeof ansi, nullptr, &lossy) || lossy) return "";
  return ansi;
}

std::string utf8_of(const wchar_t* wide) {
  char text[512];
  if (!WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof text, nullptr, nullptr)) return "";
  return text;
}

// The keyed item that names the interface whose alias is `alias_utf8`, as this process's Wine
// session shows it: "{GUID}/alias/description"; "" when no row has the alias.
std::string keyed_item(const std::string& alias_utf8) {
  MIB_IF_TABLE2* table = nullptr;
  if (GetIfTable2(&table) != NO_ERROR) return "";
  DWORD if_index = 0;
  for (ULONG i = 0; i < table->NumEntries && !if_index; ++i)
    if (utf8_of(table->Table[i].Alias) == alias_utf8) if_index = table->Table[i].InterfaceIndex;
  FreeMibTable(table);
  return if_index ? keyed_identity(if_index) : "";
}

// The operational status of the interface of this alias in this process's interface table, 0
// when no row has it.
int oper_status(const std::string& alias_utf8) {
  MIB_IF_TABLE2* table = nullptr;
  if (GetIfTable2(&table) != NO_ERROR) return 0;
  int status = 0;
  for (ULONG i = 0; i < table->NumEntries; ++i)
    if (utf8_of(table->Table[i].Alias) == alias_utf8) status = table->Table[i].OperStatus;
  FreeMibTable(table);
  return status;
}

std::string guid_of(const std::string& item) { return item.substr(0, item.find('/')); }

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

  // The window's row count and last rows, with what this process's interface table says of the
  // interface: for the message of a failure.
  std::string last_rows(const Veth& v) {
    int count = list_->count();
    std::string text = std::to_string(count) + " rows for " + std::to_string(expected_rows().size()) + " addresses;";
    for (int row = count > 2 ? count - 2 : 0; row < count; ++row)
      text += " [" + list_->text(row, 0) + " " + list_->text(row, 1) + " " + list_->text(row, 2) + "]";
    std::string item = keyed_item(v.name);
    return text + "; " + v.name + " in the interface table here: " + (item.empty() ? "no" : item) +
           ", operational status " + std::to_string(oper_status(v.name));
  }

  // Whether the open window's rows are those of the list as the address table gives it now,
  // followed by `unaddressed` rows of chosen interfaces without an address.
  bool rows_are_the_list(int unaddressed = 0) {
    std::vector<Address> now = expected_rows();
    if (list_->count() != (int)now.size() + unaddressed) return false;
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
  EXPECT_EQ(ini_value(bytes, "ip_iface_id"), "," + keyed_item(kLate.name));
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
  // Wine keeps a link that went in its interface table, with its index and GUID: the chosen
  // interface is then there without an address, and its row says so.
  const bool kept = !keyed_item(kLate.name).empty();
  fprintf(stderr, "%s (operational status %d)\n",
          kept ? "Wine's interface table keeps the link that went" : "the link left the interface table",
          oper_status(kLate.name));
  EXPECT_TRUE(wait_until([&] { return row_showing(kLate.address) < 0 && list_->count() == row + kept; }, 10000))
      << "the row is still listed: " << last_rows(kLate);
  fprintf(stderr, "its row went %lu ms after the interface\n", GetTickCount() - gone);
  EXPECT_TRUE(rows_are_the_list(kept));
  if (kept) {
    EXPECT_EQ(list_->text(row, 1), "no IPv4 address");
    EXPECT_EQ(list_->text(row, 2), kLate.name);
    EXPECT_EQ(list_->image(row), kImageSelected);
  }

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
  EXPECT_EQ(ini_value(kept, "ip_iface_id"), "," + keyed_item(kLate.name)) << kept;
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
  ASSERT_EQ(ini_value(read_file(box_.ini), "ip_iface_id"), "," + keyed_item(kLate.name));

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
  EXPECT_EQ(ini_value(bytes, "ip_iface_id"), "," + keyed_item(kLate.name)) << bytes;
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
  // Where Wine's interface table keeps the link that went and the clicks left it chosen (as the
  // file says), its row follows the address table's, without an address.
  const std::string item = keyed_item(kLate.name);
  std::string saved;
  read_shared(box_.ini, &saved);
  const int unaddressed = !item.empty() && ini_value(saved, "ip_iface_id").find(guid_of(item)) != std::string::npos;
  EXPECT_TRUE(wait_until([&] { return rows_are_the_list(unaddressed); }, 10000))
      << "rows of another list: " << last_rows(kLate);
  ASSERT_TRUE(close_window());
  ASSERT_TRUE(open_window_now());
  EXPECT_TRUE(rows_are_the_list(unaddressed)) << last_rows(kLate);
  ASSERT_TRUE(wait_sample());
  // And it still saves what the user changes.
  std::string bytes = saved_by([&] { post_command(bar_, IDM_TOGGLE_TITLE); });
  EXPECT_EQ(ini_value(bytes, "tbar"), "1") << bytes;
}

}  // namespace

namespace {

// ---- A chosen interface that changes under the choice --------------------------------------


const char kBarTitle[] = "Quelto " QUELTO_VERSION_TEXT;

// The interfaces of these tests: one taken into a bridge, one renamed, one whose name has a
// character beyond ASCII (its UTF-8 name; the tests use its ANSI form here), and one whose
// address sorts before every other (as a number in either byte order).
const Veth kBridged = {"qb7", "qb8", "172.27.0.253", "172.27.0.1", "02:00:00:00:27:01", "172.27.0.77", 20};
const Veth kRenamed = {"qr0", "qr1", "172.28.0.253", "172.28.0.1", "02:00:00:00:28:01", "172.28.0.77", 20};
const char kRenamedTo[] = "qrR";
// The kernel index it is made with: a Wine session keeps the index it first gave a name, so a
// pair made anew under the same name in a later test of the run keeps its GUID in both sessions.
constexpr DWORD kRenamedIndex = 41041;
const char kWideName[] = "w\xC3\xA9" "0";
const Veth kFirst = {"qa0", "qa1", "1.0.0.1", "1.0.0.2", "02:00:00:00:01:01", "1.0.0.77", 10};
const char kBridge[] = "qbr7";

class ChosenInterfaceChanges : public NetworksComeAndGo {
 protected:
  void SetUp() override {
    NetworksComeAndGo::SetUp();
    if (IsSkipped()) return;
    wide_name_ = ansi_of(kWideName);
    kWide = {wide_name_.c_str(), "wp1", "172.31.0.253", "172.31.0.1", "02:00:00:00:31:01", "172.31.0.77", 20};
    clean();
  }
  void TearDown() override {
    IfaceWindowFixture::TearDown();
    if (started_from_unix_) end_unix_bar();
    if (!peer_.empty()) clean();
    NetworksComeAndGo::TearDown();
  }

  static bool present(const std::string& name) {
    return file_exists(to_windows_path("/sys/class/net/" + name));
  }
  // Links of these tests that an earlier run may have left.
  void clean() {
    std::string links[] = {kBridged.name, kRenamed.name, kRenamedTo, kFirst.name, kBridge,
                           wide_name_.empty() ? std::string(kBridge) : wide_name_};
    for (const std::string& link : links)
      if (present(link)) start_unix_command("ip link del " + link);
    wait_until([&] {
      for (const std::string& link : links)
        if (present(link)) return false;
      return true;
    }, 10000);
  }

  // Chooses the interface of this address with a click in a window, closes the window, and
  // returns the bytes saved.
  std::string choose(const Veth& v) {
    rows_ = expected_rows();
    selected_.assign(rows_.size(), false);
    int row = interface_number(inet_addr(v.address));
    EXPECT_GE(row, 0);
    if (row < 0 || !open_window()) return "";
    std::string bytes = saved_by([&] { click_row(row, 1); });
    close_window();
    return bytes;
  }

  // The sandbox's quelto.exe started from a Unix shell with these variables first (a locale),
  // so that Wine takes its ANSI code page from them; the bar becomes the fixture's.
  bool start_from_unix(const std::string& variables) {
    std::string command = variables + " WINEPREFIX='" + environment("WINEPREFIX") + "' DISPLAY='" +
                          environment("DISPLAY") + "' exec /usr/bin/wine '" + box_.exe + "'";
    started_from_unix_ = true;
    if (!start_unix_command(command)) return false;
    return wait_until([&] { return (bar_ = sandbox_bar()) != nullptr; }, 30000, 100);
  }

  struct BarSearch {
    std::string exe;
    HWND bar;
  };
  static BOOL CALLBACK match_bar(HWND window, LPARAM param) {
    BarSearch* search = reinterpret_cast<BarSearch*>(param);
    if (class_name(window) != "#32770" || !GetDlgItem(window, 1000) || !IsWindowVisible(window)) return TRUE;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return TRUE;
    char image[MAX_PATH] = "";
    DWORD size = sizeof image;
    bool match = QueryFullProcessImageNameA(process, 0, image, &size) && lstrcmpiA(image, search->exe.c_str()) == 0;
    CloseHandle(process);
    if (!match) return TRUE;
    search->bar = window;
    return FALSE;
  }
  // The bar of the sandbox's quelto.exe, whoever started it.
  HWND sandbox_bar() {
    BarSearch search = {box_.exe, nullptr};
    EnumWindows(match_bar, (LPARAM)&search);
    return search.bar;
  }

  // Ends a bar that a shell started, which this fixture's process does not hold.
  void end_unix_bar() {
    HWND bar = sandbox_bar();
    if (!bar) return;
    DWORD pid = 0;
    GetWindowThreadProcessId(bar, &pid);
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    PostMessageA(bar, WM_CLOSE, 0, 0);
    if (process) {
      if (WaitForSingleObject(process, 10000) != WAIT_OBJECT_0) TerminateProcess(process, 1);
      CloseHandle(process);
    }
  }

  std::string wide_name_;
  Veth kWide = {};
  bool started_from_unix_ = false;
};

// Taken into a bridge with its address, as a Hyper-V switch takes an adapter: the interface
// keeps counting, the window shows its row with no address, and a click there unchooses it and
// another chooses it again.
TEST_F(ChosenInterfaceChanges, TakenIntoABridgeWithItsAddressItCountsAndItsRowSaysSo) {
  ASSERT_TRUE(add(kBridged)) << "could not add " << kBridged.name;
  ASSERT_NE(start("", 0), nullptr);
  const std::string item = keyed_item(kBridged.name);
  ASSERT_FALSE(item.empty());
  std::string bytes = choose(kBridged);
  EXPECT_NE(ini_value(bytes, "ip_iface_id").find(item), std::string::npos) << bytes;
  std::string seen;
  EXPECT_TRUE(rx_follows(kBridged, 10000, &seen)) << "RX against the kernel's count:" << seen;

  DWORD old_index = 0;
  interface_number(inet_addr(kBridged.address), &old_index);
  ASSERT_TRUE(start_unix_command(std::string("ip link add ") + kBridge + " type bridge && ip link set " + kBridge +
                                 " up && ip address del " + kBridged.address + "/24 dev " + kBridged.name +
                                 " && ip link set " + kBridged.name + " master " + kBridge + " && ip address add " +
                                 kBridged.address + "/24 dev " + kBridge));
  DWORD index = 0;
  ASSERT_TRUE(wait_until([&] {
    return interface_number(inet_addr(kBridged.address), &index) >= 0 && index != old_index;
  }, 10000)) << "the address did not move to the bridge";
  seen.clear();
  EXPECT_TRUE(rx_follows(kBridged, 15000, &seen)) << "RX against the port's own count:" << seen;

  // Its row after the address table's rows, with no address.
  ASSERT_TRUE(open_window_now());
  int row = -1;
  EXPECT_TRUE(wait_until([&] {
    rows_ = expected_rows();
    row = (int)rows_.size();
    return list_->count() == row + 1 && list_->text(row, 2) == kBridged.name;
  }, 10000)) << "rows " << list_->count() << " for " << rows_.size() << " addresses; the last reads "
             << list_->text(list_->count() - 1, 1) << " " << list_->text(list_->count() - 1, 2);
  ASSERT_EQ(list_->count(), row + 1);
  EXPECT_EQ(list_->text(row, 1), "no IPv4 address");
  EXPECT_EQ(list_->image(row), kImageSelected);
  for (int i = 0; i < row; ++i) ASSERT_EQ(list_->text(i, 1), rows_[i].ip) << "row " << i;

  selected_.assign(row + 1, false);
  selected_[row] = true;
  bytes = saved_by([&] { click_row(row, 1); });
  EXPECT_EQ(ini_value(bytes, "ip_iface_id").find(guid_of(item)), std::string::npos) << bytes;
  EXPECT_TRUE(wait_until([&] { return field(IDC_BAR_RX) == "0.0"; }, 5000)) << field(IDC_BAR_RX);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(wait_sample());
    EXPECT_EQ(field(IDC_BAR_RX), "0.0");
  }
  // Its row stays while the window is open, and takes the choice back.
  ASSERT_EQ(list_->text(row, 2), kBridged.name);
  bytes = saved_by([&] { click_row(row, 1); });
  EXPECT_NE(ini_value(bytes, "ip_iface_id").find(guid_of(item)), std::string::npos) << bytes;
  seen.clear();
  EXPECT_TRUE(rx_follows(kBridged, 10000, &seen)) << "RX against the port's own count:" << seen;
}

// A file of numbers alone whose number names no entry at the start: when an interface whose
// address sorts first comes, every number moves by one, and the interface that was listed and
// unchosen at the start now has the carried number. It stays unchosen, and a save does not
// name it.
TEST_F(ChosenInterfaceChanges, ANumberCarriedAtTheStartNeverChoosesAnInterfaceListedThen) {
  ASSERT_TRUE(add(kLate)) << "could not add " << kLate.name;
  rows_ = expected_rows();
  const int carried = (int)rows_.size();
  ASSERT_EQ(interface_number(inet_addr(kLate.address)), carried - 1) << "another entry comes after " << kLate.address;
  ASSERT_TRUE(write_file(box_.ini, settings_with("") + "ip_iface=" + std::to_string(carried) + "\r\n"));
  ASSERT_TRUE(quelto_.start(box_));
  bar_ = quelto_.wait_bar(30000);
  ASSERT_NE(bar_, nullptr);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(wait_sample());
  EXPECT_EQ(field(IDC_BAR_RX), "0.0");

  ASSERT_TRUE(add(kFirst)) << "could not add " << kFirst.name;
  ASSERT_EQ(interface_number(inet_addr(kFirst.address)), 0) << kFirst.address << " does not sort first";
  ASSERT_EQ(interface_number(inet_addr(kLate.address)), carried) << "the numbers did not move";
  // The window shows the list rebuilt with the newcomer first, and nothing chosen.
  ASSERT_TRUE(open_window_now());
  EXPECT_TRUE(wait_until([&] { return rows_are_the_list(); }, 10000)) << "rows of another list";
  rows_ = expected_rows();
  EXPECT_EQ(images(), images_of(std::vector<bool>(rows_.size(), false)));
  ASSERT_TRUE(close_window());
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(wait_sample());
    EXPECT_EQ(field(IDC_BAR_RX), "0.0") << "an interface listed at the start counts";
  }
  std::string bytes = saved_by([&] { post_command(bar_, IDM_TOGGLE_TITLE); });
  const std::string item = keyed_item(kLate.name);
  ASSERT_FALSE(item.empty());
  EXPECT_EQ(bytes.find(guid_of(item)), std::string::npos) << bytes;
  EXPECT_EQ(ini_value(bytes, "ip_iface_id").find(kLate.name), std::string::npos) << bytes;
  EXPECT_EQ(ini_value(bytes, "tbar"), "1") << bytes;
}

// Chosen under this run's ANSI code page (1252) and started again under 1251, where the
// interface's ANSI description has other bytes: its GUID still finds it.
TEST_F(ChosenInterfaceChanges, ANameBeyondAsciiIsFoundUnderAnotherAnsiCodePage) {
  if (wide_name_.empty()) GTEST_SKIP() << "this run's ANSI code page has no form for " << kWideName;
  ASSERT_TRUE(add(kWide)) << "could not add the interface " << kWideName;
  ASSERT_NE(start("", 0), nullptr);
  const std::string item = keyed_item(kWideName);
  ASSERT_FALSE(item.empty());
  EXPECT_NE(item.find("/w%C3%A90"), std::string::npos) << item;
  std::string bytes = choose(kWide);
  EXPECT_NE(ini_value(bytes, "ip_iface_id").find(item), std::string::npos) << bytes;
  std::string seen;
  EXPECT_TRUE(rx_follows(kWide, 10000, &seen)) << "RX against the kernel's count:" << seen;
  EXPECT_EQ(quelto_.close(), 0);

  // Wine takes a process's ANSI code page from its Unix locale, which a Windows parent cannot
  // give it: the bar starts from a shell.
  ASSERT_TRUE(start_from_unix("LC_ALL=ru_RU.CP1251")) << "no bar";
  seen.clear();
  EXPECT_TRUE(rx_follows(kWide, 15000, &seen)) << "RX against the kernel's count:" << seen;
  bytes = saved_by([&] { post_command(bar_, IDM_TOGGLE_TITLE); });
  EXPECT_NE(ini_value(bytes, "ip_iface_id").find(item), std::string::npos) << bytes;
}

// Renamed while the bar is stopped (the same kernel index): the bar started in a new Wine
// session counts it within 15 s and its next save names it by its new name, with the same GUID.
// A running session does not see a rename, so that bar runs in a second session of its own
// (a fresh prefix, its own wineserver), driven from a shell by the probe program, which reads
// the bar's RX with the interface's count.
TEST_F(ChosenInterfaceChanges, RenamedWhileTheBarIsStoppedItIsFoundInTheNextSession) {
  ASSERT_TRUE(add(kRenamed, true, true, kRenamedIndex)) << "could not add " << kRenamed.name;
  // A sandbox that both sessions reach by the same path.
  const std::string box_unix = scratch_unix_path("renamed");
  Sandbox box;
  box.dir = to_windows_path(box_unix);
  box.exe = box.dir + "\\quelto.exe";
  box.ini = box.dir + "\\quelto.ini";
  ASSERT_TRUE(CreateDirectoryA(box.dir.c_str(), nullptr));
  ASSERT_TRUE(CopyFileA(quelto_exe_path().c_str(), box.exe.c_str(), FALSE));
  box_ = box;
  ASSERT_NE(start("", 0), nullptr);
  const std::string item = keyed_item(kRenamed.name);
  ASSERT_FALSE(item.empty());
  std::string bytes = choose(kRenamed);
  EXPECT_NE(ini_value(bytes, "ip_iface_id").find(item), std::string::npos) << bytes;
  std::string seen;
  EXPECT_TRUE(rx_follows(kRenamed, 10000, &seen)) << "RX against the kernel's count:" << seen;
  EXPECT_EQ(quelto_.close(), 0);

  ASSERT_TRUE(start_unix_command(std::string("ip link set ") + kRenamed.name + " down && ip link set " +
                                 kRenamed.name + " name " + kRenamedTo + " && ip link set " + kRenamedTo + " up"));
  ASSERT_TRUE(wait_until([&] { return present(kRenamedTo) && !present(kRenamed.name); }, 10000));

  const std::string out = scratch_unix_path("session");
  const std::string prefix = environment("WINEPREFIX") + "-session-" + std::to_string(GetCurrentProcessId());
  const std::string probe = fixture_path("bench_probe.exe");
  std::string script =
      "T='" + std::string(kBarTitle) + "'\n"
      "P='" + prefix + "'\n"
      "rm -rf \"$P\"\n"
      // A prefix of its own, made afresh: a copy of this run's, while young, may lack what its
      // server has not saved yet, and its session then lists no interface.
      "export WINEPREFIX=\"$P\"\n"
      "/usr/bin/wineboot -i >'" + out + ".boot' 2>&1 || { echo wineboot >'" + out + ".done'; exit 1; }\n"
      "/usr/bin/wine '" + probe + "' interfaces >'" + out + ".table' 2>/dev/null\n"
      "{ grep -i '" + kRenamedTo + "\\|" + kRenamed.name + "' '" + out + ".table'; wc -l <'" + out +
      ".table'; } >'" + out + ".rows'\n"
      "/usr/bin/wine '" + box.exe + "' >/dev/null 2>&1 &\n"
      "/usr/bin/wine '" + probe + "' wait \"$T\" 90000 >'" + out + ".wait' 2>/dev/null\n"
      "/usr/bin/wine '" + probe + "' watch \"$T\" " + std::to_string(IDC_BAR_RX) + " 18 " + kRenamedTo + " >'" +
      out + ".samples' 2>/dev/null\n"
      "/usr/bin/wine '" + probe + "' command \"$T\" " + std::to_string(IDM_TOGGLE_TITLE) + " 2>/dev/null\n"
      "sleep 2\n"
      "/usr/bin/wine '" + probe + "' close \"$T\" 10000 >'" + out + ".close' 2>/dev/null\n"
      "/usr/bin/wineserver -k\n"
      "rm -rf \"$P\"\n"
      "echo done >'" + out + ".done'\n";
  ASSERT_TRUE(write_file(to_windows_path(out + ".sh"), script));
  ASSERT_TRUE(start_unix_command("exec sh '" + out + ".sh'"));
  ASSERT_TRUE(wait_until([&] { return file_exists(to_windows_path(out + ".done")); }, 200000, 500))
      << "the second session did not end";
  EXPECT_EQ(read_file(to_windows_path(out + ".done")).find("done"), 0u) << read_file(to_windows_path(out + ".boot"));
  const std::string waited = read_file(to_windows_path(out + ".wait"));
  const size_t found_at = waited.find("found ");
  ASSERT_NE(found_at, std::string::npos) << "no bar in the second session: " << waited;
  const long long found = atoll(waited.c_str() + found_at + 6);

  // "<ms> <rx bytes> <RX>" a second apart: RX follows when the mean of three within a fifth of
  // the kernel's rate over the same stretch.
  struct Seen {
    long long ms;
    unsigned long long bytes;
    double rx;
    std::string text;
  };
  std::vector<Seen> samples;
  const std::string lines = read_file(to_windows_path(out + ".samples"));
  for (size_t at = 0; at < lines.size();) {
    size_t end = lines.find('\n', at);
    if (end == std::string::npos) end = lines.size();
    Seen s = {};
    char text[64] = "";
    if (sscanf(lines.substr(at, end - at).c_str(), "%lld %llu %63s", &s.ms, &s.bytes, text) == 3) {
      s.text = text;
      s.rx = strtod(text, nullptr);
      samples.push_back(s);
    }
    at = end + 1;
  }
  ASSERT_GE(samples.size(), 10u) << lines;
  long long followed = -1;
  seen.clear();
  for (size_t i = 0; i + 3 < samples.size() && followed < 0; ++i) {
    double kernel = (double)(samples[i + 3].bytes - samples[i].bytes) / (double)(samples[i + 3].ms - samples[i].ms);
    double shown = (samples[i + 1].rx + samples[i + 2].rx + samples[i + 3].rx) / 3;
    char text[96];
    snprintf(text, sizeof text, " [%s %s %s against %.1f]", samples[i + 1].text.c_str(),
             samples[i + 2].text.c_str(), samples[i + 3].text.c_str(), kernel);
    seen += text;
    if (kernel > 50 && fabs(shown - kernel) <= kernel * 0.2) followed = samples[i + 3].ms - found;
  }
  EXPECT_GE(followed, 0) << "RX against the kernel's count:" << seen << "\nthe second session's rows: "
                         << read_file(to_windows_path(out + ".rows"));
  EXPECT_LE(followed, 15000) << "RX against the kernel's count:" << seen;
  fprintf(stderr, "RX followed the renamed interface %lld ms after the bar came\n", followed);

  // The save after the toggle names it anew: the same GUID, the new alias and description.
  const std::string kept = read_file(box.ini);
  EXPECT_EQ(ini_value(kept, "tbar"), "1") << kept;
  const std::string named = ini_value(kept, "ip_iface_id");
  EXPECT_NE(named.find(guid_of(item) + "/" + kRenamedTo + "/" + kRenamedTo), std::string::npos) << kept;
  EXPECT_EQ(named.find(std::string("/") + kRenamed.name), std::string::npos) << kept;
  EXPECT_EQ(read_file(to_windows_path(out + ".close")).find("exit 0"), 0u);
}

}  // namespace

namespace {

// ---- The list rebuilt under the open Network Interfaces window ------------------------------

// The scripted IP helper's interfaces for the tests that count its calls or take the moment of
// a rebuild from its log: two there from the start, and each signal line adds one after them.
const char kScriptedStart[] =
    "interface 1 1 127.0.0.1 0 0 Scripted loopback\n"
    "interface 5 5 10.11.12.13 0 0 Scripted Ethernet\n";
constexpr int kScriptedRows = 2;

// The ticks of the scripted library's successful address-table calls ("addresses <room> <rows>
// <status> <tick>"), with the rows there at each.
struct Look {
  unsigned long rows;
  unsigned long tick;
};

std::vector<Look> looks_in(const std::string& log) {
  std::vector<Look> looks;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    unsigned long room = 0, rows = 0, status = 0, tick = 0;
    if (sscanf(log.substr(at, end - at).c_str(), "addresses %lu %lu %lu %lu", &room, &rows, &status, &tick) == 4 &&
        status == NO_ERROR)
      looks.push_back({rows, tick});
    at = end + 1;
  }
  return looks;
}

// A file's identity on its volume: a replacement gives another, a write in place keeps it.
struct FileId {
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const FileId& other) const {
    return volume == other.volume && high == other.high && low == other.low;
  }
};

bool file_id(const std::string& path, FileId* id) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info = {};
  bool read = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  *id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return read;
}

class RebuildAndWindow : public NetworksComeAndGo {
 protected:
  void TearDown() override {
    NetworksComeAndGo::TearDown();
    // After the program, which has the stand-in mapped.
    if (stand_in_) {
      EXPECT_TRUE(swap_.restore());
    }
  }

  // The bar with nothing chosen on the scripted library's interfaces; the tests that use it
  // read only its log and the window's rows, never this process's own tables.
  bool start_scripted(const std::string& lines) {
    if (!run_prefers_native("iphlpapi")) {
      ADD_FAILURE() << "WINEDLLOVERRIDES of this run does not take a native iphlpapi first";
      return false;
    }
    if (!swap_.install("iphlpapi_stub\\iphlpapi.dll", "iphlpapi.dll")) return false;
    stand_in_ = true;
    script_ = box_.dir + "\\interfaces.txt";
    if (!write_file(script_, kScriptedStart + lines) || !write_file(box_.ini, settings_with(""))) return false;
    StartOptions options;
    options.env = {"QUELTO_IPHLPAPI_SCRIPT=" + script_};
    if (!quelto_.start(box_, options)) return false;
    bar_ = quelto_.wait_bar(30000);
    return bar_ && wait_sample() && wait_sample();
  }
  std::string stand_in_log() { return read_file(script_ + ".log"); }

  bool row_selected(int row) {
    DWORD_PTR state = 0;
    SendMessageTimeoutA(list_->window(), LVM_GETITEMSTATE, row, LVIS_SELECTED, SMTO_ABORTIFHUNG, 3000, &state);
    return (state & LVIS_SELECTED) != 0;
  }

  // Whether RX shows what these interfaces receive together, as rx_follows does for one.
  bool rx_follows_all(const std::vector<const Veth*>& veths, int timeout_ms, std::string* seen) {
    DWORD start = GetTickCount();
    std::vector<RxSample> last;
    while (GetTickCount() - start < (DWORD)timeout_ms) {
      if (!wait_sample()) {
        *seen += " (no sample)";
        return false;
      }
      RxSample sample;
      sample.tick = GetTickCount();
      bool counted = true;
      for (const Veth* v : veths) {
        unsigned long long bytes = 0;
        counted = counted && kernel_counter(v->name, "rx_bytes", &bytes);
        sample.bytes += bytes;
      }
      sample.text = field(IDC_BAR_RX);
      sample.rx = strtod(sample.text.c_str(), nullptr);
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

  SystemLibraryStandIn swap_;
  bool stand_in_ = false;
  std::string script_;
};

// With nothing chosen, the open window has the address table looked at: two interfaces come one
// after the other, each gets a row, and a click on the second one's row chooses the second, by
// a serial that no other entry has had.
TEST_F(RebuildAndWindow, WithNothingChosenTwoInterfacesComeInTurnAndAClickOnTheSecondsRowChoosesIt) {
  ASSERT_NE(start("", 0), nullptr);
  ASSERT_NE(open_window(), nullptr);
  ASSERT_TRUE(add(kNeighbour, true, false)) << "could not add " << kNeighbour.name;
  EXPECT_TRUE(wait_until([&] { return row_showing(kNeighbour.address) >= 0 && rows_are_the_list(); }, 10000))
      << "no row for the first: " << last_rows(kNeighbour);
  ASSERT_TRUE(add(kLate, true, false)) << "could not add " << kLate.name;
  ASSERT_TRUE(wait_until([&] { return row_showing(kLate.address) >= 0 && rows_are_the_list(); }, 10000))
      << "no row for the second: " << last_rows(kLate);
  rows_ = expected_rows();
  const int row = row_showing(kLate.address);
  ASSERT_EQ(row, find_row(rows_, inet_addr(kLate.address)));
  selected_.assign(rows_.size(), false);
  std::string bytes = saved_by([&] { click_row(row, 1); });
  EXPECT_EQ(bytes, settings_with(std::to_string(row)));
  EXPECT_EQ(ini_value(bytes, "ip_iface_id"), "," + keyed_item(kLate.name));
  EXPECT_EQ(images(), images_of(selected_));
}

// The first window after an address came lists it as it opens: it reads the table before it
// fills its rows, with nothing chosen and so nothing watched before it opened.
TEST_F(RebuildAndWindow, TheFirstWindowOpenedAfterAnAddressCameListsItAsItOpens) {
  ASSERT_TRUE(add(kLate, false, false)) << "could not add " << kLate.name;
  ASSERT_NE(start("", 0), nullptr);
  ASSERT_TRUE(wait_sample());
  ASSERT_TRUE(add_address(kLate));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(wait_sample());
  // The rows are in place before the window shows.
  ASSERT_TRUE(open_window_now());
  EXPECT_GE(row_showing(kLate.address), 0) << "the window opened without it: " << last_rows(kLate);
  EXPECT_TRUE(rows_are_the_list()) << last_rows(kLate);
}

// Chosen by number alone, absent at the start, while another chosen interface counts (its rows
// read one by one): RX takes it in within a few seconds of its coming, not at the slow look.
TEST_F(RebuildAndWindow, ANumberAloneThatComesBesideACountingChoiceCountsWithinSeconds) {
  ASSERT_TRUE(add(kNeighbour)) << "could not add " << kNeighbour.name;
  ASSERT_TRUE(add(kLate)) << "could not add " << kLate.name;
  rows_ = expected_rows();
  const int neighbour = interface_number(inet_addr(kNeighbour.address));
  const int late = interface_number(inet_addr(kLate.address));
  ASSERT_EQ(late, (int)rows_.size() - 1) << "another entry comes after " << kLate.address;
  ASSERT_EQ(neighbour, late - 1);
  ASSERT_TRUE(remove(kLate));
  ASSERT_TRUE(write_file(box_.ini, settings_with("") + "ip_iface=" + std::to_string(neighbour) + "," +
                                       std::to_string(late) + "\r\n"));
  ASSERT_TRUE(quelto_.start(box_));
  bar_ = quelto_.wait_bar(30000);
  ASSERT_NE(bar_, nullptr);
  std::string seen;
  ASSERT_TRUE(rx_follows(kNeighbour, 10000, &seen)) << "RX against the kernel's count:" << seen;

  ASSERT_TRUE(add(kLate)) << "could not add " << kLate.name;
  DWORD came = GetTickCount();
  seen.clear();
  EXPECT_TRUE(rx_follows_all({&kNeighbour, &kLate}, 12000, &seen))
      << "RX against the two interfaces' count:" << seen;
  fprintf(stderr, "RX took the interface in %lu ms after it came\n", GetTickCount() - came);
}

// A rebuild writes nothing: the chosen interface goes and comes back under the open window, and
// the file keeps its bytes and is the same file (a rewrite of the same bytes would be another).
TEST_F(RebuildAndWindow, AnInterfaceThatGoesAndComesBackUnderTheWindowLeavesTheFileAsItWas) {
  ASSERT_TRUE(add(kLate, true, false)) << "could not add " << kLate.name;
  rows_ = expected_rows();
  const int row = interface_number(inet_addr(kLate.address));
  ASSERT_EQ(row, (int)rows_.size() - 1) << "another entry comes after " << kLate.address;
  ASSERT_NE(start(std::to_string(row), 0), nullptr);
  ASSERT_TRUE(wait_sample());
  const std::string stored = file();
  FileId before;
  ASSERT_TRUE(file_id(box_.ini, &before));
  ASSERT_NE(open_window(), nullptr);
  EXPECT_EQ(list_->image(row), kImageSelected);

  ASSERT_TRUE(remove(kLate));
  const bool kept = !keyed_item(kLate.name).empty();  // by Wine's interface table, as it does
  EXPECT_TRUE(wait_until([&] { return row_showing(kLate.address) < 0 && list_->count() == row + kept; }, 10000))
      << "the row is still listed: " << last_rows(kLate);
  ASSERT_TRUE(add(kLate, true, false));
  EXPECT_TRUE(wait_until([&] { return row_showing(kLate.address) == row && rows_are_the_list(); }, 10000))
      << "the row did not come back: " << last_rows(kLate);
  EXPECT_EQ(list_->image(row), kImageSelected);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(wait_sample());

  EXPECT_EQ(file(), stored);
  FileId after;
  ASSERT_TRUE(file_id(box_.ini, &after));
  EXPECT_TRUE(after == before) << "the file was replaced: index " << before.high << ":" << before.low << ", then "
                               << after.high << ":" << after.low;
}

// The keyboard's focus stays with its entry when the rows are refilled: on the last row, an
// interface that sorts before it comes, the focus moves down with the entry, and Space chooses
// that entry.
TEST_F(RebuildAndWindow, TheFocusMovesWithItsEntryWhenAnInterfaceComesBeforeItAndSpaceChoosesThatEntry) {
  ASSERT_TRUE(add(kLate, true, false)) << "could not add " << kLate.name;
  rows_ = expected_rows();
  const int late = interface_number(inet_addr(kLate.address));
  ASSERT_EQ(late, (int)rows_.size() - 1) << "another entry comes after " << kLate.address;
  ASSERT_NE(start("", 0), nullptr);
  ASSERT_NE(open_window(), nullptr);
  activate();
  xdotool("key End");
  ASSERT_TRUE(wait_until([&] { return list_->focused() == late; }, 3000)) << "focus on " << list_->focused();

  ASSERT_TRUE(add(kNeighbour, true, false)) << "could not add " << kNeighbour.name;
  ASSERT_TRUE(wait_until([&] { return row_showing(kLate.address) == late + 1 && rows_are_the_list(); }, 10000))
      << "the rows did not follow: " << last_rows(kNeighbour);
  EXPECT_EQ(list_->focused(), late + 1) << "the focus stayed on the row, not with the entry";
  rows_ = expected_rows();
  selected_.assign(rows_.size(), false);
  selected_[late + 1] = true;
  std::string bytes = saved_by([&] { xdotool("key space"); });
  EXPECT_EQ(bytes, settings_with(std::to_string(late + 1)));
  EXPECT_EQ(ini_value(bytes, "ip_iface_id"), "," + keyed_item(kLate.name));
  EXPECT_TRUE(wait_until([&] { return images() == images_of(selected_); }, 3000));
}

// Space toggles the row that has the focus, not the first one selected.
TEST_F(RebuildAndWindow, HomeShiftDownSpaceChoosesTheSecondRow) {
  ASSERT_GE(rows_.size(), 2u);
  ASSERT_NE(start("", 0), nullptr);
  ASSERT_NE(open_window(), nullptr);
  activate();
  xdotool("key Home");
  xdotool("key shift+Down");
  ASSERT_TRUE(wait_until([&] { return list_->focused() == 1 && row_selected(0) && row_selected(1); }, 3000))
      << "focus on " << list_->focused() << ", rows 0 and 1 selected: " << row_selected(0) << row_selected(1);
  std::string bytes = saved_by([&] { xdotool("key space"); });
  EXPECT_EQ(bytes, settings_with("1"));
  selected_[1] = true;
  EXPECT_TRUE(wait_until([&] { return images() == images_of(selected_); }, 3000));
}

// The window closed, the address table is no longer looked at: with nothing chosen, none of the
// scripted library's address-table calls comes in the next 8 samples.
TEST_F(RebuildAndWindow, WithNothingChosenTheLooksEndWithTheWindow) {
  ASSERT_TRUE(start_scripted(""));
  ASSERT_TRUE(open_window_now());
  ASSERT_TRUE(wait_until([&] { return list_->count() == kScriptedRows; }, 5000)) << list_->count();
  const DWORD opened = GetTickCount();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(wait_sample());
  size_t while_open = 0;
  for (const Look& look : looks_in(stand_in_log()))
    while_open += look.tick - opened < GetTickCount() - opened;
  EXPECT_GE(while_open, 1u) << "no look while the window was open:\n" << stand_in_log();

  ASSERT_TRUE(close_window());
  ASSERT_TRUE(wait_sample());
  const DWORD from = GetTickCount();
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(wait_sample());
  const DWORD to = GetTickCount();
  std::vector<unsigned long> late;
  for (const Look& look : looks_in(stand_in_log()))
    if (look.tick - from <= to - from) late.push_back(look.tick - from);
  EXPECT_TRUE(late.empty()) << late.size() << " looks in the 8 samples after the close, the first " << late[0]
                            << " ms in";
}

// The rows follow each rebuild within half a second: the moment of the rebuild is the scripted
// library's address-table call that first had the new interface, by the program's own clock,
// and each new row is looked for every few milliseconds. Each rebuild comes under a window of
// its own, whose timer starts at another moment of the samples' period.
TEST_F(RebuildAndWindow, TheRowsFollowEachRebuildWithinHalfASecond) {
  const size_t kRebuilds = 8;
  std::string lines;
  for (size_t i = 0; i < kRebuilds; ++i)
    lines += "signal " + std::to_string(7000 + 3000 * i) + " " + std::to_string(20 + i) + " " +
             std::to_string(20 + i) + " 192.168." + std::to_string(80 + i) + ".5 0 0 Scripted dock " +
             std::to_string(i) + "\n";
  ASSERT_TRUE(start_scripted(lines));
  std::vector<DWORD> shown;
  for (size_t i = 1; i <= kRebuilds; ++i) {
    ASSERT_TRUE(open_window_now());
    ASSERT_TRUE(wait_until([&] { return list_->count() >= kScriptedRows + (int)i - 1; }, 5000)) << list_->count();
    ASSERT_TRUE(wait_until([&] { return list_->count() >= kScriptedRows + (int)i; }, 15000, 2))
        << "no row " << i << " within 15 s:\n" << stand_in_log();
    shown.push_back(GetTickCount());
    ASSERT_TRUE(close_window());
  }
  const std::vector<Look> looks = looks_in(stand_in_log());
  for (size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE("rebuild " + std::to_string(i + 1));
    const Look* rebuilt = nullptr;
    for (const Look& look : looks)
      if (!rebuilt && look.rows == kScriptedRows + i + 1) rebuilt = &look;
    ASSERT_NE(rebuilt, nullptr) << stand_in_log();
    const long after = (long)(shown[i] - rebuilt->tick);
    fprintf(stderr, "rebuild %zu: its row shown %ld ms after the look\n", i + 1, after);
    EXPECT_GE(after, 0);
    EXPECT_LE(after, 650) << "the row came " << after << " ms after the rebuild";
  }
}

}  // namespace
