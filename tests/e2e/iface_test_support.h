// What the Network Interfaces window's tests and the networks' tests share: the rows the
// address table predicts, the list view of the program read and clicked from here, and the
// fixture that starts the bar with a selection and drives its window.
#ifndef QUELTO_E2E_IFACE_TEST_SUPPORT_H
#define QUELTO_E2E_IFACE_TEST_SUPPORT_H

#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <stddef.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "resource.h"

namespace iface_tests {

using namespace e2e;

constexpr char kTitle[] = "Network Interfaces";
constexpr int kImageUnselected = 1;
constexpr int kImageSelected = 3;
// The longest `ip_iface` value the program writes, so that it reads back in one piece.
constexpr size_t kIpIfaceBound = 118;

std::string dotted(DWORD address);

// One row of the window as the address table and the interface rows predict it.
struct Address {
  DWORD address = 0;
  DWORD if_index = 0;
  std::string ip;
  std::string description;
};

// The rows in window order: the sorted address table, the entries whose interface row reads
// first in table order, then those whose row does not (those show their address, no description).
std::vector<Address> expected_rows();
int find_row(const std::vector<Address>& rows, DWORD address);
// The `ip_iface` value the program writes for this selection: the selected row numbers in order,
// joined by ",", stopping before the first number that would take it past the bound.
std::string ip_iface_of(const std::vector<bool>& selected);
std::vector<bool> selection_of(const std::string& ip_iface, size_t rows);
// Reads the settings file the way a careful reader does while another process replaces it.
bool read_shared(const std::string& path, std::string* bytes);
// A whole file as the program writes it with the fixture's values: only the uptime choice and
// the selection move.
bool whole_file(const std::string& bytes, size_t rows);
// A variable of this process's environment, "" when unset.
std::string environment(const char* name);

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

// Starts the bar with a selection, opens its Network Interfaces window and clicks its rows.
class IfaceWindowFixture : public ::testing::Test {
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

}  // namespace iface_tests

#endif
