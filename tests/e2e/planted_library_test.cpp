// Libraries planted beside the program: a file named like a library the program uses, left in
// its folder (Downloads, a USB stick), must never run inside it.
#include <gtest/gtest.h>

#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "resource.h"

using namespace e2e;

namespace {

// The libraries the program uses that are not among the system's known ones, so that Windows
// would look for them in the program's folder first.
const char* const kUsed[] = {"pdh", "iphlpapi", "comctl32"};
// And one that the system's own window library loads later on the program's behalf, when the
// first window is made; only the process's restricted library search keeps it from the program's
// folder.
const char kLoadedForUs[] = "uxtheme";

bool shows(HWND bar, int id, const char* pattern) {
  return std::regex_match(control_text(bar, id), std::regex(pattern));
}

class PlantedLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    // Wine would otherwise prefer its own iphlpapi and comctl32 to a file beside the program;
    // Windows does not.
    for (const char* name : kUsed)
      ASSERT_TRUE(run_prefers_native(name)) << "WINEDLLOVERRIDES of this run does not take a native "
                                            << name << " first";
    // For this one the order Windows uses is told to Wine for quelto.exe alone.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kOverrides, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key_, nullptr),
              ERROR_SUCCESS);
    const char order[] = "native,builtin";
    ASSERT_EQ(RegSetValueExA(key_, kLoadedForUs, 0, REG_SZ, (const BYTE*)order, sizeof order),
              ERROR_SUCCESS);
    box_ = make_sandbox();
    for (const std::string& name : planted()) {
      std::string file = name + ".dll";
      ASSERT_TRUE(CopyFileA(fixture_path("planted\\" + file).c_str(), (box_.dir + "\\" + file).c_str(),
                            FALSE))
          << file;
    }
    ASSERT_TRUE(write_file(box_.ini, settings_file(0, 300)));
  }
  void TearDown() override {
    for (HWND w : process_windows(quelto_.pid(), "#32770", "Color")) post_command(w, IDCANCEL);
    for (HWND w : process_windows(quelto_.pid(), "#32770", "Quelto Options")) post_command(w, IDCANCEL);
    if (quelto_.running()) quelto_.close();
    if (key_) {
      RegDeleteValueA(key_, kLoadedForUs);
      RegCloseKey(key_);
    }
  }
  static std::vector<std::string> planted() {
    std::vector<std::string> names(std::begin(kUsed), std::end(kUsed));
    names.push_back(kLoadedForUs);
    return names;
  }
  void expect_none_loaded() {
    for (const std::string& name : planted())
      EXPECT_FALSE(file_exists(box_.dir + "\\" + name + "_loaded.txt")) << name << ".dll was loaded";
  }

  static constexpr const char* kOverrides = "Software\\Wine\\AppDefaults\\quelto.exe\\DllOverrides";
  HKEY key_ = nullptr;
  Sandbox box_;
  Process quelto_;
};

TEST_F(PlantedLibraries, NoneIsLoadedAndTheBarShowsEveryField) {
  ASSERT_TRUE(quelto_.start(box_));
  HWND bar = quelto_.wait_bar();
  ASSERT_NE(bar, nullptr) << "the bar did not start";
  ASSERT_TRUE(wait_sample(bar));
  ASSERT_TRUE(wait_sample(bar));
  EXPECT_TRUE(shows(bar, IDC_BAR_FREE, "[0-9]+\\.[0-9]{2} GB|[0-9]+ MB")) << control_text(bar, IDC_BAR_FREE);
  EXPECT_TRUE(shows(bar, IDC_BAR_TOTAL, "[0-9]+\\.[0-9]{2} GB|[0-9]+ MB")) << control_text(bar, IDC_BAR_TOTAL);
  EXPECT_TRUE(shows(bar, IDC_BAR_UPTIME, "([0-9]+d )?([0-9]+h )?[0-9]+m [0-9]+s"))
      << control_text(bar, IDC_BAR_UPTIME);
  EXPECT_TRUE(shows(bar, IDC_BAR_RX, "[0-9]+(\\.[0-9])?")) << control_text(bar, IDC_BAR_RX);
  EXPECT_TRUE(shows(bar, IDC_BAR_TX, "[0-9]+(\\.[0-9])?")) << control_text(bar, IDC_BAR_TX);
  EXPECT_TRUE(shows(bar, IDC_BAR_CPU, "[0-9]+")) << control_text(bar, IDC_BAR_CPU);
  EXPECT_TRUE(shows(bar, IDC_BAR_CAPS, "[Cc]")) << control_text(bar, IDC_BAR_CAPS);
  EXPECT_TRUE(shows(bar, IDC_BAR_NUM, "[Nn]")) << control_text(bar, IDC_BAR_NUM);
  EXPECT_TRUE(shows(bar, IDC_BAR_SCROLL, "[Ss]")) << control_text(bar, IDC_BAR_SCROLL);
  expect_none_loaded();

  // The list view and its state images, and the colour chooser, which the system's own dialog
  // library shows with the common controls it loads itself.
  post_command(bar, IDM_INTERFACES);
  HWND ifaces = wait_window(quelto_.pid(), "#32770", "Network Interfaces");
  ASSERT_NE(ifaces, nullptr);
  EXPECT_EQ(class_name(GetDlgItem(ifaces, IDC_IFACE_LIST)), "SysListView32");
  PostMessageA(ifaces, WM_CLOSE, 0, 0);
  post_command(bar, IDM_OPTIONS);
  HWND options = wait_window(quelto_.pid(), "#32770", "Quelto Options");
  ASSERT_NE(options, nullptr);
  PostMessageA(GetDlgItem(options, IDC_OPT_FG_BROWSE), BM_CLICK, 0, 0);
  HWND chooser = wait_window(quelto_.pid(), "#32770", "Color");
  ASSERT_NE(chooser, nullptr);
  post_command(chooser, IDCANCEL);
  EXPECT_TRUE(wait_until([&] { return process_windows(quelto_.pid(), "#32770", "Color", false).empty(); }));
  post_command(options, IDCANCEL);
  EXPECT_TRUE(wait_sample(bar));
  expect_none_loaded();
  EXPECT_EQ(quelto_.close(), 0);
  expect_none_loaded();
}

}  // namespace
