// Driving the real quelto.exe from a test program running under Wine.
//
// Each test works in a sandbox folder of its own holding a copy of quelto.exe, so that the
// settings file (quelto.ini beside the exe) belongs to that test alone. Quelto normally runs
// under this program as its debugger, which captures every debugger-output line in order.
#ifndef QUELTO_E2E_HARNESS_H
#define QUELTO_E2E_HARNESS_H

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace e2e {

// Screen of the test display (Xvfb, Wine virtual desktop).
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

// Unix path to a Windows path on Wine's Z: drive; Windows paths pass unchanged.
std::string to_windows_path(const std::string& path);
// A Unix path for a scratch file of this test run, unique within it and apart from other runs
// (in the run's Wine prefix): "<prefix>/quelto-<kind>-<pid>-<serial>".
std::string scratch_unix_path(const char* kind);
// The built program, and a fixture program or DLL of the test suite by file name
// ("fake_desktop.exe", "pdh.dll").
std::string quelto_exe_path();
std::string fixture_path(const std::string& file_name);

struct Sandbox {
  std::string dir;  // Windows path, no trailing backslash
  std::string exe;  // dir\quelto.exe
  std::string ini;  // dir\quelto.ini
};
// A fresh, empty folder named after the running test (or `name`) with a copy of quelto.exe.
Sandbox make_sandbox(const std::string& name = "");

bool write_file(const std::string& path, const std::string& bytes);
// False when the file cannot be opened; bytes then empty.
bool read_file(const std::string& path, std::string* bytes);
std::string read_file(const std::string& path);
// The bytes of a file that the test holds open, read from the start through its own handle.
std::string bytes_through(HANDLE held);
bool file_exists(const std::string& path);
// The value of `key=` in settings-file bytes (last one wins), or "" when absent.
std::string ini_value(const std::string& bytes, const std::string& key);
// The file the program writes for these values (CR LF line ends): ten lines, and with a
// selection the `ip_iface` line and the `ip_iface_id` line that names its interfaces as the
// machine has them now.

std::string settings_file(int x_pos = 0, int y_pos = 200, unsigned tbar = 0, unsigned ontop = 0,
                          unsigned login_uptime = 0, unsigned uptime_seconds = 1,
                          unsigned editfg = 0x55FF55, unsigned editbg = 0x555555,
                          unsigned ci_attr = 4309829, unsigned debug = 0,
                          const std::string& ip_iface = "");

struct StartOptions {
  std::string args;                // appended to the command line after the exe
  std::vector<std::string> env;    // "NAME=value" entries added to (or replacing in) ours
  std::string stderr_path;         // when set, the process's stderr goes to this file
  bool debugger = true;            // capture debugger output (the process dies with us)
  std::string exe;                 // another program than the sandbox's quelto.exe
  // Another program checked as quelto.exe always is (see heap_checks_on): the harness's own
  // test of its checks.
  bool heap_checked = false;
};

// Whether quelto.exe runs under Wine's heap checks: unless QUELTO_HEAP_CHECKS is 0. Each start of
// a copy of the program (any name, any folder) then has kHeapDebug in its own environment block,
// so the test program and Wine's own processes stay quiet. Its Wine messages come into this
// program's stderr, which tests/e2e/with_stderr_log.sh copies into a file; that is read when the
// launch ends, and any heap report of its process fails the test that started it. While it runs
// under this program as its debugger, its heaps are also validated about every sample and before
// it is closed, which finds a write past a live block.
bool heap_checks_on();
// +pid: a child of the program inherits the value, and its lines are told apart by the pid.
constexpr const char* kHeapDebug = "WINEDEBUG=-all,err+heap,warn+heap,+pid";

// One running program. The destructor ends it if it still runs.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool start(const Sandbox& sandbox, const StartOptions& options = StartOptions());
  DWORD pid() const { return pid_; }
  HANDLE handle() const { return process_; }
  bool running();
  // Exit code, or -1 when it did not end within the time.
  long wait_exit(int timeout_ms = 10000);
  void terminate(UINT code = 1);

  // The bar: a visible dialog of this process holding control 1000. Null on time-out.
  HWND wait_bar(int timeout_ms = 10000);
  HWND bar() const { return bar_; }
  // Closes the bar (WM_CLOSE) and waits for the end; returns the exit code or -1.
  long close(int timeout_ms = 10000);

  // Debugger output so far, one entry per OutputDebugString call, in order.
  std::vector<std::string> lines();
  size_t line_count();
  void clear_lines();
  // Waits until a line containing `text` has arrived (looking from line `from` on).
  bool wait_line(const std::string& text, int timeout_ms = 5000, size_t from = 0);
  size_t count_lines(const std::string& text, size_t from = 0);

  // The faults seen so far: Wine's heap reports of this process (its stderr lines on the heap
  // channels; those of its children go to `others`) and the exceptions that no handler of the
  // program took (second chance), each as the line printed for it. Each fails the test when the
  // launch ends, unless forget_faults was called (the harness's test of itself).
  std::vector<std::string> heap_reports(std::vector<std::string>* others = nullptr);
  std::vector<std::string> crashes();
  void forget_faults();
  // Has the program validate all of its heaps now (a thread of its own running
  // RtlValidateProcessHeaps) and waits for that; false when it cannot be done.
  bool validate_heaps(int timeout_ms = 5000);

 private:
  static DWORD WINAPI debug_loop(void* self);
  void record_line(const std::string& line);
  void on_exception(const DEBUG_EVENT& event);
  std::string module_at(ULONG_PTR address);
  void place_validator();
  bool start_validation(HANDLE* thread);
  // Ends the launch: every fault not taken fails the test, and the launch is tallied.
  void finish();

  std::string command_line_;
  std::string directory_;
  std::vector<char> environment_;
  std::string stderr_path_;
  bool debugger_ = true;
  HANDLE ready_ = nullptr;
  HANDLE thread_ = nullptr;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  bool started_ = false;
  long exit_code_ = -1;
  HWND bar_ = nullptr;
  CRITICAL_SECTION lock_;
  bool lock_ready_ = false;
  std::vector<std::string> lines_;
  bool is_program_ = false;              // a copy of quelto.exe
  bool heap_checked_ = false;
  std::string test_name_;
  std::string image_name_;               // file name of the exe, for the lines printed
  size_t stderr_from_ = 0;               // the length of the stderr log at the start
  bool faults_forgotten_ = false;
  bool finished_ = false;
  bool initial_breakpoint_ = false;
  ULONG_PTR ntdll_base_ = 0;             // in the program
  void* validate_entry_ = nullptr;       // the validating thread procedure in the program
  void* validate_table_ = nullptr;       // its parameter there
  struct Module {
    ULONG_PTR base;
    std::string name;
  };
  std::vector<Module> modules_;          // touched by the debug thread alone
  std::vector<std::string> crashes_;     // under lock_
};

