// Settings file: the executable's path, reading the file at start-up, rewriting it whole.
#include "settings/settings.h"

#include "core/settings_reader.h"
#include "core/settings_save.h"
#include "diag/trace.h"
#include "metrics/metrics.h"

Settings settings;
// The ANSI forms are for the trace; the files are named by the UTF-16 forms, which keep every
// character of a folder name that the ANSI code page cannot spell (a user name in another
// script, a OneDrive folder): through the ANSI form such a character becomes "?", or a
// look-alike that names another folder (a stroked L as a plain one).
char exe_path[259];
char ini_path[259];
static wchar_t exe_path_wide[259];
static wchar_t ini_path_wide[259];

// The UTF-16 path in the ANSI code page, as the ANSI calls would give it, for the trace.
static void ansi_path(const wchar_t* path, char* text, int capacity) {
  if (!WideCharToMultiByte(CP_ACP, 0, path, -1, text, capacity, nullptr, nullptr)) text[0] = 0;
  text[capacity - 1] = 0;
}

// Held by one save from forming the content to replacing the file. Initialised before any code
// of the program runs, so a save from either thread finds it ready.
CRITICAL_SECTION settings_lock;
static struct SettingsLockInit {
  SettingsLockInit() { InitializeCriticalSection(&settings_lock); }
} settings_lock_init;

unsigned record_exe_path() {
  const DWORD capacity = sizeof exe_path_wide / sizeof exe_path_wide[0];
  DWORD length = GetModuleFileNameW(nullptr, exe_path_wide, capacity);
  // A full buffer means a cut path, whose settings file would lie in some other folder.
  if (length >= capacity) {
    length = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
  }
  if (!length) {
    exe_path_wide[0] = 0;
    exe_path[0] = 0;
    debug_print("GetModuleFileName: %s\n", last_error_text());
  } else {
    ansi_path(exe_path_wide, exe_path, sizeof exe_path);
  }
  return length;
}

static void trace_unknown(const char* line, void*) { debug_print("unknown: [%s]\n", line); }

// A settings file saved as UTF-16 is read in the ANSI code page, as the program reads all text.
static size_t wide_char_to_multi_byte(const char16_t* units, size_t count, char* bytes,
                                      size_t capacity) {
  int written = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(units), (int)count,
                                    bytes, (int)capacity, nullptr, nullptr);
  return written > 0 ? (size_t)written : 0;
}

static const AnsiCalls ansi_calls = {wide_char_to_multi_byte};

// Set by load_settings when the file is there but could not be read: the values in effect are
// then the defaults, and writing them would wipe out what the user stored. Start-up's own saves
// leave the file alone; release_start_up_saves lets the first save a user causes write it.
static BYTE keep_unread_file;

void release_start_up_saves() { keep_unread_file = 0; }

// Under settings_lock: what the file holds as far as this process knows.
static SavedContent saved_content;

// The values in effect count as what the file holds: those read from it, or the defaults that a
// file left alone at start-up is not to receive.
static size_t format_values_in_effect(char* content);

static void remember_values_in_effect() {
  char content[settings_text_capacity];
  EnterCriticalSection(&settings_lock);
  size_t length = format_values_in_effect(content);
  remember_saved(saved_content, content, length);
  LeaveCriticalSection(&settings_lock);
}

