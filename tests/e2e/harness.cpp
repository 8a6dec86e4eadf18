// The second-generation interface rows need the socket address types before windows.h.
#include <winsock2.h>
#include <ws2ipdef.h>

#include "harness.h"

#include <iphlpapi.h>
#include <netioapi.h>
#include <shellapi.h>

#include "resource.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace e2e {

// Wine maps drive Z: to the Unix root by default, so "/tmp/a" becomes "Z:\tmp\a". A path without a
// leading slash, the empty one included, comes back unchanged.
std::string to_windows_path(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  std::string out = "Z:" + path;
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

std::string quelto_exe_path() { return to_windows_path(QUELTO_EXE_UNIX); }

std::string fixture_path(const std::string& file_name) {
  return to_windows_path(std::string(QUELTO_FIXTURE_DIR_UNIX) + "/" + file_name);
}

// Works depth first, because RemoveDirectoryA takes only an empty folder. Attributes are reset
// before each delete, since a read-only file would refuse it. For a missing folder the search
// fails and the two last calls have no effect.
static void remove_tree(const std::string& dir) {
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;
      // Following "." or ".." would recurse without end or climb out of the folder. In a do-while
      // loop, continue still evaluates the condition, so the search moves on.
      if (name == "." || name == "..") continue;
      std::string path = dir + "\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        remove_tree(path);
      } else {
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(find, &found));
    FindClose(find);
  }
  SetFileAttributesA(dir.c_str(), FILE_ATTRIBUTE_NORMAL);
  RemoveDirectoryA(dir.c_str());
}

// Without a name the folder is called after the running test, as in "FolderName.SomeTest", or
// "sandbox" outside a test. An existing folder of that name is wiped first, so two sandboxes in
// one test need names of their own.
Sandbox make_sandbox(const std::string& name) {
  std::string leaf = name;
  if (leaf.empty()) {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    leaf = info ? std::string(info->test_suite_name()) + "." + info->name() : "sandbox";
  }
  // Parameterized tests have slashes in their names: "Keys/LockLetterClick" becomes
  // "Keys_LockLetterClick" and stays one folder level.
  for (char& c : leaf)
    if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?') c = '_';
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  std::string base = std::string(temp) + "quelto-e2e";
  CreateDirectoryA(base.c_str(), nullptr);
  Sandbox box;
  box.dir = base + "\\" + leaf;
  remove_tree(box.dir);
  CreateDirectoryA(box.dir.c_str(), nullptr);
  box.exe = box.dir + "\\quelto.exe";
  box.ini = box.dir + "\\quelto.ini";
  // A failed copy marks the test as failed but does not stop it; the caller still gets the box,
  // and the start that follows will fail.
  if (!CopyFileA(quelto_exe_path().c_str(), box.exe.c_str(), FALSE))
    ADD_FAILURE() << "cannot copy " << quelto_exe_path() << " to " << box.exe;
  return box;
}

// Binary mode keeps "\r\n" exactly as given. The result of fclose counts too, as buffered bytes
// may reach the disk only there, and it is evaluated first so that the file is closed even after a
// short write.
bool write_file(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

// The rest of an open file into `bytes`; closes it. False when `f` is null.
static bool read_and_close(FILE* f, std::string* bytes) {
  // Cleared before the null check, so a failed open does not leave the bytes of an earlier read
  // for the caller to compare.
  bytes->clear();
  if (!f) return false;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes->append(chunk, n);
  fclose(f);
  return true;
}

bool read_file(const std::string& path, std::string* bytes) {
  return read_and_close(fopen(path.c_str(), "rb"), bytes);
}

// A file that cannot be opened gives the same empty string as an empty file; use the two-argument
// form where the difference matters.
std::string read_file(const std::string& path) {
  std::string bytes;
  read_file(path, &bytes);
  return bytes;
}

// Reads through a handle that is already open, which shows the content of that very file even if
// another one has taken over its name. The handle's file pointer is moved to the start and ends up
// behind the last byte.
std::string bytes_through(HANDLE held) {
  std::string bytes;
  SetFilePointer(held, 0, nullptr, FILE_BEGIN);
  char chunk[1024];
  DWORD got = 0;
  while (ReadFile(held, chunk, sizeof chunk, &got, nullptr) && got) bytes.append(chunk, got);
  return bytes;
}

bool file_exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The last matching line wins: "tbar=0" followed by "tbar=1" gives "1". The key must start the
// line and be followed directly by "=", so "# tbar=1" does not match. A missing key and an empty
// value both give an empty string.
std::string ini_value(const std::string& bytes, const std::string& key) {
  std::string value;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(pos, end - pos);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.compare(0, key.size() + 1, key + "=") == 0) value = line.substr(key.size() + 1);
    pos = end + 1;
  }
  return value;
}

std::string settings_file(int x_pos, int y_pos, unsigned tbar, unsigned ontop, unsigned login_uptime,
                          unsigned uptime_seconds, unsigned editfg, unsigned editbg, unsigned ci_attr,
                          unsigned debug, const std::string& ip_iface) {
  char text[512];
  snprintf(text, sizeof text,
           "x_pos=%u\r\ny_pos=%u\r\ntbar=%u\r\nontop=%u\r\nlogin_uptime=%u\r\nuptime_seconds=%u\r\n"
           "editfg=0x%06X\r\neditbg=0x%06X\r\nci_attr=%u\r\ndebug=%u\r\n",
           (unsigned)x_pos, (unsigned)y_pos, tbar, ontop, login_uptime, uptime_seconds, editfg, editbg,
           ci_attr, debug);
  std::string out = text;
  if (!ip_iface.empty()) {
    out += "ip_iface=" + ip_iface + "\r\n";
    out += "ip_iface_id=" + ip_iface_id_of(ip_iface) + "\r\n";
  }
  return out;
}

std::vector<AddressTableRow> address_table_rows() {
  ULONG length = 0;
  if (GetIpAddrTable(nullptr, &length, TRUE) != ERROR_INSUFFICIENT_BUFFER) return {};
  std::vector<char> buffer(length);
  MIB_IPADDRTABLE* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
  if (GetIpAddrTable(table, &length, TRUE) != NO_ERROR) return {};
  std::vector<AddressTableRow> rows;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) rows.push_back({table->table[i].dwAddr, table->table[i].dwIndex});
  return rows;
}

// The keyed items of the entries in number order, as the program names their interfaces:
// "{GUID}/alias/description", or "{}" for an interface whose row cannot be read.
static std::vector<std::string> interface_identities() {
  std::vector<std::string> identities;
  for (const AddressTableRow& address : address_table_rows()) {
    MIB_IFROW first = {};
    first.dwIndex = address.if_index;
    if (GetIfEntry(&first) != NO_ERROR) continue;
    identities.push_back(keyed_identity(address.if_index));
  }
  return identities;
}

