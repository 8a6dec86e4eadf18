// The settings file as the running program reads, writes and replaces it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>

#include "harness.h"
#include "resource.h"

using namespace e2e;

namespace {

const char* const kSaveFailed = " open: ";

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override { box_ = make_sandbox(); }

  HWND start() {
    EXPECT_TRUE(quelto_.start(box_));
    HWND bar = quelto_.wait_bar();
    EXPECT_NE(bar, nullptr);
    return bar;
  }

  std::string ini() { return read_file(box_.ini); }
  std::string temp_path() { return box_.ini + "~"; }

  std::vector<std::string> lines_with(const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : quelto_.lines())
      if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
  }

  // Posts `count` commands, waits for that many more failed-save lines and a little beyond,
  // and says how many arrived.
  size_t failed_saves_after(HWND bar, int command, size_t count) {
    size_t before = quelto_.count_lines(kSaveFailed);
    for (size_t i = 0; i < count; ++i) post_command(bar, command);
    wait_until([&] { return quelto_.count_lines(kSaveFailed) >= before + count; });
    Sleep(300);
    return quelto_.count_lines(kSaveFailed) - before;
  }

  Sandbox box_;
  Process quelto_;
};

}  // namespace

TEST_F(SettingsFileTest, NoFileGivesTheDefaultsFileBesideTheExe) {
  ASSERT_FALSE(file_exists(box_.ini));
  start();
  EXPECT_EQ(ini(), settings_file());
  EXPECT_EQ(ini(), "x_pos=0\r\ny_pos=200\r\ntbar=0\r\nontop=0\r\nlogin_uptime=0\r\nuptime_seconds=1\r\n"
                   "editfg=0x55FF55\r\neditbg=0x555555\r\nci_attr=4309829\r\ndebug=0\r\n");
  EXPECT_FALSE(file_exists(temp_path()));
  EXPECT_TRUE(lines_with(kSaveFailed).empty());
  EXPECT_EQ(quelto_.close(), 0);
  EXPECT_EQ(ini(), settings_file());
}

