// The Network Interfaces window as the user meets it: its rows against the machine's address
// table, real clicks that choose which interfaces the bar counts, closing it, its saves against
// the bar's, the rates shown when the selection changes, and an address that a scripted IP
// helper hands over while the program reads the table. The IfaceWindowNetns tests need a
// network namespace of their own (scripts/netns-e2e.sh) and skip without it.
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
#include "loopback_traffic.h"
#include "resource.h"

using namespace e2e;

namespace {

constexpr char kTitle[] = "Network Interfaces";
constexpr int kImageUnselected = 1;
constexpr int kImageSelected = 3;
// The longest `ip_iface` value the program writes, so that it reads back in one piece.
constexpr size_t kIpIfaceBound = 118;

std::string dotted(DWORD address) {
  unsigned char b[4];
  memcpy(b, &address, 4);
  char text[16];
  snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

// One row of the window as the address table and the interface rows predict it.
struct Address {
  DWORD address = 0;
  DWORD if_index = 0;
  std::string ip;
  std::string description;
};

// The rows in window order: the sorted address table, the entries whose interface row reads
// first in table order, then those whose row does not (those show their address, no description).
std::vector<Address> expected_rows() {
  std::vector<Address> readable, unreadable;
  for (const AddressTableRow& entry : address_table_rows()) {
    Address a;
    a.address = entry.address;
    a.if_index = entry.if_index;
    a.ip = dotted(a.address);
    MIB_IFROW row = {};
    row.dwIndex = a.if_index;
    if (GetIfEntry(&row) == NO_ERROR) {
      DWORD n = row.dwDescrLen < sizeof row.bDescr ? row.dwDescrLen : sizeof row.bDescr;
      a.description.assign(reinterpret_cast<const char*>(row.bDescr), n);
      a.description = a.description.c_str();  // the list shows the text up to a zero byte
      readable.push_back(a);
    } else {
      unreadable.push_back(a);
    }
  }
  readable.insert(readable.end(), unreadable.begin(), unreadable.end());
  return readable;
}

int find_row(const std::vector<Address>& rows, DWORD address) {
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].address == address) return (int)i;
  return -1;
}

// The `ip_iface` value the program writes for this selection: the selected row numbers in order,
// joined by ",", stopping before the first number that would take it past the bound.
std::string ip_iface_of(const std::vector<bool>& selected) {
  std::string text;
  for (size_t i = 0; i < selected.size(); ++i) {
    if (!selected[i]) continue;
    std::string next = (text.empty() ? "" : ",") + std::to_string(i);
    if (text.size() + next.size() > kIpIfaceBound) break;
    text += next;
  }
  return text;
}

std::vector<bool> selection_of(const std::string& ip_iface, size_t rows) {
  std::vector<bool> selected(rows, false);
  for (const char* p = ip_iface.c_str(); *p;) {
    size_t n = strtoul(p, nullptr, 10);
    if (n < rows) selected[n] = true;
    const char* comma = strchr(p, ',');
    if (!comma) break;
    p = comma + 1;
  }
  return selected;
}

// Reads the settings file the way a careful reader does while another process replaces it.
bool read_shared(const std::string& path, std::string* bytes) {
  bytes->clear();
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char chunk[1024];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got) bytes->append(chunk, got);
  CloseHandle(file);
  return true;
}