static HANDLE open_for_reading() {
  return CreateFileW(ini_path_wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Forms the path and reads the file, or writes the defaults where there is none.
static DWORD read_settings_file() {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");
  unsigned code = replace_extension(reinterpret_cast<const char16_t*>(exe_path_wide), u".ini",
                                    reinterpret_cast<char16_t*>(ini_path_wide));
  if (!code) ansi_path(ini_path_wide, ini_path, sizeof ini_path);
  if (code == ERROR_FILE_NOT_FOUND) {
    debug_print("cannot find name of executable\n");
  } else if (code == ERROR_BAD_FORMAT) {
    debug_print("%s: no valid extension\n", exe_path);
  } else if (code) {
    debug_print("%s: %s\n", exe_path, error_text(code));
  }
  if (code) return code;

  // A backup, sync or scanning program may hold the file exclusively for a moment (at logon,
  // say): wait for it a little before giving up on the user's values. Nothing runs yet that a
  // pause here would hold up.
  HANDLE file = open_for_reading();
  DWORD started = GetTickCount();
  while (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    switch (unreadable_file_step(error, GetTickCount() - started)) {
      case UnreadableFile::create:
        return save_settings();
      case UnreadableFile::retry:
        Sleep(settings_read_retry_ms);
        file = open_for_reading();
        break;
      case UnreadableFile::keep:
        debug_print("%s read: %s\n", ini_path, error_text(error));
        keep_unread_file = 1;
        return error;
    }
  }

  // Streamed in chunks: a file of any size costs only this buffer.
  SettingsReader reader;
  settings_reader_init(reader, settings, interface_list, trace_unknown, nullptr, &ansi_calls);
  char chunk[4096];
  DWORD got;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got) settings_reader_feed(reader, chunk, got);
  settings_reader_finish(reader);
  CloseHandle(file);
  return 0;
}

DWORD load_settings() {
  DWORD code = read_settings_file();
  remember_values_in_effect();
  return code;
}

// A reader that has the file open for the moment of one read is gone within a fraction of a
// millisecond: the replacement is tried again for this long before the save writes in place,
// since a reader that opens the file during a write in place may see it half written. The
// tries follow each other without a pause, so no save holds up the bar's refresh or the other
// thread for longer than this.
constexpr LONGLONG replace_patience_us = 2000;

// Microseconds since `start`, from the performance counter: the tick count moves in steps of
// about 16 ms on many systems, far coarser than the patience above.
static LONGLONG microseconds_since(const LARGE_INTEGER& start) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return (now.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart;
}

// Writes all of `content` through `file`, then cuts the file there when `cut` is set, and
// flushes it; closes the file either way. 0 or the first failure.
static DWORD write_all(HANDLE file, const char* content, DWORD length, bool cut) {
  DWORD code = 0;
  DWORD written = 0;
  if (!WriteFile(file, content, length, &written, nullptr)) {
    code = GetLastError();
  } else if (written != length) {
    code = ERROR_DISK_FULL;
  } else if (cut && !SetEndOfFile(file)) {
    code = GetLastError();
  } else if (!FlushFileBuffers(file)) {
    code = GetLastError();
  }
  CloseHandle(file);
  return code;
}

// Into the existing file at `path`, for when another program holds it open and so forbids its
// replacement, or when it has other names that a replacement would part from it: shared every
// way, so it opens beside any holder that lets others write, and cut to the new length. A
// reader that holds the file may see it half written; the next save that finds the file free
// replaces it whole again.
static DWORD write_in_place(const wchar_t* path, const char* content, DWORD length) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  return write_all(file, content, length, true);
}