TEST_F(SettingsFileTest, HandEditedFileIsReadAndRewrittenInTheWritersForm) {
  ASSERT_TRUE(write_file(box_.ini,
                         "# edited by hand\r\n"
                         "editfg=5635925\r\n"
                         "Ontop=1\r\n"
                         "ontop=2   # any non-zero value\n"
                         " tbar=1\r\n"
                         "\r\n"
                         "y_pos=0x140\n"
                         "colour=red # no such key\r\n"
                         "ci_attr=0x123456\r\n"
                         "uptime_seconds=0\r\n"
                         "editbg=0x0000FF\r\n"
                         "x_pos=150\r\n"
                         "editbg=0x000080\r\n"
                         "login_uptime=1"));
  HWND bar = start();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(ini(), settings_file(150, 320, 0, 1, 1, 0, 0x55FF55, 0x000080, 0x123456, 0));
  EXPECT_TRUE(GetWindowLongA(bar, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_EQ(lines_with("unknown: "),
            (std::vector<std::string>{"unknown: [Ontop=1]\n", "unknown: [ tbar=1]\n", "unknown: [colour=red ]\n"}));
}

TEST_F(SettingsFileTest, LargeFileWithNulBytesIsStreamed) {
  std::string bytes;
  const std::string comment = "#" + std::string(98, '-') + "\n";
  while (bytes.size() < 10 * 1024 * 1024) bytes += comment;
  bytes += std::string("editbg=0x000080\0ignored\r\n", 25);
  bytes += "x_pos=150\r\ny_pos=320\r\n";
  bytes += std::string(300, '#') + "\r\n";  // only its first piece is a comment
  ASSERT_TRUE(write_file(box_.ini, bytes));
  start();
  EXPECT_EQ(ini(), settings_file(150, 320, 0, 0, 0, 1, 0x55FF55, 0x000080));
  EXPECT_EQ(lines_with("unknown: ").size(), 0u);
}

TEST_F(SettingsFileTest, FolderInPlaceOfTheFile) {
  ASSERT_TRUE(CreateDirectoryA(box_.ini.c_str(), nullptr));
  HWND bar = start();
  ASSERT_NE(bar, nullptr);
  // Something is there that cannot be read: start-up says so and tries no save of its own.
  EXPECT_EQ(lines_with(box_.ini + " read: ").size(), 1u);
  EXPECT_TRUE(lines_with(kSaveFailed).empty());

  EXPECT_EQ(failed_saves_after(bar, IDM_RELOCATE, 3), 3u);
  std::vector<std::string> failed = lines_with(kSaveFailed);
  ASSERT_FALSE(failed.empty());
  const std::string head = box_.ini + kSaveFailed;
  EXPECT_EQ(failed[0].compare(0, head.size(), head), 0) << failed[0];
  EXPECT_GT(failed[0].size(), head.size() + 1) << "no error text: " << failed[0];
  EXPECT_EQ(failed[0].back(), '\n');
  EXPECT_TRUE(quelto_.running());
  EXPECT_EQ(window_rect(bar).left, 0);
  EXPECT_EQ(window_rect(bar).top, 100);
  EXPECT_FALSE(file_exists(temp_path()));
  DWORD attributes = GetFileAttributesA(box_.ini.c_str());
  EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(quelto_.close(), 0);
}

TEST_F(SettingsFileTest, ReadOnlyFileIsReadAndLeftAlone) {
  const std::string bytes = "# kept\r\n" + settings_file(150, 320, 0, 0, 0, 1, 0x55FF55, 0x000080);
  ASSERT_TRUE(write_file(box_.ini, bytes));
  ASSERT_TRUE(SetFileAttributesA(box_.ini.c_str(), FILE_ATTRIBUTE_READONLY));
  HWND bar = start();
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(lines_with(kSaveFailed).empty());
  EXPECT_EQ(failed_saves_after(bar, IDM_RELOCATE, 2), 2u);
  EXPECT_EQ(ini(), bytes);
  EXPECT_FALSE(file_exists(temp_path()));
  // The values read are in effect although they cannot be saved.
  EXPECT_TRUE(quelto_.running());
  EXPECT_EQ(quelto_.close(), 0);
  SetFileAttributesA(box_.ini.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(SettingsFileTest, KilledDuringManySavesLeavesAWholeFile) {
  // debug=1 traces each command, which tells when the saves have begun.
  ASSERT_TRUE(write_file(box_.ini, settings_file(300, 400, 0, 0, 0, 1, 0x55FF55, 0x555555, 4309829, 1)));
  const int delays_ms[] = {0, 30, 100};
  for (int delay : delays_ms) {
    Process quelto;
    ASSERT_TRUE(quelto.start(box_));
    HWND bar = quelto.wait_bar();
    ASSERT_NE(bar, nullptr);
    // Relocation and the title-bar toggle change different values, so the saves differ.
    for (int i = 0; i < 400; ++i) post_command(bar, i % 2 ? IDM_RELOCATE : IDM_TOGGLE_TITLE);
    ASSERT_TRUE(quelto.wait_line("WM_COMMAND: cmd"));
    Sleep(delay);
    quelto.terminate(1);
    EXPECT_LT(quelto.count_lines("WM_COMMAND: cmd"), 400u) << "the burst ended before the kill";
    quelto.wait_exit();
    std::string bytes = read_file(box_.ini);
    EXPECT_TRUE(in_writer_form(bytes)) << "after " << delay << " ms:\n" << bytes;
  }
  // A temporary file left by a kill does not stand in the way of the next start's saves.
  ASSERT_TRUE(write_file(temp_path(), "x_pos=9\r\n"));
  HWND bar = start();
  ASSERT_NE(bar, nullptr);
  post_command(bar, IDM_RELOCATE);
  EXPECT_TRUE(wait_until([&] {
    std::string bytes = ini();
    return ini_value(bytes, "x_pos") == "0" && ini_value(bytes, "y_pos") == "100";
  }));
  EXPECT_TRUE(in_writer_form(ini())) << ini();
  EXPECT_FALSE(file_exists(temp_path()));
  EXPECT_TRUE(lines_with(kSaveFailed).empty());
}

namespace {

// Another program reading the file at the moment of a save (with every sharing right, as
// polite readers open it) does not lose the save.
TEST_F(SettingsFileTest, ReaderHoldingTheFileForAMomentDoesNotLoseTheSave) {
  ASSERT_TRUE(write_file(box_.ini, settings_file(40, 300)));
  HWND bar = start();
  ASSERT_NE(bar, nullptr);
  HANDLE reader = CreateFileA(box_.ini.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  size_t from = quelto_.line_count();
  post_command(bar, IDM_RELOCATE);
  ASSERT_TRUE(wait_until([&] { return window_rect(bar).left == 0 && window_rect(bar).top == 100; }));
  Sleep(60);
  CloseHandle(reader);
  EXPECT_TRUE(wait_until([&] { return ini() == settings_file(0, 100); }, 3000)) << ini();
  EXPECT_EQ(quelto_.count_lines(kSaveFailed, from), 0u);
  EXPECT_FALSE(file_exists(temp_path()));
}

}  // namespace

namespace {

// The Unix name of a Windows path, for a link made from the Unix side.
std::string unix_name(const std::string& path) {
  typedef char*(CDECL * UnixFileName)(const wchar_t* path);
  UnixFileName to_unix =
      (UnixFileName)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
  wchar_t wide_path[MAX_PATH];
  if (!to_unix || !MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide_path, MAX_PATH)) return "";
  char* name = to_unix(wide_path);
  if (!name) return "";
  std::string text = name;
  HeapFree(GetProcessHeap(), 0, name);
  return text;
}

// Runs a command with /bin/sh on the Unix side and waits for its end: its exit status, or -1
// when it could not be started or did not end in time. A Unix program started from here cannot
// be waited for, so the command leaves its status in a file.
int run_unix(const std::string& command) {
  const std::string mark = scratch_unix_path("status");
  if (!start_unix_command(command + "; echo $? >'" + mark + "'")) return -1;
  const std::string mark_path = to_windows_path(mark);
  std::string status;
  if (!wait_until([&] { return read_file(mark_path, &status) && status.find('\n') != std::string::npos; },
                  20000))
    return -1;
  DeleteFileA(mark_path.c_str());
  return atoi(status.c_str());
}

// The long form of a path, which the file calls take beyond 259 characters.
std::wstring long_form(const std::string& path) {
  std::wstring text(path.size(), L'\0');
  text.resize(MultiByteToWideChar(CP_ACP, 0, path.data(), (int)path.size(), &text[0], (int)text.size()));
  return L"\\\\?\\" + text;
}

struct FileIdentity {
  DWORD volume = 0, high = 0, low = 0, links = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && high == other.high && low == other.low;
  }
};

// Which file a name leads to, through any link, and how many names that file has.
FileIdentity identity(const std::wstring& path) {
  FileIdentity id;
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return id;
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileInformationByHandle(file, &information)) {
    id.volume = information.dwVolumeSerialNumber;
    id.high = information.nFileIndexHigh;
    id.low = information.nFileIndexLow;
    id.links = information.nNumberOfLinks;
  }
  CloseHandle(file);
  return id;
}

enum class LinkKind { symbolic, hard };

struct LinkedFileCase {
  const char* name;
  LinkKind kind;
  bool relative;  // a symbolic link that names its target from its own folder
  // The length of the linked file's full path, made so by the name of a folder on the way; 0
  // for a short one.
  size_t path_length;
};

void PrintTo(const LinkedFileCase& c, std::ostream* out) { *out << c.name; }

class SettingsLinkedFile : public SettingsFileTest, public ::testing::WithParamInterface<LinkedFileCase> {};

// A quelto.ini that is a link to a file elsewhere, made the way a user makes it: the saves land
// in the linked file, and the link stays what it was.
TEST_P(SettingsLinkedFile, SaveLandsInTheLinkedFileAndTheLinkStays) {
  const LinkedFileCase& c = GetParam();
  const std::string box_unix = unix_name(box_.dir);
  ASSERT_FALSE(box_unix.empty());
  std::string folder = "synced";
  std::string target = box_.dir + "\\synced\\quelto.ini";
  if (c.path_length) {
    ASSERT_GT(c.path_length, target.size() + 1);
    const std::string padding(c.path_length - target.size() - 1, 'p');
    ASSERT_LT(padding.size(), 256u) << "a folder name too long for the file system";
    folder += "/" + padding;
    target = box_.dir + "\\synced\\" + padding + "\\quelto.ini";
    ASSERT_EQ(target.size(), c.path_length);
  }
  // A link left by an earlier run outlives the sandbox's clean-up under Wine: removed from the
  // Unix side.
  ASSERT_EQ(run_unix("rm -rf '" + box_unix + "/quelto.ini' '" + box_unix + "/synced' && mkdir -p '" + box_unix +
                     "/" + folder + "'"),
            0);
  const std::wstring target_long = long_form(target);
  const std::string before = settings_file(150, 320, 0, 0, 1, 0, 0x00FF00, 0x000080, 123456);
  ASSERT_TRUE(write_file_wide(target_long, before));
  if (c.kind == LinkKind::symbolic) {
    const std::string named = c.relative ? folder + "/quelto.ini" : box_unix + "/" + folder + "/quelto.ini";
    ASSERT_EQ(run_unix("ln -s '" + named + "' '" + box_unix + "/quelto.ini'"), 0);
    ASSERT_EQ(run_unix("test -L '" + box_unix + "/quelto.ini'"), 0);
  } else {
    ASSERT_TRUE(CreateHardLinkW(long_form(box_.ini).c_str(), target_long.c_str(), nullptr));
  }
  const FileIdentity linked = identity(target_long);
  ASSERT_EQ(identity(long_form(box_.ini)), linked);

  HWND bar = start();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(window_rect(bar).left, 150);
  EXPECT_EQ(window_rect(bar).top, 320);
  post_command(bar, IDM_TOGGLE_TITLE);
  // The toggle moves the bar before it saves: once the file has the title bar, the bar stands
  // where the file says.
  std::string bytes;
  EXPECT_TRUE(wait_until([&] { return read_file_wide(target_long, &bytes) && ini_value(bytes, "tbar") == "1"; }))
      << bytes;
  EXPECT_EQ((GetWindowLongA(bar, GWL_STYLE) & WS_CAPTION), (LONG)WS_CAPTION);
  const std::string after =
      settings_file(150, window_rect(bar).top, 1, 0, 1, 0, 0x00FF00, 0x000080, 123456);
  EXPECT_EQ(bytes, after);
  EXPECT_EQ(ini(), after);
  EXPECT_TRUE(lines_with(kSaveFailed).empty());
  EXPECT_EQ(quelto_.close(), 0);

  // Still two names of one file, the link still a link, and no temporary file left beside either.
  EXPECT_EQ(identity(long_form(box_.ini)), identity(target_long));
  if (c.kind == LinkKind::symbolic) {
    // Wine shows a link by no attribute; the Unix side knows it.
    EXPECT_EQ(run_unix("test -L '" + box_unix + "/quelto.ini'"), 0) << "no longer a link";
  } else {
    // Written in place: the very file the two names share.
    EXPECT_EQ(identity(target_long), linked);
    EXPECT_EQ(identity(target_long).links, 2u);
  }
  EXPECT_FALSE(file_exists(temp_path()));
  EXPECT_FALSE(file_exists_wide(target_long + L"~"));
  EXPECT_EQ(read_file_wide(target_long, &bytes) ? bytes : "", after);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsLinkedFile,
    ::testing::Values(LinkedFileCase{"symbolic_link", LinkKind::symbolic, false, 0},
                      LinkedFileCase{"relative_symbolic_link", LinkKind::symbolic, true, 0},
                      // The file the link names has the longest path that Wine gives as a final
                      // path: 259 characters, which its "\\?\" form takes beyond the 259 of the
                      // settings path's buffer (Windows gives longer ones too).
                      LinkedFileCase{"symbolic_link_to_a_long_path", LinkKind::symbolic, false, 259},
                      LinkedFileCase{"hard_link", LinkKind::hard, false, 0}),
    [](const ::testing::TestParamInfo<LinkedFileCase>& info) { return info.param.name; });

}  // namespace

namespace {

struct IpIfaceCase {
  const char* name;
  const char* value;  // of the ip_iface line in the file
  const char* kept;   // the selection the start-up save writes back ("": no line)
};

class SettingsIpIface : public SettingsFileTest, public ::testing::WithParamInterface<IpIfaceCase> {};

// Entry 0 is there on every machine (loopback at least); an item without digits names none.
TEST_P(SettingsIpIface, ItemsWithoutDigitsSelectNothing) {
  ASSERT_TRUE(write_file(box_.ini, settings_file(40, 300) + "ip_iface=" + GetParam().value + "\r\n"));
  ASSERT_NE(start(), nullptr);
  EXPECT_EQ(ini(), settings_file(40, 300, 0, 0, 0, 1, 0x55FF55, 0x555555, 4309829, 0, GetParam().kept));
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsIpIface,
                         ::testing::Values(IpIfaceCase{"empty", "", ""},
                                           IpIfaceCase{"only_a_comma", ",", ""},
                                           IpIfaceCase{"empty_item_first", ",0", "0"},
                                           IpIfaceCase{"zero", "0", "0"}),
                         [](const ::testing::TestParamInfo<IpIfaceCase>& info) { return info.param.name; });

}  // namespace

namespace {

// A settings file as a tool of Windows saves it: the mark comes right before the first key, and
// a comment and a key the program does not know have names that are not ASCII. The text is
// UTF-8 here.
const char kToolText[] =
    "x_pos=150\r\n"
    "# Gr\xC3\xB6\xC3\x9F" "e und Lage der Leiste\r\n"
    "y_pos=320\r\n"
    "Gr\xC3\xB6\xC3\x9F" "e=1\r\n"
    "tbar=1\r\n";
const char kUnknownKey[] = "Gr\xC3\xB6\xC3\x9F" "e=1";

std::wstring wide(const std::string& utf8) {
  std::wstring text(utf8.size(), L'\0');
  text.resize(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &text[0], (int)text.size()));
  return text;
}

std::string in_ansi_code_page(const std::wstring& text) {
  std::string bytes(text.size() * 4, '\0');
  bytes.resize(WideCharToMultiByte(CP_ACP, 0, text.data(), (int)text.size(), &bytes[0],
                                   (int)bytes.size(), nullptr, nullptr));
  return bytes;
}

// Notepad's "UTF-8 with BOM": the mark, then the text as it is.
std::string utf8_with_mark(const std::string& utf8) { return "\xEF\xBB\xBF" + utf8; }

// Windows PowerShell 5.1's Out-File and ">": UTF-16 LE after its mark.
std::string utf16le_with_mark(const std::string& utf8) {
  std::string bytes = "\xFF\xFE";
  for (wchar_t unit : wide(utf8)) {
    bytes += (char)(unit & 0xFF);
    bytes += (char)(unit >> 8);
  }
  return bytes;
}

// Notepad's "UTF-16 BE": the high byte of each unit first, after the mark FE FF.
std::string utf16be_with_mark(const std::string& utf8) {
  std::string bytes = "\xFE\xFF";
  for (wchar_t unit : wide(utf8)) {
    bytes += (char)(unit >> 8);
    bytes += (char)(unit & 0xFF);
  }
  return bytes;
}

struct EncodedFileCase {
  const char* name;
  std::string (*encode)(const std::string& utf8);
  // The unknown line as the program traces it: a UTF-8 file's bytes as they are, a UTF-16
  // file's in the ANSI code page.
  std::string (*traced)(const std::string& utf8);
};

class SettingsEncodedFile : public SettingsFileTest,
                            public ::testing::WithParamInterface<EncodedFileCase> {};

TEST_P(SettingsEncodedFile, IsReadThroughItsMarkAndSavedInTheWritersForm) {
  const EncodedFileCase& c = GetParam();
  ASSERT_TRUE(write_file(box_.ini, c.encode(kToolText)));
  HWND bar = start();
  ASSERT_NE(bar, nullptr);
  RECT r = window_rect(bar);
  EXPECT_EQ(r.left, 150);
  EXPECT_EQ(r.top, 320);
  EXPECT_EQ(GetWindowLongA(bar, GWL_STYLE) & WS_CAPTION, WS_CAPTION);
  // The start-up save, before the bar shows, wrote the usual form with the values read.
  EXPECT_EQ(ini(), settings_file(150, 320, 1));
  EXPECT_EQ(lines_with("unknown: "),
            std::vector<std::string>{"unknown: [" + c.traced(kUnknownKey) + "]\n"});
  EXPECT_EQ(quelto_.close(), 0);
  EXPECT_EQ(ini(), settings_file(150, 320, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsEncodedFile,
    ::testing::Values(EncodedFileCase{"utf8_with_mark", utf8_with_mark,
                                      [](const std::string& utf8) { return utf8; }},
                      EncodedFileCase{"utf16le_with_mark", utf16le_with_mark,
                                      [](const std::string& utf8) { return in_ansi_code_page(wide(utf8)); }},
                      EncodedFileCase{"utf16be_with_mark", utf16be_with_mark,
                                      [](const std::string& utf8) { return in_ansi_code_page(wide(utf8)); }}),
    [](const ::testing::TestParamInfo<EncodedFileCase>& info) { return info.param.name; });

}  // namespace
