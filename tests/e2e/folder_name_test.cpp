// The settings file beside the exe in a folder whose name the ANSI code page cannot spell: a
// user name or a OneDrive folder in another script than the system's language for programs
// that are not Unicode. Wine's ANSI code page here is 1252 (under the UTF-8 locale that the test
// scripts set, which also maps such names to Unix file names). Every call on the file takes
// its full UTF-16 name: the read at start, the attribute read before a save, the replacement,
// and the write into a file that an editor holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "resource.h"

using namespace e2e;

namespace {

// The look-alike's own file, which no copy in "\u0141ukasz" may read or write.
const std::string kOtherIni = "x_pos=40\r\ny_pos=50\r\ntbar=0\r\nontop=1\r\n# the other one's\r\n"
                              "editfg=0x0000FF\r\n";

class FolderName : public ::testing::Test {
 protected:
  void SetUp() override { parent_ = make_sandbox(); }
  void TearDown() override {
    if (quelto_.running()) quelto_.close();
  }

  // Starts the copy in `dir`, waits for its bar and for the settings file it makes (the
  // defaults: nothing else was read), then shows the title bar, which the program saves.
  void start_and_change(const std::wstring& dir) {
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(start_in_wide_folder(quelto_, dir));
    HWND bar = quelto_.wait_bar();
    ASSERT_NE(bar, nullptr);
    std::wstring ini = dir + L"\\quelto.ini";
    std::string bytes;
    EXPECT_TRUE(wait_until([&] { return read_file_wide(ini, &bytes) && bytes == settings_file(); }))
        << bytes;
    post_command(bar, IDM_TOGGLE_TITLE);
    EXPECT_TRUE(wait_until([&] { return read_file_wide(ini, &bytes) && ini_value(bytes, "tbar") == "1"; }))
        << bytes;
    // Neither the wait for a held file nor a failed open.
    for (const std::string& line : quelto_.lines()) {
      EXPECT_EQ(line.find(" read: "), std::string::npos) << line;
      EXPECT_EQ(line.find(" open: "), std::string::npos) << line;
    }
  }

  Sandbox parent_;
  Process quelto_;
};

// Cyrillic and CJK characters have no form in code page 1252: the ANSI path holds "?" there.
TEST_F(FolderName, OutsideTheAnsiCodePageCreatesAndUpdatesItsOwnFile) {
  std::wstring dir = make_wide_folder(parent_, L"\u041f\u0440\u0438\u0432\u0435\u0442 \u4e2d\u6587");
  ASSERT_NO_FATAL_FAILURE(start_and_change(dir));
}

// "\u0141ukasz" has the best-fit look-alike "Lukasz" in code page 1252, where another copy keeps
// its own settings: they are never read, and never written.
TEST_F(FolderName, BestFitLookAlikeLeavesTheOtherFolderUntouched) {
  std::wstring other = make_wide_folder(parent_, L"Lukasz");
  ASSERT_FALSE(other.empty());
  ASSERT_TRUE(write_file_wide(other + L"\\quelto.ini", kOtherIni));
  std::wstring dir = make_wide_folder(parent_, L"\u0141ukasz");
  ASSERT_NO_FATAL_FAILURE(start_and_change(dir));
  EXPECT_EQ(quelto_.close(), 0);
  std::string bytes;
  ASSERT_TRUE(read_file_wide(other + L"\\quelto.ini", &bytes));
  EXPECT_EQ(bytes, kOtherIni);
}

// A read-only file beside the program: what the user froze, and the one thing a save must not
// replace. The attribute goes again at the end, so that the folder can be made afresh.
class FolderNameReadOnly : public FolderName {
 protected:
  void TearDown() override {
    FolderName::TearDown();
    for (const std::wstring& path : frozen_) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  bool freeze(const std::wstring& path, const std::string& bytes) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!write_file_wide(path, bytes) || !SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY))
      return false;
    frozen_.push_back(path);
    return true;
  }

  std::vector<std::wstring> frozen_;
};

// The attribute read before a save names the file it asks about in full: a read-only file of
// the look-alike folder is no reason to refuse the save of this one's.
TEST_F(FolderNameReadOnly, AReadOnlyLookAlikeDoesNotStopTheSavesOfItsOwnFile) {
  std::wstring other = make_wide_folder(parent_, L"Lukasz");
  ASSERT_FALSE(other.empty());
  ASSERT_TRUE(freeze(other + L"\\quelto.ini", kOtherIni));
  std::wstring dir = make_wide_folder(parent_, L"\u0141ukasz");
  ASSERT_NO_FATAL_FAILURE(start_and_change(dir));
  EXPECT_EQ(quelto_.close(), 0);
  std::string bytes;
  ASSERT_TRUE(read_file_wide(other + L"\\quelto.ini", &bytes));
  EXPECT_EQ(bytes, kOtherIni);
}