// The new content goes to `temp_path` beside the file at `path` and then replaces it in one
// step, so the file always holds either the previous or the new content whole, whatever stops
// the save. One fixed name is enough: saves of this process take turns under the lock, another
// process's writer holds the file exclusively while it writes, and a file left by a killed
// process is simply overwritten.
static DWORD replace_file(const wchar_t* path, const wchar_t* temp_path, const char* content, DWORD length) {
  HANDLE file = CreateFileW(temp_path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD code = write_all(file, content, length, false);
  bool replaced = false;
  LARGE_INTEGER first_try;
  QueryPerformanceCounter(&first_try);
  while (!code) {
    if (MoveFileExW(temp_path, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      replaced = true;
      break;
    }
    code = GetLastError();
    if (!write_in_place_after(code)) break;
    if (microseconds_since(first_try) < replace_patience_us) {
      code = 0;
    } else {
      // Held open by another program: keep the change rather than lose it at exit.
      code = write_in_place(path, content, length);
      break;
    }
  }
  if (!replaced) DeleteFileW(temp_path);
  return code;
}

// GetFinalPathNameByHandleW came with Windows Vista, as did symbolic links to files.
typedef DWORD(WINAPI* FinalPathFunction)(HANDLE file, wchar_t* path, DWORD count, DWORD flags);
static FinalPathFunction final_path_by_handle;
static bool final_path_looked_up;

// Where the file opened through the settings path lives, as the system gives it: a "\\?\"
// path ("\\?\C:\...", "\\?\UNC\server\share\..."), which the file calls take as it is
// and which may be longer than the 259 units of the settings path, so it gets a buffer of its
// own size. When it is elsewhere, `*target` and `*temp` (its temporary file's name, with "~"
// after it) point into one block, which the caller frees with HeapFree.
static FinalPath final_path_of(HANDLE file, wchar_t** target, wchar_t** temp) {
  if (!final_path_looked_up) {
    final_path_looked_up = true;
    final_path_by_handle = (FinalPathFunction)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"),
                                                                    "GetFinalPathNameByHandleW");
  }
  if (!final_path_by_handle) return FinalPath::no_call;
  wchar_t probe[1];
  // Too small a buffer gives the count the path needs, its terminating zero included.
  DWORD count = final_path_by_handle(file, probe, 1, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (count < 2 || count > 32768) return FinalPath::failed;
  wchar_t* block = (wchar_t*)HeapAlloc(GetProcessHeap(), 0, 2 * (count + 1) * sizeof(wchar_t));
  if (!block) return FinalPath::failed;
  DWORD length = final_path_by_handle(file, block, count, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  FinalPath found = FinalPath::failed;
  // A length beyond the first count: renamed between the two calls.
  if (length && length < count) {
    found = final_path_is_name(reinterpret_cast<const char16_t*>(block),
                               reinterpret_cast<const char16_t*>(ini_path_wide))
                ? FinalPath::same
                : FinalPath::elsewhere;
  }
  if (found != FinalPath::elsewhere) {
    HeapFree(GetProcessHeap(), 0, block);
    return found;
  }
  wchar_t* temp_path = block + count + 1;
  lstrcpyW(temp_path, block);
  lstrcatW(temp_path, L"~");
  *target = block;
  *temp = temp_path;
  return found;
}

static DWORD write_settings_file(const char* content, DWORD length) {
  if (!ini_path_wide[0]) return ERROR_PATH_NOT_FOUND;
  // A read-only settings file is the user's way to freeze the settings. Opening it for writing
  // is refused, but a replacement by rename is not refused everywhere, so ask first.
  DWORD attributes = GetFileAttributesW(ini_path_wide);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    return ERROR_ACCESS_DENIED;
  }

  // What the name stands for. The attributes above are the name's own, a link's included; the
  // handle, opened through any link, tells of the file it leads to. It asks for no data, so no
  // holder of the file refuses it, and it is closed before the file is replaced.
  SettingsFileKind kind = {false, 0, false, FinalPath::no_call};
  kind.reparse_point = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  wchar_t* target = nullptr;
  wchar_t* target_temp = nullptr;
  HANDLE file = CreateFileW(ini_path_wide, FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(file, &information)) {
      // The file a link leads to may be read-only while the link is not.
      if (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        CloseHandle(file);
        return ERROR_ACCESS_DENIED;
      }
      kind.opened = true;
      kind.link_count = information.nNumberOfLinks;
      kind.final_path = final_path_of(file, &target, &target_temp);
    }
    CloseHandle(file);
  }

  DWORD code;
  switch (save_route(kind)) {
    case SaveRoute::replace_target:
      code = replace_file(target, target_temp, content, length);
      break;
    case SaveRoute::in_place:
      code = write_in_place(ini_path_wide, content, length);
      break;
    case SaveRoute::replace_name:
    default: {
      wchar_t temp_path[sizeof ini_path_wide / sizeof ini_path_wide[0] + 1];
      lstrcpyW(temp_path, ini_path_wide);
      lstrcatW(temp_path, L"~");
      code = replace_file(ini_path_wide, temp_path, content, length);
      break;
    }
  }
  if (target) HeapFree(GetProcessHeap(), 0, target);
  return code;
}

// Under settings_lock.
static DWORD save_content(const char* content, size_t length) {
  DWORD code = write_settings_file(content, (DWORD)length);
  if (code) {
    debug_print("%s open: %s\n", ini_path, error_text(code));
  } else {
    remember_saved(saved_content, content, length);
  }
  return code;
}

// The content of the values in effect, the selection's numbers as the list stands now. The list
// is held for the moment of formatting only: a rebuild may come in while the file is written,
// and the next save writes what it changed.
static size_t format_values_in_effect(char* content) {
  lock_interface_list();
  size_t length = format_settings(settings, interface_list, content, settings_text_capacity);
  unlock_interface_list();
  return length;
}

DWORD save_settings() {
  if (keep_unread_file) return 0;
  char content[settings_text_capacity];
  EnterCriticalSection(&settings_lock);
  size_t length = format_values_in_effect(content);
  DWORD code = save_content(content, length);
  LeaveCriticalSection(&settings_lock);
  return code;
}

DWORD save_changed_settings() {
  if (keep_unread_file) return 0;
  char content[settings_text_capacity];
  EnterCriticalSection(&settings_lock);
  size_t length = format_values_in_effect(content);
  DWORD code = differs_from_saved(saved_content, content, length) ? save_content(content, length) : 0;
  LeaveCriticalSection(&settings_lock);
  return code;
}
