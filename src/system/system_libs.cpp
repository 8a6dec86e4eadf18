// Libraries of the system, loaded from the system directory only: by its bare name a library
// that is not among the system's known ones is looked for in the program's folder first, and a
// file of that name left there would run in this process with the user's rights.
#include "system/system_libs.h"

#include "core/startup_rules.h"

namespace {

typedef BOOL(WINAPI* SetDefaultDllDirectoriesFunction)(DWORD flags);

// Windows 7 with its library-search update and every later system: the function and the
// search flags of LoadLibraryExW came together.
bool search_flags_known() {
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  return kernel32 && GetProcAddress(kernel32, "SetDefaultDllDirectories");
}

HMODULE load_by_full_path(const wchar_t* library) {
  wchar_t directory[MAX_PATH];
  UINT length = GetSystemDirectoryW(directory, MAX_PATH);
  if (length >= MAX_PATH) length = 0;
  wchar_t path[MAX_PATH];
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");
  if (!system_library_path(reinterpret_cast<const char16_t*>(directory), length,
                           reinterpret_cast<const char16_t*>(library),
                           reinterpret_cast<char16_t*>(path), MAX_PATH)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  return LoadLibraryW(path);
}

HMODULE load_system_library(const wchar_t* library) {
  for (LibraryLoad way = first_library_load(search_flags_known()); way != LibraryLoad::give_up;
       way = library_load_after(way, GetLastError())) {
    HMODULE module = way == LibraryLoad::search_flag
                         ? LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)
                         : load_by_full_path(library);
    if (module) return module;
  }
  return nullptr;
}

}  // namespace

void restrict_library_search() {
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (!kernel32) return;
  SetDefaultDllDirectoriesFunction set_default_dll_directories =
      (SetDefaultDllDirectoriesFunction)(void*)GetProcAddress(kernel32, "SetDefaultDllDirectories");
  if (set_default_dll_directories) set_default_dll_directories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

HMODULE load_system_functions(const wchar_t* library, const SystemFunction* functions) {
  HMODULE module = load_system_library(library);
  for (const SystemFunction* function = functions; function->name; ++function)
    *function->slot = module ? (void*)GetProcAddress(module, function->name) : nullptr;
  return module;
}