static std::string utf8_of(const WCHAR* text) {
  char utf8[1024];
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
  return length > 0 ? std::string(utf8, length - 1) : std::string();
}

std::string guid_text(const GUID& guid) {
  static const GUID none = {};
  if (memcmp(&guid, &none, sizeof guid) == 0) return "";
  char text[40];
  snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", (unsigned long)guid.Data1,
           guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
           guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

std::string keyed_identity(DWORD if_index) {
  MIB_IF_ROW2 row = {};
  row.InterfaceIndex = if_index;
  if (GetIfEntry2(&row) != NO_ERROR) return "{}";
  std::string guid = guid_text(row.InterfaceGuid);
  std::string alias = utf8_of(row.Alias);
  std::string description = utf8_of(row.Description);
  std::string item = guid.empty() ? "{}" : guid;
  if (!alias.empty() || !description.empty()) item += "/" + encoded_identity(alias);
  if (!description.empty()) item += "/" + encoded_identity(description);
  return item;
}

std::string encoded_identity(const std::string& identity) {
  std::string out;
  for (unsigned char c : identity) {
    if (c < 0x20 || c >= 0x7F || c == '%' || c == ',' || c == '#' || c == '/' || c == '{' || c == '}') {
      char escape[4];
      snprintf(escape, sizeof escape, "%%%02X", c);
      out += escape;
    } else {
      out += (char)c;
    }
  }
  return out;
}

std::string ip_iface_id_of(const std::string& ip_iface) {
  std::vector<std::string> identities = interface_identities();
  // A plain item for each number, empty beside keys, then the keyed items.
  std::string plain;
  std::string keyed;
  size_t at = 0;
  for (bool first = true;; first = false) {
    size_t comma = ip_iface.find(',', at);
    std::string item = ip_iface.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (!first) {
      plain += ",";
      keyed += ",";
    }
    int number = item.empty() ? -1 : atoi(item.c_str());
    keyed += number >= 0 && number < (int)identities.size() ? identities[number] : "{}";
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return plain + "," + keyed;
}

// ---- Heap checks and crashes ----------------------------------------------------------------

static std::string variable(const char* name) {
  char value[MAX_PATH] = "";
  DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length < sizeof value ? value : "";
}

bool heap_checks_on() { return variable("QUELTO_HEAP_CHECKS") != "0"; }

static std::string current_test_name() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  return info ? std::string(info->test_suite_name()) + "." + info->name() : "(no test)";
}

// Whether `exe` is a copy of the program, whatever its name and folder.
static bool is_the_program(const std::string& exe) {
  std::string bytes, program;
  return read_file(exe, &bytes) && read_file(quelto_exe_path(), &program) && bytes == program;
}

// The lines of a stderr log on Wine's heap channels that process `pid` wrote (with +pid each
// line starts with its pid); those of other processes (a child of the program) go to `others`.
static std::vector<std::string> heap_lines(const std::string& log, DWORD pid,
                                           std::vector<std::string>* others) {
  char prefix[16];
  snprintf(prefix, sizeof prefix, "%04lx:", (unsigned long)pid);
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t end = log.find('\n', pos);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(pos, end - pos);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find(":heap:") != std::string::npos) {
      if (line.compare(0, strlen(prefix), prefix) == 0) out.push_back(line);
      else if (others) others->push_back(line);
    }
    pos = end + 1;
  }
  return out;
}

// The file that this program's stderr is copied into as it comes (tests/e2e/with_stderr_log.sh),
// where the programs it starts write Wine's messages; "" when it runs without one.
static const std::string& stderr_log() {
  static const std::string path = [] {
    std::string unix_path = variable("QUELTO_STDERR_LOG");
    return unix_path.empty() ? unix_path : to_windows_path(unix_path);
  }();
  return path;
}

static size_t stderr_log_length() {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (stderr_log().empty() || !GetFileAttributesExA(stderr_log().c_str(), GetFileExInfoStandard, &data)) return 0;
  return data.nFileSizeLow;
}

// What reached the stderr log from byte `from` on, once everything written to this stream
// before now is in: a mark written to our own stderr now comes after it, so the log holds it all
// once it holds the mark. False when the mark does not come.
static bool stderr_since(size_t from, std::string* text) {
  static LONG serial = 0;
  char mark[64];
  snprintf(mark, sizeof mark, "quelto-e2e-mark %lu %ld.", (unsigned long)GetCurrentProcessId(),
           InterlockedIncrement(&serial));
  fprintf(stderr, "%s\n", mark);
  fflush(stderr);
  std::string log;
  bool in = wait_until([&] { return read_file(stderr_log(), &log) && log.find(mark, from) != std::string::npos; },
                       10000, 10);
  *text = from < log.size() ? log.substr(from) : std::string();
  return in;
}

// The state of the heap checks of a launch of the program, as tallied.
static const char* heap_check_state(bool checked) {
  return !checked ? "off" : stderr_log().empty() ? "unread" : "on";
}

// One line per launch of the program into a file of this test process in the folder that
// QUELTO_HEAP_TALLY names (a Unix path), from which the scripts say how many launches ran under
// the heap checks: "on|unread|off|exempt <TAB> test <TAB> pid <TAB> heap reports <TAB> crashes".
static void tally_launch(const char* state, const std::string& test, DWORD pid, size_t heap, size_t crashes) {
  static std::string file;
  std::string dir = variable("QUELTO_HEAP_TALLY");
  if (dir.empty()) return;
  if (file.empty()) {
    char name[MAX_PATH];
    if (!GetTempFileNameA(to_windows_path(dir).c_str(), "hc", 0, name)) return;
    file = name;
  }
  FILE* f = fopen(file.c_str(), "ab");
  if (!f) return;
  fprintf(f, "%s\t%s\t%lu\t%u\t%u\n", state, test.c_str(), (unsigned long)pid,
          (unsigned)heap, (unsigned)crashes);
  fclose(f);
}

void wait_for_settled_prefix() {
  std::string mark = variable("QUELTO_PREFIX_SETTLED");
  if (mark.empty()) return;
  std::string path = to_windows_path(mark);
  if (file_exists(path)) return;
  DWORD start = GetTickCount();
  bool settled = wait_until([&] { return file_exists(path); }, 120000, 200);
  printf("the Wine prefix %s %lu ms before this stand-in library was placed\n",
         settled ? "settled; waited" : "did not settle within", (unsigned long)(GetTickCount() - start));
  fflush(stdout);
}

// ---- Process -------------------------------------------------------------------------------

Process::~Process() {
  if (started_ && running()) {
    // The end of a launch that is cut short: whatever it overran so far is found now.
    validate_heaps();
    terminate(1);
    wait_exit(5000);
  }
  if (thread_) {
    WaitForSingleObject(thread_, 5000);
    CloseHandle(thread_);
  }
  finish();
  if (ready_) CloseHandle(ready_);
  if (process_) CloseHandle(process_);
  if (lock_ready_) DeleteCriticalSection(&lock_);
}

