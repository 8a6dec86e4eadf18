// Settings file: the executable's path, reading the file at start-up, rewriting it whole.
#include "settings/settings.h"

#include "diag/trace.h"
#include "metrics/metrics.h"

Settings settings;
char exe_path[259];
char ini_path[259];

// Held by one save from forming the content to replacing the file. Initialised before any code
// of the program runs, so a save from either thread finds it ready.
CRITICAL_SECTION settings_lock;
static struct SettingsLockInit {
  SettingsLockInit() { InitializeCriticalSection(&settings_lock); }
} settings_lock_init;

unsigned record_exe_path() {
  DWORD length = GetModuleFileNameA(nullptr, exe_path, sizeof exe_path);
  // A full buffer means a cut path, whose settings file would lie in some other folder.
  if (length >= sizeof exe_path) {
    length = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
  }
  if (!length) {
    exe_path[0] = 0;
    debug_print("GetModuleFileName: %s\n", last_error_text());
  }
  return length;
}

static void trace_unknown(const char* line, void*) { debug_print("unknown: [%s]\n", line); }

DWORD load_settings() {
  unsigned code = replace_extension(exe_path, ".ini", ini_path);
  if (code == ERROR_FILE_NOT_FOUND) {
    debug_print("cannot find name of executable\n");
  } else if (code == ERROR_BAD_FORMAT) {
    debug_print("%s: no valid extension\n", exe_path);
  } else if (code) {
    debug_print("%s: %s\n", exe_path, error_text(code));
  }
  if (code) return code;

  HANDLE file = CreateFileA(ini_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return save_settings();

  // Streamed in chunks: a file of any size costs only this buffer.
  SettingsReader reader;
  settings_reader_init(reader, settings, interface_list, trace_unknown, nullptr);
  char chunk[4096];
  DWORD got;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got) settings_reader_feed(reader, chunk, got);
  settings_reader_finish(reader);
  CloseHandle(file);
  return 0;
}

constexpr int replace_attempts = 10;
constexpr DWORD replace_retry_ms = 20;

// The new content goes to a file beside the settings file and then replaces it in one step, so
// the settings file always holds either the previous or the new content whole, whatever stops
// the save. One fixed name is enough: saves of this process take turns under the lock, another
// process's writer holds the file exclusively while it writes, and a file left by a killed
// process is simply overwritten.
static DWORD write_settings_file(const char* content, DWORD length) {
  if (!ini_path[0]) return ERROR_PATH_NOT_FOUND;
  // A read-only settings file is the user's way to freeze the settings. Opening it for writing
  // is refused, but a replacement by rename is not refused everywhere, so ask first.
  DWORD attributes = GetFileAttributesA(ini_path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    return ERROR_ACCESS_DENIED;
  }
  char temp_path[sizeof ini_path + 1];
  lstrcpyA(temp_path, ini_path);
  lstrcatA(temp_path, "~");

  HANDLE file = CreateFileA(temp_path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD code = 0;
  DWORD written = 0;
  if (!WriteFile(file, content, length, &written, nullptr)) {
    code = GetLastError();
  } else if (written != length) {
    code = ERROR_DISK_FULL;
  } else if (!FlushFileBuffers(file)) {
    code = GetLastError();
  }
  CloseHandle(file);
  // Another program that has the settings file open for a moment (a reader, a scanner, an
  // indexer) blocks the replacement: try again briefly before giving this save up.
  for (int attempt = 0; !code; ++attempt) {
    if (MoveFileExA(temp_path, ini_path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) break;
    code = GetLastError();
    if (attempt < replace_attempts - 1 &&
        (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION)) {
      code = 0;
      Sleep(replace_retry_ms);
    }
  }
  if (code) DeleteFileA(temp_path);
  return code;
}

DWORD save_settings() {
  EnterCriticalSection(&settings_lock);
  char content[settings_text_capacity];
  size_t length = format_settings(settings, interface_list, content, sizeof content);
  DWORD code = write_settings_file(content, (DWORD)length);
  if (code) debug_print("%s open: %s\n", ini_path, error_text(code));
  LeaveCriticalSection(&settings_lock);
  return code;
}
