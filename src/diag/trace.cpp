// Debug trace and error text.
#include "diag/trace.h"

#include <windows.h>
#include <stdarg.h>

#include "core/error_text_core.h"

namespace {

// One error-text buffer per thread: the Network Interfaces thread builds its failure texts
// while the main thread may be building its own. A Win32 slot rather than compiler TLS,
// whose emulation would pull a threads library into the program. A thread that cannot get
// a buffer of its own falls back to the shared one.
DWORD error_slot = TLS_OUT_OF_INDEXES;
char shared_error_buffer[error_text_length];

char* thread_error_buffer() {
  if (error_slot == TLS_OUT_OF_INDEXES) return shared_error_buffer;
  char* buffer = static_cast<char*>(TlsGetValue(error_slot));
  if (!buffer) {
    buffer = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, error_text_length));
    if (!buffer || !TlsSetValue(error_slot, buffer)) {
      if (buffer) HeapFree(GetProcessHeap(), 0, buffer);
      return shared_error_buffer;
    }
  }
  return buffer;
}

// Runs before the entry point (single-threaded) and at every thread's end, so the slot
// exists before any thread can race for it and no thread's buffer outlives it.
void NTAPI on_thread_event(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    error_slot = TlsAlloc();
  } else if (reason == DLL_THREAD_DETACH && error_slot != TLS_OUT_OF_INDEXES) {
    if (void* buffer = TlsGetValue(error_slot)) HeapFree(GetProcessHeap(), 0, buffer);
  }
}

int lookup_system_text(void*, uint32_t code, char** text) {
  return FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                            FORMAT_MESSAGE_ALLOCATE_BUFFER,
                        nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<char*>(text), 0,
                        nullptr) != 0;
}

void release_system_text(void*, char* text) { LocalFree(text); }

uint32_t thread_last_error(void*) { return GetLastError(); }

const MessageSource system_messages = {lookup_system_text, release_system_text,
                                       thread_last_error, nullptr};

}  // namespace

// The runtime's TLS directory calls every pointer placed between its .CRT$XLA and .CRT$XLZ.
extern "C" {
PIMAGE_TLS_CALLBACK quelto_error_text_tls __attribute__((section(".CRT$XLF"), used)) =
    on_thread_event;
}

int debug_print(const char* format, ...) {
  char line[trace_line_length];
  va_list args;
  va_start(args, format);
  format_trace(line, sizeof line, format, args);
  va_end(args);
  OutputDebugStringA(line);
  return 1;
}

const char* error_text(unsigned long code) {
  return build_error_text(static_cast<uint32_t>(code), system_messages, thread_error_buffer());
}

const char* last_error_text() { return error_text(GetLastError()); }