// Produces the block CreateProcessA expects: null-terminated NAME=value strings with one more null
// at the end. Each item of `extra` must have that form and replaces an inherited variable of the
// same name.
static std::vector<char> build_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> entries;
  char* block = GetEnvironmentStringsA();
  // The block ends with an empty string, which is where *p is zero.
  for (char* p = block; *p; p += strlen(p) + 1) entries.push_back(p);
  FreeEnvironmentStringsA(block);
  for (const std::string& add : extra) {
    // The "=" stays part of the compared name, so that an override of PATH does not also remove
    // PATHEXT. The comparison ignores case, as Windows does for variable names.
    std::string name = add.substr(0, add.find('=') + 1);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const std::string& e) {
                                   return _strnicmp(e.c_str(), name.c_str(), name.size()) == 0;
                                 }),
                  entries.end());
    entries.push_back(add);
  }
  std::vector<char> out;
  for (const std::string& e : entries) out.insert(out.end(), e.c_str(), e.c_str() + e.size() + 1);
  out.push_back(0);
  return out;
}

bool Process::start(const Sandbox& sandbox, const StartOptions& options) {
  // A second start of this object is a new launch: the last one's faults are judged now, and
  // nothing of its debugging is kept (its validator's address is no code of the new process).
  if (started_) {
    finish();
    if (thread_) {
      WaitForSingleObject(thread_, 10000);
      CloseHandle(thread_);
      thread_ = nullptr;
    }
    if (ready_) CloseHandle(ready_);
    if (process_) CloseHandle(process_);
    ready_ = process_ = nullptr;
    EnterCriticalSection(&lock_);
    crashes_.clear();
    LeaveCriticalSection(&lock_);
    modules_.clear();
    started_ = finished_ = faults_forgotten_ = initial_breakpoint_ = false;
    ntdll_base_ = 0;
    validate_entry_ = validate_table_ = nullptr;
  } else {
    InitializeCriticalSection(&lock_);
  }
  lock_ready_ = true;
  std::string exe = options.exe.empty() ? sandbox.exe : options.exe;
  command_line_ = "\"" + exe + "\"";
  if (!options.args.empty()) command_line_ += " " + options.args;
  directory_ = sandbox.dir;
  image_name_ = exe.substr(exe.find_last_of("\\/") + 1);
  test_name_ = current_test_name();
  is_program_ = options.exe.empty() || is_the_program(exe);
  heap_checked_ = (is_program_ || options.heap_checked) && heap_checks_on();
  std::vector<std::string> env = options.env;
  stderr_path_ = options.stderr_path;
  if (heap_checked_) {
    env.push_back(kHeapDebug);
    static bool told = false;
    if (stderr_log().empty() && !told) {
      told = true;
      printf("QUELTO_STDERR_LOG is not set: Wine's heap reports of quelto.exe go to stderr unread "
             "(run this program through tests/e2e/with_stderr_log.sh)\n");
    }
  }
  stderr_from_ = stderr_log_length();
  if (!env.empty()) environment_ = build_environment(env);
  debugger_ = options.debugger;
  ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Debug events go to the thread that created the process, so one thread does both.
  thread_ = CreateThread(nullptr, 0, debug_loop, this, 0, nullptr);
  WaitForSingleObject(ready_, 20000);
  return started_;
}

DWORD WINAPI Process::debug_loop(void* param) {
  Process* self = static_cast<Process*>(param);
  // Validating while the program runs is asked for by QUELTO_HEAP_VALIDATION=periodic, read
  // here before the program starts, as the starting thread set it: with two suites on one
  // machine, a bar under it was seen to stop sampling for good. Without it the heaps are
  // validated before each close and termination.
  const bool periodic = [] {
    char value[16] = "";
    DWORD length = GetEnvironmentVariableA("QUELTO_HEAP_VALIDATION", value, sizeof value);
    return length && length < sizeof value && strcmp(value, "periodic") == 0;
  }();
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  HANDLE err = INVALID_HANDLE_VALUE;
  if (!self->stderr_path_.empty()) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    err = CreateFileA(self->stderr_path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = err;
    startup.hStdError = err;
  }
  PROCESS_INFORMATION info = {};
  std::vector<char> command(self->command_line_.begin(), self->command_line_.end());
  command.push_back(0);
  DWORD flags = self->debugger_ ? DEBUG_ONLY_THIS_PROCESS : 0;
  BOOL ok = CreateProcessA(nullptr, command.data(), nullptr, nullptr, err != INVALID_HANDLE_VALUE,
                           flags, self->environment_.empty() ? nullptr : self->environment_.data(),
                           self->directory_.c_str(), &startup, &info);
  if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
  if (!ok) {
    SetEvent(self->ready_);
    return 1;
  }
  self->process_ = info.hProcess;
  self->pid_ = info.dwProcessId;
  CloseHandle(info.hThread);
  self->started_ = true;
  SetEvent(self->ready_);
  if (!self->debugger_) return 0;

  DEBUG_EVENT event;
  // The heaps are validated about as often as the bar samples, once the loader is done.
  const DWORD kValidationPeriod = 250;
  DWORD last_validation = GetTickCount();
  // One validation at a time: on a loaded machine one can take longer than the period, and those
  // started behind it would hold the heaps' locks against the program until it stops sampling.
  HANDLE validation = nullptr;
  for (;;) {
    bool validating = periodic && self->heap_checked_ && self->initial_breakpoint_ && self->validate_entry_;
    if (validating && GetTickCount() - last_validation >= kValidationPeriod) {
      if (validation && WaitForSingleObject(validation, 0) == WAIT_OBJECT_0) {
        CloseHandle(validation);
        validation = nullptr;
      }
      if (!validation && !self->start_validation(&validation)) validation = nullptr;
      last_validation = GetTickCount();
    }
    if (!WaitForDebugEvent(&event, validating ? kValidationPeriod : INFINITE)) {
      DWORD error = GetLastError();
      if (validating && (error == ERROR_SEM_TIMEOUT || error == WAIT_TIMEOUT)) continue;
      break;
    }
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        self->modules_.push_back({(ULONG_PTR)event.u.CreateProcessInfo.lpBaseOfImage, self->image_name_});
        if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT: {
        std::string name;
        char path[MAX_PATH] = "";
        if (event.u.LoadDll.hFile &&
            GetFinalPathNameByHandleA(event.u.LoadDll.hFile, path, sizeof path, 0) - 1 < sizeof path - 1)
          name = strrchr(path, '\\') ? strrchr(path, '\\') + 1 : path;
        ULONG_PTR base = (ULONG_PTR)event.u.LoadDll.lpBaseOfDll;
        self->modules_.push_back({base, name});
        if (lstrcmpiA(name.c_str(), "ntdll.dll") == 0) self->ntdll_base_ = base;
        if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        break;
      }
      case OUTPUT_DEBUG_STRING_EVENT: {
        const OUTPUT_DEBUG_STRING_INFO& text = event.u.DebugString;
        std::string line;
        if (!text.fUnicode && text.nDebugStringLength > 0) {
          line.resize(text.nDebugStringLength);
          SIZE_T got = 0;
          ReadProcessMemory(self->process_, text.lpDebugStringData, &line[0], line.size(), &got);
          line.resize(got);
          size_t nul = line.find('\0');
          if (nul != std::string::npos) line.resize(nul);
        }
        self->record_line(line);
        break;
      }
      case EXCEPTION_DEBUG_EVENT:
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
          status = DBG_EXCEPTION_NOT_HANDLED;
        self->on_exception(event);
        if (self->initial_breakpoint_ && self->heap_checked_ && !self->validate_entry_) self->place_validator();
        break;
      default:
        break;
    }
    if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
      ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
      break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
  if (validation) CloseHandle(validation);
  return 0;
}

