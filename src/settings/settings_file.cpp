// Settings file. (Placeholder.)
#include "settings/settings.h"

Settings settings;
char exe_path[259];
char ini_path[259];

unsigned record_exe_path() { return 0; }
DWORD load_settings() { return 0; }
DWORD save_settings() { return 0; }
