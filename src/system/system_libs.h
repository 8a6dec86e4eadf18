// Libraries of the system, loaded from the system directory only.
#ifndef QUELTO_SYSTEM_SYSTEM_LIBS_H
#define QUELTO_SYSTEM_SYSTEM_LIBS_H

#include <windows.h>

// Restricts the library search of the whole process to the system directory where the system
// can (SetDefaultDllDirectories): libraries that the system's own libraries load later on the
// program's behalf (the colour chooser, the shell) are then never taken from the program's
// folder either. First thing at start-up.
void restrict_library_search();

// One function of a system library and the pointer it is stored in.
struct SystemFunction {
  const char* name;
  void** slot;
};

// Loads the library from the system directory and looks up every function of the table (ended
// by a row without a name) into its pointer; a function the system lacks leaves its pointer
// null, for the caller's fallback. The library stays loaded for the life of the process.
// Returns the module, or none when the library cannot be loaded (every pointer then null).
HMODULE load_system_functions(const wchar_t* library, const SystemFunction* functions);

#endif