std::string Process::module_at(ULONG_PTR address) {
  const Module* best = nullptr;
  for (const Module& m : modules_)
    if (m.base <= address && (!best || m.base > best->base)) best = &m;
  if (!best) return "?";
  char text[MAX_PATH + 32];
  snprintf(text, sizeof text, "%s+0x%lx", best->name.empty() ? "?" : best->name.c_str(),
           (unsigned long)(address - best->base));
  return text;
}

static const char* exception_name(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_BREAKPOINT: return "breakpoint";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer divide by zero";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    case EXCEPTION_IN_PAGE_ERROR: return "in-page error";
    case STATUS_HEAP_CORRUPTION: return "heap corruption";
    case STATUS_STACK_BUFFER_OVERRUN: return "stack buffer overrun";
    case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
    default: return "exception";
  }
}

// Every exception of the program goes into the test's output as it comes: its code, where, the
// address read or written, and the thread. One that no handler took (the second chance, after
// which the process ends) fails the test when the launch ends. The loader's breakpoint at the
// start, which every debugged process gives, is left out.
void Process::on_exception(const DEBUG_EVENT& event) {
  const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
  if (record.ExceptionCode == EXCEPTION_BREAKPOINT && !initial_breakpoint_) {
    initial_breakpoint_ = true;
    return;
  }
  bool first = event.u.Exception.dwFirstChance != 0;
  ULONG_PTR at = (ULONG_PTR)record.ExceptionAddress;
  char text[512];
  int n = snprintf(text, sizeof text, "%s (pid 0x%04lx): %s chance exception 0x%08lX (%s) at 0x%08lx (%s)",
                   image_name_.c_str(), (unsigned long)pid_, first ? "first" : "second",
                   (unsigned long)record.ExceptionCode, exception_name(record.ExceptionCode),
                   (unsigned long)at, module_at(at).c_str());
  if ((record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION || record.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
      record.NumberParameters >= 2) {
    ULONG_PTR kind = record.ExceptionInformation[0];
    n += snprintf(text + n, sizeof text - n, " %s 0x%08lx",
                  kind == 0 ? "reading" : kind == 1 ? "writing" : kind == 8 ? "executing" : "touching",
                  (unsigned long)record.ExceptionInformation[1]);
  }
  snprintf(text + n, sizeof text - n, ", thread 0x%04lx", (unsigned long)event.dwThreadId);
  printf("[exception] %s\n", text);
  fflush(stdout);
  if (!first) {
    EnterCriticalSection(&lock_);
    crashes_.push_back(text);
    LeaveCriticalSection(&lock_);
  }
}

// A thread procedure for the program that validates each of its heaps: Wine 8 lacks
// RtlValidateProcessHeaps, so this does what it would, with RtlGetProcessHeaps and
// RtlValidateHeap, whose addresses are in the table its parameter points to. Wine reports what
// it finds invalid on its heap channels ("err:heap:validate_used_block ... invalid block tail").
//   push ebp; mov ebp, esp; sub esp, 0x100; push ebx; push esi; push edi
//   mov ebx, [ebp+8]; lea eax, [ebp-0x100]; push eax; push 0x40; call [ebx]
//   mov esi, eax; cmp esi, 0x40; jbe 1f; mov esi, 0x40; 1: xor edi, edi
//   2: cmp edi, esi; jae 3f; push 0; push 0; push [ebp+edi*4-0x100]; call [ebx+4]; inc edi; jmp 2b
//   3: pop edi; pop esi; pop ebx; mov esp, ebp; pop ebp; xor eax, eax; ret 4
static const unsigned char kValidateHeaps[] = {
    0x55, 0x89, 0xE5, 0x81, 0xEC, 0x00, 0x01, 0x00, 0x00, 0x53, 0x56, 0x57,
    0x8B, 0x5D, 0x08, 0x8D, 0x85, 0x00, 0xFF, 0xFF, 0xFF, 0x50, 0x6A, 0x40, 0xFF, 0x13,
    0x89, 0xC6, 0x83, 0xFE, 0x40, 0x76, 0x05, 0xBE, 0x40, 0x00, 0x00, 0x00, 0x31, 0xFF,
    0x39, 0xF7, 0x73, 0x11, 0x6A, 0x00, 0x6A, 0x00, 0xFF, 0xB4, 0xBD, 0x00, 0xFF, 0xFF, 0xFF,
    0xFF, 0x53, 0x04, 0x47, 0xEB, 0xEB,
    0x5F, 0x5E, 0x5B, 0x89, 0xEC, 0x5D, 0x31, 0xC0, 0xC2, 0x04, 0x00};

void Process::place_validator() {
  // The program's ntdll is the file this process has: the same entries, at its own base.
  HMODULE own = GetModuleHandleA("ntdll.dll");
  if (!own || !ntdll_base_) return;
  FARPROC calls[2] = {GetProcAddress(own, "RtlGetProcessHeaps"), GetProcAddress(own, "RtlValidateHeap")};
  if (!calls[0] || !calls[1]) return;
  ULONG_PTR table[2];
  for (int i = 0; i < 2; ++i) table[i] = ntdll_base_ + ((ULONG_PTR)calls[i] - (ULONG_PTR)own);
  const SIZE_T kTable = 0x100;
  char* remote = static_cast<char*>(
      VirtualAllocEx(process_, nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
  SIZE_T written = 0;
  if (!remote || !WriteProcessMemory(process_, remote, kValidateHeaps, sizeof kValidateHeaps, &written) ||
      !WriteProcessMemory(process_, remote + kTable, table, sizeof table, &written)) {
    printf("%s (pid 0x%04lx): its heaps cannot be validated (error %lu)\n", image_name_.c_str(),
           (unsigned long)pid_, (unsigned long)GetLastError());
    return;
  }
  FlushInstructionCache(process_, remote, sizeof kValidateHeaps);
  validate_table_ = remote + kTable;
  validate_entry_ = remote;
}

bool Process::start_validation(HANDLE* thread) {
  if (!validate_entry_ || !process_) return false;
  *thread = CreateRemoteThread(process_, nullptr, 0, (LPTHREAD_START_ROUTINE)validate_entry_, validate_table_,
                               0, nullptr);
  return *thread != nullptr;
}

bool Process::validate_heaps(int timeout_ms) {
  if (!heap_checked_ || !debugger_ || !initial_breakpoint_ || !running()) return false;
  HANDLE thread = nullptr;
  if (!start_validation(&thread)) return false;
  bool done = WaitForSingleObject(thread, timeout_ms) == WAIT_OBJECT_0;
  CloseHandle(thread);
  return done;
}

// Wine writes a process's messages to the Unix stderr it inherited, which a Windows parent
// cannot redirect (StartOptions::stderr_path gives it another Windows stderr only): the
// program's go into this program's stderr, and so into its log.
std::vector<std::string> Process::heap_reports(std::vector<std::string>* others) {
  if (!heap_checked_) return {};
  std::string text;
  if (!stderr_log().empty() && !stderr_since(stderr_from_, &text)) {
    ADD_FAILURE() << test_name_ << ": the stderr log " << stderr_log()
                  << " did not take this program's mark: quelto.exe's heap reports were not read";
  }
  return heap_lines(text, pid_, others);
}

std::vector<std::string> Process::crashes() {
  EnterCriticalSection(&lock_);
  std::vector<std::string> copy = crashes_;
  LeaveCriticalSection(&lock_);
  return copy;
}

void Process::forget_faults() { faults_forgotten_ = true; }

void Process::finish() {
  if (finished_ || !started_) return;
  finished_ = true;
  std::vector<std::string> others;
  std::vector<std::string> heap = heap_reports(&others);
  std::vector<std::string> crashed = crashes();
  if (!faults_forgotten_) {
    for (const std::string& line : heap)
      ADD_FAILURE() << test_name_ << ": " << image_name_ << " (pid 0x" << std::hex << pid_ << std::dec
                    << ") under Wine's heap checks: " << line;
    for (const std::string& line : crashed) ADD_FAILURE() << test_name_ << ": crashed: " << line;
  }
  for (const std::string& line : others) printf("heap report of a child of %s: %s\n", image_name_.c_str(), line.c_str());
  if (is_program_) tally_launch(heap_check_state(heap_checked_), test_name_, pid_, heap.size(), crashed.size());
}

void Process::record_line(const std::string& line) {
  EnterCriticalSection(&lock_);
  lines_.push_back(line);
  LeaveCriticalSection(&lock_);
}

// A wait of zero only asks for the state. Before a successful start process_ is null and the
// answer is false.
bool Process::running() {
  return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

// Returns -1 when the program was not started or did not end in time. An exit code of 0xFFFFFFFF
// also reads as -1, because long has 32 bits on Windows.
long Process::wait_exit(int timeout_ms) {
  if (!process_) return -1;
  if (WaitForSingleObject(process_, timeout_ms) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  exit_code_ = (long)code;
  // Let the debug thread drain the last events.
  if (thread_) WaitForSingleObject(thread_, 5000);
  return exit_code_;
}

void Process::terminate(UINT code) {
  if (process_) TerminateProcess(process_, code);
}

// "#32770" is the system's class for every dialog, so the control with id 1000 is what tells the
// bar from the others. The handle is kept in bar_ for close.
HWND Process::wait_bar(int timeout_ms) {
  bar_ = nullptr;
  wait_until(
      [&] {
        for (HWND w : process_windows(pid_, "#32770")) {
          if (GetDlgItem(w, 1000)) {
            bar_ = w;
            return true;
          }
        }
        // Stops waiting as soon as the program has ended, so a crash at start gives null quickly
        // instead of after the whole timeout.
        return !running();
      },
      timeout_ms, 20);
  return bar_;
}

long Process::close(int timeout_ms) {
  // The last look at the heaps while everything the program made still lives.
  validate_heaps();
  if (bar_) PostMessageA(bar_, WM_CLOSE, 0, 0);
  return wait_exit(timeout_ms);
}

// Returns a copy made under the lock, so a test can loop over it while the debug thread goes on
// adding lines.
std::vector<std::string> Process::lines() {
  EnterCriticalSection(&lock_);
  std::vector<std::string> copy = lines_;
  LeaveCriticalSection(&lock_);
  return copy;
}

size_t Process::line_count() {
  EnterCriticalSection(&lock_);
  size_t n = lines_.size();
  LeaveCriticalSection(&lock_);
  return n;
}

// Positions taken from line_count before this call no longer fit the list.
void Process::clear_lines() {
  EnterCriticalSection(&lock_);
  lines_.clear();
  LeaveCriticalSection(&lock_);
}

// `from` is normally a line_count taken before an action: with 12 lines recorded by then, counting
// from 12 sees only what the action caused. Matching is by substring, and a `from` past the end
// gives 0.
size_t Process::count_lines(const std::string& text, size_t from) {
  EnterCriticalSection(&lock_);
  size_t n = 0;
  for (size_t i = from; i < lines_.size(); ++i)
    if (lines_[i].find(text) != std::string::npos) ++n;
  LeaveCriticalSection(&lock_);
  return n;
}

bool Process::wait_line(const std::string& text, int timeout_ms, size_t from) {
  return wait_until([&] { return count_lines(text, from) > 0; }, timeout_ms, 10);
}

// ---- Windows and input ---------------------------------------------------------------------

bool wait_until(const std::function<bool()>& condition, int timeout_ms, int step_ms) {
  DWORD start = GetTickCount();
  for (;;) {
    if (condition()) return true;
    // The unsigned difference survives the wrap of the tick counter: from 0xFFFFFFF0 to 0x10 is
    // 0x20, or 32 ms. The condition gets one last try at the deadline, so it must bear being
    // called again after it was false.
    if ((int)(GetTickCount() - start) >= timeout_ms) return condition();
    Sleep(step_ms);
  }
}

// EnumWindows hands its callback a single value, so the filters and the result list travel
// together behind one pointer. A null class_name or title matches anything.
struct WindowQuery {
  DWORD pid;
  const char* class_name;
  const char* title;
  bool visible_only;
  std::vector<HWND>* out;
};

static BOOL CALLBACK collect_window(HWND window, LPARAM param) {
  WindowQuery* query = reinterpret_cast<WindowQuery*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  // The process is checked first, so that window_text, which can wait two seconds on a hung
  // window, is called only for the program under test. TRUE is returned in every case to keep the
  // enumeration going.
  if (pid != query->pid) return TRUE;
  if (query->visible_only && !IsWindowVisible(window)) return TRUE;
  if (query->class_name && class_name(window) != query->class_name) return TRUE;
  if (query->title && window_text(window) != query->title) return TRUE;
  query->out->push_back(window);
  return TRUE;
}

std::vector<HWND> process_windows(DWORD pid, const char* class_name, const char* title,
                                  bool visible_only) {
  std::vector<HWND> out;
  WindowQuery query = {pid, class_name, title, visible_only, &out};
  EnumWindows(collect_window, reinterpret_cast<LPARAM>(&query));
  return out;
}

HWND wait_window(DWORD pid, const char* class_name, const char* title, int timeout_ms) {
  HWND found = nullptr;
  wait_until(
      [&] {
        std::vector<HWND> windows = process_windows(pid, class_name, title);
        found = windows.empty() ? nullptr : windows.front();
        return found != nullptr;
      },
      timeout_ms);
  return found;
}

std::string window_text(HWND window) {
  char text[4096] = "";
  DWORD_PTR length = 0;
  // GetWindowText does not fetch the text of a control in another process, but WM_GETTEXT does.
  // The time limit keeps a hung program from blocking the test; the text is then empty.
  SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                      2000, &length);
  return text;
}

std::string control_text(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  return control ? window_text(control) : std::string();
}

std::string class_name(HWND window) {
  char name[256] = "";
  GetClassNameA(window, name, sizeof name);
  return name;
}

RECT window_rect(HWND window) {
  RECT r = {};
  GetWindowRect(window, &r);
  return r;
}

RECT client_rect_on_screen(HWND window) {
  RECT r = {};
  GetClientRect(window, &r);
  // A RECT is laid out as two points, so both corners are converted in one call, from client to
  // screen coordinates.
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

COLORREF screen_pixel(int x, int y) {
  HDC screen = GetDC(nullptr);
  COLORREF color = GetPixel(screen, x, y);
  ReleaseDC(nullptr, screen);
  return color;
}

// Copies from the screen, not from a window, so whatever covers the area is in the picture. An
// empty rectangle gives a capture without pixels.
Capture capture(const RECT& r) {
  Capture out;
  out.width = r.right - r.left;
  out.height = r.bottom - r.top;
  if (out.width <= 0 || out.height <= 0) return out;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = out.width;
  // The negative height asks for rows from the top down, so that the first pixel is the upper left
  // one. At 32 bits a pixel the rows need no padding, which lets the loop below run straight
  // through.
  info.bmiHeader.biHeight = -out.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, out.width, out.height, screen, r.left, r.top, SRCCOPY);
  // GDI may batch its drawing calls; the copy has to be complete before the bits are read
  // directly.
  GdiFlush();
  const DWORD* p = static_cast<const DWORD*>(bits);
  // The bitmap stores red in the high byte and COLORREF stores it in the low one: 0xFFFF55 in
  // memory becomes the COLORREF 0x55FFFF.
  for (int i = 0; i < out.width * out.height; ++i)
    out.pixels.push_back(RGB((p[i] >> 16) & 0xFF, (p[i] >> 8) & 0xFF, p[i] & 0xFF));
  // A bitmap cannot be deleted properly while it is selected into a device context, so the old one
  // goes back first.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return out;
}

// Posted, not sent: the call returns before the command is handled, so it does not block on a
// command that opens a modal dialog. Callers must wait for the effect.
void post_command(HWND window, int id, int code) {
  PostMessageA(window, WM_COMMAND, MAKEWPARAM(id, code), 0);
}

// Returns soon after one of the three fields changes, which lets a test begin right behind a
// refresh. The separators keep "1","23" apart from "12","3".
bool wait_sample(HWND bar, int timeout_ms) {
  auto texts = [&] {
    return control_text(bar, IDC_BAR_UPTIME) + "|" + control_text(bar, IDC_BAR_RX) + "|" +
           control_text(bar, IDC_BAR_TX);
  };
  std::string before = texts();
  return wait_until([&] { return texts() != before; }, timeout_ms, 5);
}

bool open_and_end_dialog(HWND bar, DWORD pid, int command, const char* title, int button) {
  post_command(bar, command);
  HWND dialog = wait_window(pid, "#32770", title);
  if (!dialog) return false;
  post_command(dialog, button);
  // Hidden windows are counted here too, so success means that the dialog is destroyed and not
  // merely out of sight.
  return wait_until([&] { return process_windows(pid, "#32770", title, false).empty(); });
}

// Only makes up a name, such as "/tmp/quelto-xdo-32-1", and creates nothing. The process id and
// the serial keep names apart between processes and between calls. Windows file calls need it
// passed through to_windows_path.
std::string scratch_unix_path(const char* kind) {
  // Windows process ids are counted per Wine server: two test runs in two prefixes can both be
  // process 0x20 at once, so the name lies in this run's own prefix.
  static LONG serial = 0;
  char prefix[MAX_PATH] = "";
  DWORD length = GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof prefix);
  // The length is 0 for an unset variable and at least the buffer size for a value that does not
  // fit; both fall back to /tmp.
  std::string dir = length && length < sizeof prefix ? prefix : "/tmp";
  return dir + "/quelto-" + kind + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(InterlockedIncrement(&serial));
}

int interface_number(DWORD address, DWORD* if_index) {
  int number = 0;
  for (const AddressTableRow& entry : address_table_rows()) {
    MIB_IFROW row = {};
    row.dwIndex = entry.if_index;
    if (GetIfEntry(&row) != NO_ERROR) continue;
    if (entry.address == address) {
      if (if_index) *if_index = row.dwIndex;
      return number;
    }
    ++number;
  }
  return -1;
}

bool kernel_counter(const std::string& device, const char* counter, unsigned long long* value) {
  std::string text;
  if (!read_file(to_windows_path("/sys/class/net/" + device + "/statistics/" + counter), &text) ||
      text.empty())
    return false;
  *value = strtoull(text.c_str(), nullptr, 10);
  return true;
}

// Returns once the shell is started, without waiting for the command. The command is placed inside
// double quotes, so any quoting within it must use single ones.
bool start_unix_command(const std::string& command) {
  std::string line = "/bin/sh -c \"" + command + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  std::vector<char> text(line.begin(), line.end());
  text.push_back(0);
  if (!CreateProcessA(nullptr, text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info))
    return false;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

void xdotool(const std::string& args) {
  // A Unix program started from here cannot be waited for, so it leaves a mark when done.
  std::string mark = scratch_unix_path("xdo");
  // The semicolon creates the mark whatever xdotool returns, so the mark proves that it has ended,
  // not that it succeeded.
  std::string command = "/bin/sh -c \"/usr/bin/xdotool " + args + "; touch '" + mark + "'\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  std::vector<char> line(command.begin(), command.end());
  line.push_back(0);
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info)) {
    ADD_FAILURE() << "cannot start xdotool " << args;
    return;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  std::string mark_path = to_windows_path(mark);
  if (!wait_until([&] { return file_exists(mark_path); }, 10000, 10))
    ADD_FAILURE() << "xdotool did not finish: " << args;
  DeleteFileA(mark_path.c_str());
}

void move_to(int x, int y) { xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y)); }

// Move and click go into one xdotool run, which keeps them in order and needs a single wait.
// Button 1 is the left one.
void click_at(int x, int y, int button) {
  xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click " +
          std::to_string(button));
}

