// Start-up decisions that need no system: whether another copy runs, and how a library of the
// system is loaded (portable).
#ifndef QUELTO_CORE_STARTUP_RULES_H
#define QUELTO_CORE_STARTUP_RULES_H

#include <stddef.h>
#include <stdint.h>

// The error that creating the single-instance mutex left: true when another copy holds the
// name. A copy started with higher rights (elevated, or by a task "with highest privileges")
// owns a mutex that a normal start may not open, and the creation fails with access denied
// instead of returning the existing mutex.
bool another_copy_runs(uint32_t create_error);

// How a library of the system is loaded: only ever from the system directory, since a file of
// its name in the program's folder (Downloads, a USB stick) would otherwise run in this process.
enum class LibraryLoad {
  search_flag,  // LoadLibraryEx with the system-directory search flag
  full_path,    // the full path in the system directory
  give_up
};

// The first way: the search flag where the system has it (it came with SetDefaultDllDirectories,
// so the presence of that function tells), else the full path.
LibraryLoad first_library_load(bool search_flags_known);
// The next way after `tried` failed with `error`. A system that lacks the flag after all refuses
// it as an invalid parameter; any other failure (the file is missing) has no other way.
LibraryLoad library_load_after(LibraryLoad tried, uint32_t error);

// "<directory>\<name>" in `path` (`capacity` units, terminating zero included); 0 when it does
// not fit or the directory is empty, else its length.
size_t system_library_path(const char16_t* directory, size_t directory_length, const char16_t* name,
                           char16_t* path, size_t capacity);

#endif