// Quelto started through a Unix shell with Wine's gdi trace channel on and its stderr in a log
// file: Wine traces every GDI handle allocation and release with the process's running count,
// and a Windows parent cannot redirect a process's Unix stderr itself. No debugger output.
class GdiTracedBar {
 public:
  GdiTracedBar() = default;
  ~GdiTracedBar();
  GdiTracedBar(const GdiTracedBar&) = delete;
  GdiTracedBar& operator=(const GdiTracedBar&) = delete;

  // Starts the sandbox's quelto.exe and waits for its bar. With `heap_checks` false it runs
  // without Wine's heap checks whatever the run says: a test that measures the program's memory
  // asks for that, since the checks hold freed blocks back and fill them, which grows the memory
  // it measures (the tally counts such a start as exempt).
  bool start(const Sandbox& sandbox, int timeout_ms = 20000, bool heap_checks = true);
  HWND bar() const { return bar_; }
  DWORD pid() const { return pid_; }
  // Closes the bar and waits for the end (terminates it after the time); the exit code or -1.
  long close(int timeout_ms = 10000);

  // The running counts traced for the program from byte `from` of the log on; `end` receives
  // where the complete lines read end.
  std::vector<int> counts_from(size_t from, size_t* end);
  // While the bar only refreshes, its paints allocate and free a few objects around a floor
  // that is the number the program holds: the lowest count of a stretch of idle traffic.
  int idle_count(size_t samples = 200);