// ---- GdiTracedBar ----

namespace {

std::string environment_variable(const char* name) {
  char value[MAX_PATH] = "";
  GetEnvironmentVariableA(name, value, sizeof value);
  return value;
}

// `exe` is what to look for; `bar` stays null until the callback finds it.
struct BarSearch {
  std::string exe;
  HWND bar;
};

// The bar of the program whose image is that sandbox's exe.
BOOL CALLBACK find_sandbox_bar(HWND window, LPARAM param) {
  BarSearch* search = reinterpret_cast<BarSearch*>(param);
  if (class_name(window) != "#32770" || !GetDlgItem(window, 1000) || !IsWindowVisible(window))
    return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  // Windows are matched by the image of their process, because the launch goes through a shell and
  // does not yield the program's process id. A process that cannot be opened is passed over.
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return TRUE;
  char image[MAX_PATH] = "";
  DWORD size = sizeof image;
  bool match = QueryFullProcessImageNameA(process, 0, image, &size) &&
               lstrcmpiA(image, search->exe.c_str()) == 0;
  CloseHandle(process);
  if (!match) return TRUE;
  search->bar = window;
  // FALSE ends the enumeration at the first match and also makes EnumWindows report failure, which
  // is why the caller tests search.bar instead.
  return FALSE;
}

}  // namespace

