// Quelto at 144 dpi (150 %), as a new user on today's laptops meets it: the bar where its
// settings put it, the sizes of its own grown by half, and the tray icon drawn at its size.
// Wine treats every program as DPI-aware, so the stored corner's pixels and the screen's agree
// here, and the corner is not converted; the scaled cases of the conversion are unit rows.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "../fixtures/refusing_tray/refusing_tray.h"
#include "harness.h"
#include "resource.h"
#include "shell_stand_ins.h"

#include <commctrl.h>
#include <shellapi.h>

using namespace e2e;

namespace {

constexpr DWORD kDpi = 144;
// The bar's width at 96 dpi; at 144 it is about half as wide again.
constexpr int kBarWidthAt96 = 1016;

LRESULT send_to(HWND window, UINT message, WPARAM wparam = 0, LPARAM lparam = 0) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(window, message, wparam, lparam, SMTO_ABORTIFHUNG, 5000, &result))
    return 0;
  return (LRESULT)result;
}

// The visible tooltip of the program, or null.
HWND visible_tooltip(DWORD pid) {
  std::vector<HWND> tips = process_windows(pid, "tooltips_class32");
  return tips.empty() ? nullptr : tips.front();
}

// The tooltip control that a dialog of the program owns, shown or not.
HWND tooltip_of(DWORD pid, HWND dialog) {
  for (HWND tip : process_windows(pid, "tooltips_class32", nullptr, false))
    if (GetWindow(tip, GW_OWNER) == dialog) return tip;
  return nullptr;
}

// The width in pixels of `text` in another process's list view, as it would draw it.
int remote_string_width(HWND list, const char* text) {
  DWORD pid = 0;
  GetWindowThreadProcessId(list, &pid);
  HANDLE process =
      OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  if (!process) return -1;
  int width = -1;
  const size_t length = strlen(text) + 1;
  void* remote = VirtualAllocEx(process, nullptr, length, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  SIZE_T done = 0;
  if (remote && WriteProcessMemory(process, remote, text, length, &done) && done == length)
    width = (int)send_to(list, LVM_GETSTRINGWIDTHA, 0, (LPARAM)remote);
  if (remote) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  CloseHandle(process);
  return width;
}

// The hash of an icon's colour bits, as the stand-in notification area takes it.
LONG colour_hash(HICON icon) {
  ICONINFO info = {};
  if (!icon || !GetIconInfo(icon, &info)) return 0;
  BITMAP bitmap = {};
  LONG hash = 0;
  if (info.hbmColor && GetObjectA(info.hbmColor, sizeof bitmap, &bitmap)) {
    DWORD length = (bitmap.bmPlanes * bitmap.bmWidth * bitmap.bmHeight * bitmap.bmBitsPixel + 15) /
                   16 * 2;
    std::vector<BYTE> bits(length);
    if (GetBitmapBits(info.hbmColor, (LONG)length, bits.data()) == (LONG)length)
      hash = refusing_tray_hash(bits.data(), length);
  }
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return hash;
}

#pragma pack(push, 2)
struct GroupIconEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bit_count;
  DWORD length;
  WORD id;
};
#pragma pack(pop)

// The hash of the image of `image_size` pixels that the exe's icon 300 carries, made into an
// icon of `icon_size` pixels (stretched where the two differ); 0 when it has no such image.
LONG hash_of_icon_image(HMODULE exe, int image_size, int icon_size) {
  HRSRC group_resource = FindResourceA(exe, MAKEINTRESOURCEA(IDI_QUELTO), (LPCSTR)RT_GROUP_ICON);
  const BYTE* group = group_resource
                          ? static_cast<const BYTE*>(LockResource(LoadResource(exe, group_resource)))
                          : nullptr;
  if (!group) return 0;
  WORD count = *reinterpret_cast<const WORD*>(group + 4);
  const GroupIconEntry* entries = reinterpret_cast<const GroupIconEntry*>(group + 6);
  for (WORD i = 0; i < count; ++i) {
    if (entries[i].width != image_size) continue;
    HRSRC image = FindResourceA(exe, MAKEINTRESOURCEA(entries[i].id), (LPCSTR)RT_ICON);
    if (!image) return 0;
    BYTE* bits = static_cast<BYTE*>(LockResource(LoadResource(exe, image)));
    HICON icon = CreateIconFromResourceEx(bits, SizeofResource(exe, image), TRUE, 0x00030000,
                                          icon_size, icon_size, 0);
    LONG hash = colour_hash(icon);
    if (icon) DestroyIcon(icon);
    return hash;
  }
  return 0;
}

class DpiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dpi_.set(kDpi)) << "LogPixels cannot be set";
    ASSERT_EQ(metric_of_a_new_process(box_, SM_CXSMICON), 24)
        << "a program started now does not see 144 dpi";
  }

  HWND start(const std::string& ini_bytes) {
    EXPECT_TRUE(write_file(box_.ini, ini_bytes));
    EXPECT_TRUE(quelto_.start(box_));
    HWND bar = quelto_.wait_bar();
    EXPECT_NE(bar, nullptr);
    return bar;
  }

  std::string ini() { return read_file(box_.ini); }

  Sandbox box_ = make_sandbox();
  SystemDpi dpi_{box_};
  Process quelto_;
};

// A file from a run at any DPI, or an older copy: the corner is where it says, also through
// the title-bar state's restoring, and a run that changes nothing writes nothing new.
TEST_F(DpiTest, TheBarStandsAtItsStoredCornerAndTheFileStaysAsItWas) {
  for (unsigned tbar : {0u, 1u}) {
    SCOPED_TRACE(tbar ? "captioned" : "captionless");
    const std::string bytes = settings_file(300, 300, tbar);
    ASSERT_TRUE(write_file(box_.ini, bytes));
    Process quelto;
    ASSERT_TRUE(quelto.start(box_));
    HWND bar = quelto.wait_bar();
    ASSERT_NE(bar, nullptr);
    RECT r = window_rect(bar);
    EXPECT_EQ(r.left, 300);
    EXPECT_EQ(r.top, 300);
    printf("the bar is %ld pixels wide at %lu dpi\n", r.right - r.left, (unsigned long)kDpi);
    EXPECT_GT(r.right - r.left, kBarWidthAt96 * 5 / 4) << "the bar is not drawn at 144 dpi";
    ASSERT_TRUE(wait_sample(bar));
    ASSERT_TRUE(wait_sample(bar));
    EXPECT_EQ(ini(), bytes) << "the start changed the file";
    post_command(bar, IDM_EXIT);
    EXPECT_EQ(quelto.wait_exit(10000), 0);
    EXPECT_EQ(ini(), bytes) << "the exit changed the file";
  }
}

TEST_F(DpiTest, RelocatePutsTheBarAtTheLeftEdgeAndSavesThatCorner) {
  HWND bar = start(settings_file(300, 300, 0));
  ASSERT_NE(bar, nullptr);
  post_command(bar, IDM_RELOCATE);
  EXPECT_TRUE(wait_until([&] {
    RECT r = window_rect(bar);
    return r.left == 0 && r.top == 100;
  }));
  EXPECT_TRUE(wait_until([&] {
    std::string bytes = ini();
    return ini_value(bytes, "x_pos") == "0" && ini_value(bytes, "y_pos") == "100";
  })) << ini();
}