 private:
  std::string test_name_;
  bool heap_checked_ = false;
  bool exempt_ = false;
  std::string log_unix_;
  HWND bar_ = nullptr;
  DWORD pid_ = 0;
};

// Waits until `condition` holds, polling every `step_ms`. Returns its last value.
bool wait_until(const std::function<bool()>& condition, int timeout_ms = 5000, int step_ms = 20);

// Top-level windows of a process, optionally only those of a class and / or with a title.
std::vector<HWND> process_windows(DWORD pid, const char* class_name = nullptr,
                                  const char* title = nullptr, bool visible_only = true);
HWND wait_window(DWORD pid, const char* class_name, const char* title = nullptr,
                 int timeout_ms = 5000);
// Waits for the bar's next sample: a sample rewrites the uptime text (with seconds shown, it
// changes) and the rates.
bool wait_sample(HWND bar, int timeout_ms = 3000);
// Opens a dialog of the bar by posting `command`, ends it by posting `button` to it, and waits
// until none with `title` is visible. False when it did not appear or did not go.
bool open_and_end_dialog(HWND bar, DWORD pid, int command, const char* title, int button);
std::string window_text(HWND window);
std::string control_text(HWND dialog, int id);
std::string class_name(HWND window);
RECT window_rect(HWND window);
// Client rectangle in screen coordinates.
RECT client_rect_on_screen(HWND window);
// The screen pixel as COLORREF (0x00BBGGRR).
COLORREF screen_pixel(int x, int y);
// A screen area read in one go, as COLORREF values row by row (empty for an empty rectangle).
struct Capture {
  int width = 0, height = 0;
  std::vector<COLORREF> pixels;
  COLORREF at(int x, int y) const { return pixels[y * width + x]; }
  size_t count(COLORREF color) const {
    size_t n = 0;
    for (COLORREF p : pixels) n += p == color;
    return n;
  }
  bool contains(COLORREF color) const { return count(color) > 0; }
};
Capture capture(const RECT& r);

// Posts WM_COMMAND with the id in the low word and `code` in the high word.
void post_command(HWND window, int id, int code = 0);

// The number by which the program names the entry of an IPv4 address (network byte order): its
// row among the rows of the sorted address table whose interface reads, -1 when there is none.
// `if_index` receives the entry's interface index.
int interface_number(DWORD address, DWORD* if_index = nullptr);

// The rows of the sorted IPv4 address table as this process sees it; none when it cannot be had.
struct AddressTableRow {
  DWORD address;  // network byte order
  DWORD if_index;
};
std::vector<AddressTableRow> address_table_rows();
// An interface's GUID as the program writes it ("{...}", upper case), or "" for the null GUID;
// and its keyed item of the `ip_iface_id` line: "{GUID}/alias/description".
// "{}" when the interface's row cannot be read.
std::string guid_text(const GUID& guid);
std::string keyed_identity(DWORD if_index);
// A text as a field of an `ip_iface_id` item: "%XX" for "%", ",", "#", "/", "{", "}", control characters
// and bytes from 0x7F up.
std::string encoded_identity(const std::string& identity);
// The `ip_iface_id` value the program writes beside this `ip_iface` value, from the identities of
// the entries its numbers name now (an empty item for a number that names none).
std::string ip_iface_id_of(const std::string& ip_iface);

// One counter of a Linux interface of this network namespace as the kernel keeps it, in 64 bits
// ("rx_bytes", "tx_bytes"); false when the interface is not there.
bool kernel_counter(const std::string& device, const char* counter, unsigned long long* value);