GdiTracedBar::~GdiTracedBar() {
  // The program goes first, because it writes to the log for as long as it runs.
  close();
  if (!log_unix_.empty()) DeleteFileA(to_windows_path(log_unix_).c_str());
}

// With no debugger, a crash shows only as Wine's own message on the process's stderr.
static std::vector<std::string> unhandled_exception_lines(const std::string& log) {
  std::vector<std::string> out;
  for (size_t pos = log.find("wine: Unhandled"); pos != std::string::npos; pos = log.find("wine: Unhandled", pos + 1))
    out.push_back(log.substr(pos, log.find('\n', pos) - pos));
  return out;
}

bool GdiTracedBar::start(const Sandbox& sandbox, int timeout_ms, bool heap_checks) {
  // The pointer away from the bar and its dialogs, wherever an earlier test left it: a tooltip or
  // a hot control under it makes the system create a brush of its own at a moment that varies,
  // once per process, and that would count as the program's.
  xdotool("mousemove 1279 0");
  log_unix_ = scratch_unix_path("gdi") + ".log";
  test_name_ = current_test_name();
  heap_checked_ = heap_checks && heap_checks_on();
  exempt_ = !heap_checks && heap_checks_on();
  std::string channels = heap_checked_ ? "-all,+gdi,+pid,err+heap,warn+heap" : "-all,+gdi,+pid";
  std::string command = "/bin/sh -c \"WINEDEBUG=" + channels + " WINEPREFIX='" +
                        environment_variable("WINEPREFIX") + "' DISPLAY='" +
                        environment_variable("DISPLAY") + "' exec /usr/bin/wine '" +
                        sandbox.exe + "' 2>'" + log_unix_ + "'\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  std::vector<char> line(command.begin(), command.end());
  line.push_back(0);
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      sandbox.dir.c_str(), &startup, &info))
    return false;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  BarSearch search = {sandbox.exe, nullptr};
  if (!wait_until([&] { return EnumWindows(find_sandbox_bar, (LPARAM)&search), search.bar; },
                  timeout_ms))
    return false;
  bar_ = search.bar;
  GetWindowThreadProcessId(bar_, &pid_);
  return true;
}