// Its own read-only file in a folder outside the code page: read, and left as it is by a change.
TEST_F(FolderNameReadOnly, ItsOwnReadOnlyFileOutsideTheAnsiCodePageIsLeftUnchanged) {
  std::wstring dir = make_wide_folder(parent_, L"\u041f\u0440\u0438\u0432\u0435\u0442");
  ASSERT_FALSE(dir.empty());
  std::wstring ini = dir + L"\\quelto.ini";
  const std::string frozen = "# frozen\r\n" + settings_file(150, 320);
  ASSERT_TRUE(freeze(ini, frozen));
  ASSERT_TRUE(start_in_wide_folder(quelto_, dir));
  HWND bar = quelto_.wait_bar();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(window_rect(bar).left, 150);
  EXPECT_EQ(window_rect(bar).top, 320);
  size_t from = quelto_.line_count();
  post_command(bar, IDM_TOGGLE_TITLE);
  EXPECT_TRUE(quelto_.wait_line(" open: ", 5000, from)) << "the save was not refused";
  std::string bytes;
  EXPECT_TRUE(read_file_wide(ini, &bytes));
  EXPECT_EQ(bytes, frozen);
  EXPECT_FALSE(file_exists_wide(ini + L"~")) << "a temporary file was left";
  DWORD attributes = GetFileAttributesW(ini.c_str());
  EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(quelto_.close(), 0);
}

struct HeldCase {
  const char* name;
  const wchar_t* leaf;
  const wchar_t* look_alike;  // the folder the ANSI form of `leaf` names, if any
};

class FolderNameHeld : public FolderName, public ::testing::WithParamInterface<HeldCase> {};

// An editor keeps the file open for reading and writing and lets others do both: the save
// cannot replace the file and writes into it, through the file's full name too.
TEST_P(FolderNameHeld, ASaveWhileAnEditorHoldsTheFileLandsInTheHeldFile) {
  std::wstring other;
  if (GetParam().look_alike) {
    other = make_wide_folder(parent_, GetParam().look_alike);
    ASSERT_FALSE(other.empty());
    ASSERT_TRUE(write_file_wide(other + L"\\quelto.ini", kOtherIni));
  }
  std::wstring dir = make_wide_folder(parent_, GetParam().leaf);
  ASSERT_FALSE(dir.empty());
  std::wstring ini = dir + L"\\quelto.ini";
  ASSERT_TRUE(start_in_wide_folder(quelto_, dir));
  HWND bar = quelto_.wait_bar();
  ASSERT_NE(bar, nullptr);
  std::string bytes;
  ASSERT_TRUE(wait_until([&] { return read_file_wide(ini, &bytes) && bytes == settings_file(); })) << bytes;

  HANDLE editor = CreateFileW(ini.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(editor, INVALID_HANDLE_VALUE);
  size_t from = quelto_.line_count();
  post_command(bar, IDM_RELOCATE);
  const std::string shown = settings_file(0, 100);
  EXPECT_TRUE(wait_until([&] { return bytes_through(editor) == shown; }, 3000)) << bytes_through(editor);
  EXPECT_EQ(quelto_.count_lines(" open: ", from), 0u);
  CloseHandle(editor);
  EXPECT_TRUE(read_file_wide(ini, &bytes));
  EXPECT_EQ(bytes, shown);
  // The save removes its temporary file just after the write in place.
  EXPECT_TRUE(wait_until([&] { return !file_exists_wide(ini + L"~"); })) << "a temporary file was left";
  EXPECT_EQ(quelto_.close(), 0);
  if (!other.empty()) {
    ASSERT_TRUE(read_file_wide(other + L"\\quelto.ini", &bytes));
    EXPECT_EQ(bytes, kOtherIni);
    EXPECT_FALSE(file_exists_wide(other + L"\\quelto.ini~"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FolderNameHeld,
    ::testing::Values(HeldCase{"best_fit_look_alike", L"\u0141ukasz", L"Lukasz"},
                      HeldCase{"outside_the_code_page",
                               L"\u041f\u0440\u0438\u0432\u0435\u0442 \u4e2d\u6587", nullptr}),
    [](const ::testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

}  // namespace