// The tips wrap at 150 pixels at 96 dpi, so at 225 here: a long tip shows in a window no wider
// than that, on as many lines as its text in the larger font needs.
TEST_F(DpiTest, TheTooltipsOfTheBarAndOfOptionsWrapAt225Pixels) {
  HWND bar = start(settings_file(300, 300, 0));
  ASSERT_NE(bar, nullptr);
  const DWORD pid = quelto_.pid();

  struct Hover {
    HWND dialog;
    int control;
    const char* tip;
  };
  auto check = [&](const Hover& hover) {
    SCOPED_TRACE(hover.tip);
    HWND tooltip = tooltip_of(pid, hover.dialog);
    ASSERT_NE(tooltip, nullptr) << "the dialog has no tooltip control";
    EXPECT_EQ(send_to(tooltip, TTM_GETMAXTIPWIDTH), 225);
    RECT control = window_rect(GetDlgItem(hover.dialog, hover.control));
    move_to((control.left + control.right) / 2, (control.top + control.bottom) / 2);
    HWND shown = nullptr;
    ASSERT_TRUE(wait_until([&] {
      shown = visible_tooltip(pid);
      return shown && window_text(shown) == hover.tip;
    }, 5000)) << "no tip shown";
    RECT r = window_rect(shown);
    printf("\"%s\": %ldx%ld\n", hover.tip, r.right - r.left, r.bottom - r.top);
    EXPECT_LE(r.right - r.left, 225);
    move_to(5, 5);
    EXPECT_TRUE(wait_until([&] { return visible_tooltip(pid) == nullptr; }, 3000));
  };

  check({bar, 1010, "Show Network Transmit rate (KBytes/second)"});

  post_command(bar, IDM_OPTIONS);
  HWND options = wait_window(pid, "#32770", "Quelto Options", 10000);
  ASSERT_NE(options, nullptr);
  check({options, 2003, "View color selector for foreground color"});
  PostMessageA(options, WM_CLOSE, 0, 0);
  EXPECT_TRUE(wait_until([&] { return process_windows(pid, "#32770", "Quelto Options").empty(); }));
}

TEST_F(DpiTest, TheInterfaceColumnsAre60And150AndTheAddressHeadingIsWhole) {
  HWND bar = start(settings_file(300, 300, 0));
  ASSERT_NE(bar, nullptr);
  post_command(bar, IDM_INTERFACES);
  HWND window = wait_window(quelto_.pid(), "#32770", "Network Interfaces", 10000);
  ASSERT_NE(window, nullptr);
  HWND list = GetDlgItem(window, IDC_IFACE_LIST);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(send_to(list, LVM_GETCOLUMNWIDTH, 0), 60);
  EXPECT_EQ(send_to(list, LVM_GETCOLUMNWIDTH, 1), 150);
  RECT client;
  ASSERT_TRUE(GetClientRect(window, &client));
  EXPECT_EQ(send_to(list, LVM_GETCOLUMNWIDTH, 2), client.right - 8 - 60 - 150);

  // The header leaves three edges' width on each side of its text (Wine's and the common
  // controls' margin); the heading is cut with an ellipsis when its text and margins do not fit.
  const int margins = 2 * 3 * GetSystemMetrics(SM_CXEDGE);
  const int text = remote_string_width(list, "IP Address");
  ASSERT_GT(text, 0);
  printf("\"IP Address\" is %d pixels wide, margins %d\n", text, margins);
  EXPECT_LE(text + margins, 150) << "the heading is cut";
  EXPECT_GT(text + margins, 100) << "the heading would fit the column of 96 dpi too";
  PostMessageA(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(wait_until([&] { return !IsWindow(window); }));
}

// The notification area draws the icon at the small-icon size, 24 pixels here: the bar hands it
// the icon's own 24-pixel image, not one stretched from another size.
TEST_F(DpiTest, TheTrayIconIsTheIconsOwn24PixelImage) {
  HMODULE exe = LoadLibraryExA(box_.exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(exe, nullptr);
  const LONG own = hash_of_icon_image(exe, 24, 24);
  const LONG stretched = hash_of_icon_image(exe, 32, 24);
  FreeLibrary(exe);
  ASSERT_NE(own, 0) << "icon 300 has no 24-pixel image";
  ASSERT_NE(stretched, 0);
  ASSERT_NE(own, stretched);

  RefusingTray recorder;
  ASSERT_TRUE(recorder.start(box_, refusing_tray_record_mode))
      << "the stand-in is not the first notification area found";
  HWND bar = start(settings_file(300, 300, 0));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(recorder.owner(NIM_ADD), bar);
  SIZE seen = recorder.icon_size(NIM_ADD);
  EXPECT_EQ(seen.cx, 24);
  EXPECT_EQ(seen.cy, 24);
  EXPECT_EQ(recorder.icon_hash(NIM_ADD), own) << "not the icon's own 24-pixel image";
  EXPECT_TRUE(tray_icon_present(bar));
}

}  // namespace