long GdiTracedBar::close(int timeout_ms) {
  if (!bar_) return -1;
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION,
                               FALSE, pid_);
  PostMessageA(bar_, WM_CLOSE, 0, 0);
  bar_ = nullptr;
  long code = -1;
  if (process) {
    if (WaitForSingleObject(process, timeout_ms) == WAIT_OBJECT_0) {
      DWORD exit_code = 0;
      if (GetExitCodeProcess(process, &exit_code)) code = (long)exit_code;
    } else {
      TerminateProcess(process, 1);
      WaitForSingleObject(process, 5000);
    }
    CloseHandle(process);
  }
  std::string log = read_file(to_windows_path(log_unix_));
  std::vector<std::string> heap = heap_checked_ ? heap_lines(log, pid_, nullptr) : std::vector<std::string>();
  std::vector<std::string> crashed = unhandled_exception_lines(log);
  for (const std::string& line : heap)
    ADD_FAILURE() << test_name_ << ": quelto.exe (pid 0x" << std::hex << pid_ << std::dec
                  << ") under Wine's heap checks: " << line;
  for (const std::string& line : crashed) ADD_FAILURE() << test_name_ << ": crashed: " << line;
  tally_launch(heap_checked_ ? "on" : exempt_ ? "exempt" : "off", test_name_, pid_, heap.size(), crashed.size());
  return code;
}

// Collects the number before "/65536" from the program's lines. With process id 0x24, a line that
// starts with "0024:" and ends in " 37/65536" gives 37. *end is set behind the last complete line,
// so a later call from there picks up a line that was only half written.
std::vector<int> GdiTracedBar::counts_from(size_t from, size_t* end) {
  std::string log = read_file(to_windows_path(log_unix_));
  *end = from;
  char prefix[16];
  snprintf(prefix, sizeof prefix, "%04lx:", pid_);
  std::vector<int> counts;
  size_t pos = from;
  while (pos < log.size()) {
    size_t stop = log.find('\n', pos);
    if (stop == std::string::npos) break;  // a line still being written
    std::string line = log.substr(pos, stop - pos);
    size_t slash = line.rfind("/65536");
    if (line.compare(0, strlen(prefix), prefix) == 0 && slash != std::string::npos) {
      size_t digits = line.rfind(' ', slash);
      if (digits != std::string::npos) counts.push_back(atoi(line.c_str() + digits + 1));
    }
    pos = stop + 1;
    *end = pos;
  }
  return counts;
}

// Takes the lowest of several counts, since objects that exist only during a repaint push single
// readings up: 41, 38 and 43 give 38. If nothing is traced within 20 seconds the result is 0.
int GdiTracedBar::idle_count(size_t samples) {
  size_t from = 0;
  // Moves `from` past what the log already holds, so that only counts traced after this call are
  // used.
  counts_from(0, &from);
  std::vector<int> counts;
  size_t end = 0;
  wait_until([&] { return (counts = counts_from(from, &end)).size() >= samples; }, 20000, 100);
  int lowest = 0;
  for (size_t i = 0; i < counts.size(); ++i)
    if (i == 0 || counts[i] < lowest) lowest = counts[i];
  return lowest;
}