// The list view of another process, read and hit through memory allocated in that process.
class RemoteList {
 public:
  explicit RemoteList(HWND list) : list_(list) {
    DWORD pid = 0;
    GetWindowThreadProcessId(list, &pid);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (process_)
      remote_ = static_cast<char*>(
          VirtualAllocEx(process_, nullptr, kSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  }
  ~RemoteList() {
    if (remote_) VirtualFreeEx(process_, remote_, 0, MEM_RELEASE);
    if (process_) CloseHandle(process_);
  }
  RemoteList(const RemoteList&) = delete;
  RemoteList& operator=(const RemoteList&) = delete;

  bool ready() const { return remote_ != nullptr; }
  HWND window() const { return list_; }

  int count() { return (int)send(list_, LVM_GETITEMCOUNT, 0, 0); }

  std::string text(int item, int subitem) {
    LVITEMA lv = {};
    lv.iSubItem = subitem;
    lv.pszText = remote_ + kTextAt;
    lv.cchTextMax = kSize - kTextAt;
    char empty = 0;
    if (!put(kTextAt, &empty, 1) || !put(0, &lv, sizeof lv)) return "?";
    send(list_, LVM_GETITEMTEXTA, item, (LPARAM)remote_);
    std::vector<char> text(kSize - kTextAt);
    if (!get(kTextAt, text.data(), text.size())) return "?";
    text.back() = 0;
    return text.data();
  }

  // The image beside the row's first column, -1 when the row cannot be read.
  int image(int item) {
    LVITEMA lv = {};
    lv.mask = LVIF_IMAGE;
    lv.iItem = item;
    if (!put(0, &lv, sizeof lv) || !send(list_, LVM_GETITEMA, 0, (LPARAM)remote_)) return -1;
    if (!get(0, &lv, sizeof lv)) return -1;
    return lv.iImage;
  }

  bool column(int index, std::string* header) {
    LVCOLUMNA column = {};
    column.mask = LVCF_TEXT;
    column.pszText = remote_ + kTextAt;
    column.cchTextMax = 256;
    if (!put(0, &column, sizeof column) || !send(list_, LVM_GETCOLUMNA, index, (LPARAM)remote_))
      return false;
    char text[256] = "";
    get(kTextAt, text, sizeof text);
    text[255] = 0;
    *header = text;
    return true;
  }

  // The row's rectangle in the list's client coordinates.
  RECT row_rect(int item) {
    RECT r = {};
    r.left = LVIR_BOUNDS;
    if (!put(0, &r, sizeof r) || !send(list_, LVM_GETITEMRECT, item, (LPARAM)remote_)) return {};
    get(0, &r, sizeof r);
    return r;
  }

  // The header item of a column, in the header's client coordinates, which share the list's x
  // while the list is not scrolled sideways.
  RECT column_rect(int index) {
    HWND header = (HWND)send(list_, LVM_GETHEADER, 0, 0);
    RECT r = {};
    if (!header || !put(0, &r, sizeof r) || !send(header, HDM_GETITEMRECT, index, (LPARAM)remote_))
      return {};
    get(0, &r, sizeof r);
    return r;
  }

  HWND header() { return (HWND)send(list_, LVM_GETHEADER, 0, 0); }
  int focused() { return (int)send(list_, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_FOCUSED); }
  void ensure_visible(int item) { send(list_, LVM_ENSUREVISIBLE, item, FALSE); }

 private:
  static constexpr size_t kSize = 4096;
  static constexpr size_t kTextAt = 512;

  static LRESULT send(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(window, message, wparam, lparam, SMTO_ABORTIFHUNG, 3000, &result))
      return 0;
    return (LRESULT)result;
  }
  bool put(size_t at, const void* data, size_t size) {
    SIZE_T done = 0;
    return remote_ && WriteProcessMemory(process_, remote_ + at, data, size, &done) && done == size;
  }
  bool get(size_t at, void* data, size_t size) {
    SIZE_T done = 0;
    return remote_ && ReadProcessMemory(process_, remote_ + at, data, size, &done) && done == size;
  }

  HWND list_;
  HANDLE process_ = nullptr;
  char* remote_ = nullptr;
};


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

class IfaceWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box_ = make_sandbox();
    rows_ = expected_rows();
  }

  void TearDown() override {
    list_.reset();
    if (quelto_.running()) quelto_.close(10000);
  }

  // The settings file the program writes with this fixture's values and this selection.
  std::string settings_with(const std::string& ip_iface) const {
    return settings_file(0, 100, 0, 0, login_uptime_, 1, 0x55FF55, 0x555555, 4309829, debug_,
                         ip_iface);
  }

  HWND start(const std::string& ip_iface = "", unsigned debug = 1) {
    debug_ = debug;
    EXPECT_TRUE(write_file(box_.ini, settings_with(ip_iface)));
    selected_ = selection_of(ip_iface, rows_.size());
    EXPECT_TRUE(quelto_.start(box_));
    bar_ = quelto_.wait_bar();
    EXPECT_NE(bar_, nullptr);
    return bar_;
  }

  std::vector<HWND> windows() { return process_windows(quelto_.pid(), "#32770", kTitle, false); }

  // Command 336 and the window it opens, once its list holds every row.
  HWND open_window() {
    list_.reset();
    dialog_ = nullptr;
    post_command(bar_, IDM_INTERFACES);
    dialog_ = wait_window(quelto_.pid(), "#32770", kTitle, 10000);
    if (!dialog_) return nullptr;
    HWND list = GetDlgItem(dialog_, IDC_IFACE_LIST);
    if (!list) return nullptr;
    list_.reset(new RemoteList(list));
    if (!list_->ready()) return nullptr;
    if (!wait_until([&] { return list_->count() == (int)rows_.size(); }, 10000)) return nullptr;
    return dialog_;
  }

  std::vector<int> images() {
    std::vector<int> out;
    for (size_t i = 0; i < rows_.size(); ++i) out.push_back(list_->image((int)i));
    return out;
  }

  std::vector<int> images_of(const std::vector<bool>& selected) {
    std::vector<int> out;
    for (bool s : selected) out.push_back(s ? kImageSelected : kImageUnselected);
    return out;
  }

  // The middle of a row in one column, on the screen; the row is scrolled into view first.
  POINT cell_point(int row, int column) {
    list_->ensure_visible(row);
    RECT r = list_->row_rect(row);
    RECT c = list_->column_rect(column);
    POINT p = {(c.left + c.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(list_->window(), &p);
    return p;
  }

  // A real click on a row, and the wait for its image to follow.
  void click_row(int row, int column) {
    POINT p = cell_point(row, column);
    click_at(p.x, p.y);
    selected_[row] = !selected_[row];
    int want = selected_[row] ? kImageSelected : kImageUnselected;
    EXPECT_TRUE(wait_until([&] { return list_->image(row) == want; }, 3000))
        << "row " << row << " column " << column << " at " << p.x << "," << p.y;
  }

  std::string file() {
    std::string bytes;
    read_shared(box_.ini, &bytes);
    return bytes;
  }

  // Under Wine a save cannot replace the settings file while another process holds it open, so
  // the tests never poll it while a save may run: the file is deleted, the action saves, and the
  // file is read once when it is there again (the program puts it in place whole, by a rename).
  std::string saved_by(const std::function<void()>& action) {
    DeleteFileA(box_.ini.c_str());
    action();
    if (!wait_until([&] { return file_exists(box_.ini); }, 3000)) return "(no file)";
    return file();
  }

  // A point of the dialog's caption away from its buttons: a click there only activates it.
  POINT caption_point() {
    RECT w = window_rect(dialog_);
    RECT c = client_rect_on_screen(dialog_);
    return {w.left + (w.right - w.left) / 3, (w.top + c.top) / 2};
  }

  void activate() {
    POINT p = caption_point();
    click_at(p.x, p.y);
    EXPECT_TRUE(wait_until([&] { return GetForegroundWindow() == dialog_; }, 2000));
  }

  // The screen point where the dialog itself reports its close box.
  bool close_box_point(POINT* point) {
    RECT w = window_rect(dialog_);
    RECT c = client_rect_on_screen(dialog_);
    int y = (w.top + c.top) / 2;
    for (int x = w.right - 1; x > w.right - 80; --x) {
      DWORD_PTR hit = 0;
      SendMessageTimeoutA(dialog_, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_ABORTIFHUNG, 2000, &hit);
      if (hit == HTCLOSE) {
        // Aim inside the box rather than at its edge.
        *point = {x - 5, y};
        return true;
      }
    }
    return false;
  }

  std::string field(int id) { return control_text(bar_, id); }

  bool wait_sample(int timeout_ms = 3000) { return e2e::wait_sample(bar_, timeout_ms); }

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

  Sandbox box_;
  Process quelto_;
  HWND bar_ = nullptr;
  HWND dialog_ = nullptr;
  std::unique_ptr<RemoteList> list_;
  std::vector<Address> rows_;
  std::vector<bool> selected_;
  unsigned debug_ = 1;
  unsigned login_uptime_ = 0;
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

// A whole file as the program writes it with this test's values: only the uptime choice and the
// selection move.
bool whole_file(const std::string& bytes, size_t rows) {
  static const std::regex shape(
      "x_pos=0\r\ny_pos=100\r\ntbar=0\r\nontop=0\r\nlogin_uptime=[01]\r\nuptime_seconds=1\r\n"
      "editfg=0x55FF55\r\neditbg=0x555555\r\nci_attr=4309829\r\ndebug=0\r\n"
      "(ip_iface=[0-9]+(,[0-9]+)*\r\nip_iface_id=[^\r\n]*\r\n)?");
  if (!std::regex_match(bytes, shape)) return false;
  std::string list = ini_value(bytes, "ip_iface");
  std::string identities = ini_value(bytes, "ip_iface_id");
  // A plain item and a keyed item for each number.
  if (!list.empty() &&
      2 * std::count(list.begin(), list.end(), ',') + 1 != std::count(identities.begin(), identities.end(), ','))
    return false;
  for (const char* p = list.c_str(); *p;) {
    if (strtoul(p, nullptr, 10) >= rows) return false;
    const char* comma = strchr(p, ',');
    if (!comma) break;
    p = comma + 1;
  }
  return true;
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

  // The stand-in's address-table calls: "<bytes of room> <rows there> <status>" each.
  std::vector<std::string> address_calls() {
    std::vector<std::string> calls;
    std::string log = read_file(script() + ".log");
    for (size_t at = log.find("addresses "); at != std::string::npos; at = log.find("addresses ", at + 1))
      calls.push_back(log.substr(at + 10, log.find('\n', at) - at - 10));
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
  // This process reads the machine's own table, so the identity is the stand-in's row's: its
  // description, without a GUID or alias.
  EXPECT_EQ(file(), settings_with("") + "ip_iface=" + std::to_string(kLateRow) + "\r\nip_iface_id=" +
                        "," + "{}//" + encoded_identity(rows_[kLateRow].description) + "\r\n");
}

// ---- In a network namespace of their own --------------------------------------------------

std::string environment(const char* name) {
  char value[256] = "";
  GetEnvironmentVariableA(name, value, sizeof value);
  return value;
}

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

class NetworksComeAndGo : public IfaceWindowTest {
 protected:
  void SetUp() override {
    if (environment("QUELTO_NETNS").empty() || environment("QUELTO_NETNS_PEER").empty())
      GTEST_SKIP() << "needs the network namespaces that scripts/netns-e2e.sh makes";
    peer_ = environment("QUELTO_NETNS_PEER");
    // What an earlier run may have left.
    remove(kLate);
    remove(kNeighbour);
    IfaceWindowTest::SetUp();
  }
  void TearDown() override {
    IfaceWindowTest::TearDown();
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
    if (cycle % 10 == 7) ASSERT_TRUE(close_window());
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
  if (!list_) ASSERT_TRUE(open_window_now());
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
