// The settings file beside the exe in a folder whose name the ANSI code page cannot spell: a
// user name or a OneDrive folder in another script than the system's language for programs
// that are not Unicode. Wine's ANSI code page here is 1252 (under the UTF-8 locale that the test
// scripts set, which also maps such names to Unix file names).
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "resource.h"

using namespace e2e;

namespace {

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
  const std::string other_ini = "x_pos=40\r\ny_pos=50\r\ntbar=0\r\nontop=1\r\n# the other one's\r\n"
                                "editfg=0x0000FF\r\n";
  std::wstring other = make_wide_folder(parent_, L"Lukasz");
  ASSERT_FALSE(other.empty());
  ASSERT_TRUE(write_file_wide(other + L"\\quelto.ini", other_ini));
  std::wstring dir = make_wide_folder(parent_, L"\u0141ukasz");
  ASSERT_NO_FATAL_FAILURE(start_and_change(dir));
  EXPECT_EQ(quelto_.close(), 0);
  std::string bytes;
  ASSERT_TRUE(read_file_wide(other + L"\\quelto.ini", &bytes));
  EXPECT_EQ(bytes, other_ini);
}

}  // namespace
