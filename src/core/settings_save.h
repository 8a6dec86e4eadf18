// The settings file's save rules (portable): what the file holds as far as the process knows,
// where a save puts the new content, and what start-up does with a file it cannot read.
#ifndef QUELTO_CORE_SETTINGS_SAVE_H
#define QUELTO_CORE_SETTINGS_SAVE_H

#include <stddef.h>
#include <stdint.h>

#include "core/settings_core.h"

// What the settings file holds as far as this process knows: the content of the values read at
// start-up (whatever form the file had them in), or what the last save wrote. The bar's end
// saves only what differs from it, so an exit with nothing changed writes nothing, and a file
// left alone at start-up stays alone. A change undone before the end is no change.
struct SavedContent {
  char text[settings_text_capacity];
  size_t length;
  bool known;  // false until something is remembered: every content then differs
};

void remember_saved(SavedContent& saved, const char* text, size_t length);
bool differs_from_saved(const SavedContent& saved, const char* text, size_t length);

// Windows error codes that the file rules look at.
constexpr uint32_t error_file_not_found = 2;
constexpr uint32_t error_path_not_found = 3;
constexpr uint32_t error_access_denied = 5;
constexpr uint32_t error_sharing_violation = 32;
constexpr uint32_t error_lock_violation = 33;

// A save whose replacement of the file by rename was refused with this code: true when the
// refusal means another program has the file open (it does not let it be deleted), so the new
// content is written into the existing file instead.
bool write_in_place_after(uint32_t replace_error);

// Where a save puts the new content, by what the settings file's name stands for. A user may
// make `quelto.ini` a link to a file elsewhere (in a synced folder, say); a rename over the
// name would put an ordinary file in the link's place, and the file the user linked would
// never hear of a change again.
enum class SaveRoute : uint8_t {
  replace_name,    // a new file beside the name replaces it, as for any ordinary file
  replace_target,  // a new file beside the file the link names replaces that one; the link
                   // stays a link
  in_place         // written into the file itself, so that every name of it keeps the change
};

// What the final path of the file opened through its name gave.
enum class FinalPath : uint8_t {
  no_call,    // the system has no such call (before Windows Vista, which has no file links of
              // this kind either)
  failed,     // the call failed (some file systems cannot tell), or the path changed between two
              // calls
  same,       // the name itself
  elsewhere   // another path: the name is a link, or a folder on the way is one
};

struct SettingsFileKind {
  bool opened;           // the file opened through its name and told its link count; false when
                         // there is none yet, or it cannot be asked
  uint32_t link_count;   // how many names the file has
  bool reparse_point;    // the name's own attributes say it is a reparse point (Windows does so
                         // for a symbolic link; Wine does not)
  FinalPath final_path;
};

// One of several names (a hard link) is written in place: a new file would carry this name
// alone. A file that lives elsewhere than its name is replaced where it lives; for a folder on
// the way that is a link, that is the same folder as the name's. A reparse point whose final
// path is unknown is written in place rather than replaced by an ordinary file. All else is
// saved as an ordinary file.
SaveRoute save_route(const SettingsFileKind& kind);

// Whether `final_path`, the path the system gives for the file opened through `name`, is `name`
// itself: its "\\?\" form ("\\?\C:\dir\quelto.ini" for "C:\dir\quelto.ini",
// "\\?\UNC\server\share\..." for "\\server\share\..."), ASCII letters compared without
// case, as the file system compares names. Any other difference (a short name, a letter outside
// ASCII in another case) counts as another path, which costs nothing but the detour.
bool final_path_is_name(const char16_t* final_path, const char16_t* name);

// How long start-up waits for a settings file that exists but cannot be read (another program
// may hold it exclusively for a moment), and how often it tries again meanwhile.
constexpr uint32_t settings_read_patience_ms = 2000;
constexpr uint32_t settings_read_retry_ms = 100;

enum class UnreadableFile {
  create,  // there is no file: write the defaults at once
  retry,   // it is there but held: wait a little and try again
  keep     // still held after the patience, or unreadable for another reason: run on the
           // defaults and leave the file alone
};

// The next step after a failed open for reading, `waited_ms` after the first attempt. Only a
// file in use by another program is waited for; one that cannot be opened for another reason
// would not open after a wait either.
UnreadableFile unreadable_file_step(uint32_t open_error, uint32_t waited_ms);

#endif