// Starts a command line with /bin/sh on the Unix side and returns at once; false when it cannot
// be started.
bool start_unix_command(const std::string& command);

// Runs /usr/bin/xdotool with these arguments on the test display and waits for it to end.
void xdotool(const std::string& args);
// Moves the real pointer and clicks (button 1 left, 3 right).
void click_at(int x, int y, int button = 1);
void move_to(int x, int y);

// A fixture DLL put over the file of its name in the prefix's system directory, the one place
// the program loads its libraries from; the run's WINEDLLOVERRIDES must name the library "n"
// first (scripts/wine-env.sh does). The destructor puts the original file back.
class SystemLibraryStandIn {
 public:
  SystemLibraryStandIn() = default;
  ~SystemLibraryStandIn();
  SystemLibraryStandIn(const SystemLibraryStandIn&) = delete;
  SystemLibraryStandIn& operator=(const SystemLibraryStandIn&) = delete;
  // `fixture` as for fixture_path ("pdh.dll", "pdh_localized\\pdh.dll"), `name` the system's
  // file name ("pdh.dll"). False, and nothing changed, when it cannot be done.
  bool install(const std::string& fixture, const std::string& name);
  // False when the original could not be put back.
  bool restore();

 private:
  std::string path_;
  std::string original_;
  bool replaced_ = false;
};

// Waits until the run's fresh Wine prefix has settled, before a test puts a stand-in library
// into its system directory: a Wine service that starts later loads the system directory's
// library and keeps it mapped, and the original could then not be put back. The scripts watch
// the prefix from its start and name the file they make once it is settled in
// QUELTO_PREFIX_SETTLED; without that name (the test program run by hand) nothing is waited for.
void wait_for_settled_prefix();

// Whether WINEDLLOVERRIDES of this run has Wine try a native file of `library` ("secur32")
// first: an entry "a,b,...=n" or "=n,b" naming it.
bool run_prefers_native(const std::string& library);

// Files named in UTF-16, for folder names that the ANSI code page cannot spell.
bool write_file_wide(const std::wstring& path, const std::string& bytes);
bool read_file_wide(const std::wstring& path, std::string* bytes);
bool file_exists_wide(const std::wstring& path);
// A fresh folder `leaf` (any characters) in the sandbox folder `parent`, holding a copy of
// quelto.exe; returns its path, or "" when it cannot be made.
std::wstring make_wide_folder(const Sandbox& parent, const std::wstring& leaf);
// Starts the quelto.exe in `dir` with `dir` as its current folder. The ANSI command line
// cannot name such a folder, so the exe is named relative to this process's current folder,
// which is `dir` for the moment of the start.
bool start_in_wide_folder(Process& process, const std::wstring& dir,
                          const StartOptions& options = StartOptions());

// The highest number by which the program names an entry now (see interface_number), -1 when
// there is none.
int highest_interface_number();

// A leak grows with the cycles of a dialog; an object that Wine or Windows makes once, on first
// use, does not, though a loaded machine may bring that first use many cycles late (a dialog
// closed before it was ever painted). So the count is read after a warm-up of `stretch` cycles
// and after each of two more stretches as long: a leak grows in both stretches, such a one-off
// in one at most.
struct GdiStretches {
  int counts[3] = {0, 0, 0};  // after 1, 2 and 3 stretches
  bool leaks() const { return counts[1] > counts[0] && counts[2] > counts[1]; }
};
// Runs `cycle` three stretches long on `bar`, reading its idle GDI count after each; false
// (with a test failure) when a cycle fails or the trace gives no count.
bool gdi_stretches(GdiTracedBar& bar, int stretch, const std::function<bool()>& cycle,
                   GdiStretches* out);

// Whether the notification area holds the icon of this window and id: a change of nothing,
// which the notification area accepts only for an icon it has.
bool tray_icon_present(HWND owner, UINT id = 300);

// Whether settings-file bytes are exactly what the program writes for the values they hold:
// a whole file, never a half-written one.
bool in_writer_form(const std::string& bytes);

}  // namespace e2e

#endif