// Puts the library back even when a failed assertion leaves the test early.
SystemLibraryStandIn::~SystemLibraryStandIn() { restore(); }

bool SystemLibraryStandIn::install(const std::string& fixture, const std::string& name) {
  restore();
  if (!run_prefers_native(name.substr(0, name.rfind('.')))) {
    fprintf(stderr, "WINEDLLOVERRIDES of this run does not take a native %s first\n", name.c_str());
    return false;
  }
  wait_for_settled_prefix();
  char dir[MAX_PATH];
  UINT length = GetSystemDirectoryA(dir, sizeof dir);
  if (length == 0 || length >= sizeof dir) return false;
  path_ = std::string(dir) + "\\" + name;
  if (!read_file(path_, &original_)) return false;
  if (!CopyFileA(fixture_path(fixture).c_str(), path_.c_str(), FALSE)) return false;
  replaced_ = true;
  return true;
}

bool SystemLibraryStandIn::restore() {
  if (!replaced_) return true;
  // A process that still has the library loaded keeps its file from being replaced for a
  // moment after it ended.
  bool done = wait_until([&] { return write_file(path_, original_); }, 5000, 50);
  if (!done) fprintf(stderr, "could not restore %s\n", path_.c_str());
  // Cleared even after a failure, so the destructor does not wait the five seconds again.
  replaced_ = false;
  return done;
}

// Entries are separated by ";", with library names before "=" and the load order after it. With
// "a,b=n,b;c=b", libraries a and b prefer native and c does not. An unset variable gives false.
bool run_prefers_native(const std::string& library) {
  char value[2048] = "";
  DWORD length = GetEnvironmentVariableA("WINEDLLOVERRIDES", value, sizeof value);
  if (length == 0 || length >= sizeof value) return false;
  std::string overrides = value;
  for (size_t start = 0; start <= overrides.size();) {
    size_t end = overrides.find(';', start);
    if (end == std::string::npos) end = overrides.size();
    std::string entry = overrides.substr(start, end - start);
    size_t equals = entry.find('=');
    if (equals != std::string::npos && entry.compare(equals + 1, 1, "n") == 0) {
      // Commas are put around both the list and the name, so that only whole names match and "ws2"
      // is not found in "ws2_32".
      std::string names = "," + entry.substr(0, equals) + ",";
      if (names.find("," + library + ",") != std::string::npos) return true;
    }
    start = end + 1;
  }
  return false;
}

bool write_file_wide(const std::wstring& path, const std::string& bytes) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

bool read_file_wide(const std::wstring& path, std::string* bytes) {
  return read_and_close(_wfopen(path.c_str(), L"rb"), bytes);
}

bool file_exists_wide(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Returns the folder's full path, or an empty string when a step fails. Only the parent's path is
// converted from the ANSI code page; the leaf stays UTF-16 throughout.
std::wstring make_wide_folder(const Sandbox& parent, const std::wstring& leaf) {
  wchar_t dir[MAX_PATH];
  if (!MultiByteToWideChar(CP_ACP, 0, parent.dir.c_str(), -1, dir, MAX_PATH)) return L"";
  std::wstring folder = std::wstring(dir) + L"\\" + leaf;
  // The folder may remain from an earlier run, as remove_tree works with ANSI names and cannot
  // reach one the code page cannot spell. Old settings would otherwise be read at the start.
  DeleteFileW((folder + L"\\quelto.exe").c_str());
  DeleteFileW((folder + L"\\quelto.ini").c_str());
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return L"";
  wchar_t exe[MAX_PATH];
  if (!MultiByteToWideChar(CP_ACP, 0, quelto_exe_path().c_str(), -1, exe, MAX_PATH)) return L"";
  if (!CopyFileW(exe, (folder + L"\\quelto.exe").c_str(), FALSE)) return L"";
  return folder;
}

// Process passes ANSI paths, which cannot name such a folder. The test therefore enters it and
// uses the relative "." and ".\quelto.exe" instead.
bool start_in_wide_folder(Process& process, const std::wstring& dir, const StartOptions& options) {
  wchar_t previous[MAX_PATH];
  DWORD length = GetCurrentDirectoryW(MAX_PATH, previous);
  if (length == 0 || length >= MAX_PATH || !SetCurrentDirectoryW(dir.c_str())) return false;
  Sandbox here;
  here.dir = ".";
  StartOptions relative = options;
  relative.exe = ".\\quelto.exe";
  bool started = process.start(here, relative);
  // Going back is possible here because start returns only after the child is created or the
  // attempt has failed. The current directory belongs to the whole test process, so it is restored
  // in both cases.
  SetCurrentDirectoryW(previous);
  return started;
}

int highest_interface_number() {
  // Every row is an entry with a number of its own, from 0 on.
  return (int)address_table_rows().size() - 1;
}

// Takes three readings, one after each further `stretch` cycles: with 10, after 10, 20 and 30. An
// object lost in each cycle would show as a rise of about 10 from one reading to the next. A
// failed cycle is reported by its number counted from 0 over all stretches.
bool gdi_stretches(GdiTracedBar& bar, int stretch, const std::function<bool()>& cycle,
                   GdiStretches* out) {
  for (int reading = 0; reading < 3; ++reading) {
    for (int i = 0; i < stretch; ++i) {
      if (!cycle()) {
        ADD_FAILURE() << "cycle " << reading * stretch + i << " failed";
        return false;
      }
    }
    out->counts[reading] = bar.idle_count();
    // idle_count gives 0 when the trace held no count, which must not pass for a steady reading.
    if (out->counts[reading] <= 0) {
      ADD_FAILURE() << "no GDI count in the trace after " << (reading + 1) * stretch << " cycles";
      return false;
    }
  }
  return true;
}

// Modifying an icon succeeds only if it exists. No flags are set, so the request names no part of
// the icon to change and serves purely as a question.
bool tray_icon_present(HWND owner, UINT id) {
  NOTIFYICONDATAA data = {};
  data.cbSize = 88;  // the first form of the record, which the program uses too
  data.hWnd = owner;
  data.uID = id;
  return Shell_NotifyIconA(NIM_MODIFY, &data) != FALSE;
}

// Parses the values, writes them anew and compares the bytes. An added comment, another key order,
// a missing key or bare "\n" endings therefore give false, and so does "editfg=0x55ff55", which
// would be written with capitals.
bool in_writer_form(const std::string& bytes) {
  // Base 0 lets strtoul read both the decimal values and the colours with their 0x prefix.
  auto number = [&](const char* key) { return (unsigned)strtoul(ini_value(bytes, key).c_str(), nullptr, 0); };
  return bytes == settings_file((int)number("x_pos"), (int)number("y_pos"), number("tbar"), number("ontop"),
                                number("login_uptime"), number("uptime_seconds"), number("editfg"),
                                number("editbg"), number("ci_attr"), number("debug"),
                                ini_value(bytes, "ip_iface"));
}

}  // namespace e2e
