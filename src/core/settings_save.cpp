// The settings file's save rules: the record of what the file holds, the route of a save, the
// final path of a linked file, and what start-up does with a file it cannot read.
#include "core/settings_save.h"

#include <string.h>

bool write_in_place_after(uint32_t replace_error) {
  // Refusals for a file held open without delete sharing; under some systems a file held open
  // at all. A missing folder or a full disk would defeat a write in place just the same.
  return replace_error == error_access_denied || replace_error == error_sharing_violation ||
         replace_error == error_lock_violation;
}

SaveRoute save_route(const SettingsFileKind& kind) {
  if (!kind.opened) return SaveRoute::replace_name;
  // Checked before the link: replacing the file a link names would part it from its other names.
  if (kind.link_count > 1) return SaveRoute::in_place;
  if (kind.final_path == FinalPath::elsewhere) return SaveRoute::replace_target;
  if (kind.final_path == FinalPath::failed && kind.reparse_point) return SaveRoute::in_place;
  return SaveRoute::replace_name;
}

namespace {

// Past the "\\?\" of a path in that form, and a UNC path's "UNC" with it, so that the rest
// compares with a path in the usual form past its first character.
const char16_t* without_long_prefix(const char16_t* path, bool* unc) {
  *unc = false;
  if (!(path[0] == '\\' && path[1] == '\\' && path[2] == '?' && path[3] == '\\')) {
    *unc = path[0] == '\\' && path[1] == '\\';
    return *unc ? path + 1 : path;
  }
  path += 4;
  if ((path[0] == 'U' || path[0] == 'u') && (path[1] == 'N' || path[1] == 'n') &&
      (path[2] == 'C' || path[2] == 'c') && path[3] == '\\') {
    *unc = true;
    return path + 3;
  }
  return path;
}

char16_t ascii_upper(char16_t c) { return c >= 'a' && c <= 'z' ? (char16_t)(c - 'a' + 'A') : c; }

}  // namespace

bool final_path_is_name(const char16_t* final_path, const char16_t* name) {
  bool final_unc, name_unc;
  const char16_t* a = without_long_prefix(final_path, &final_unc);
  const char16_t* b = without_long_prefix(name, &name_unc);
  if (final_unc != name_unc) return false;
  for (; *a && *b; ++a, ++b)
    if (ascii_upper(*a) != ascii_upper(*b)) return false;
  return *a == *b;
}

UnreadableFile unreadable_file_step(uint32_t open_error, uint32_t waited_ms) {
  if (open_error == error_file_not_found || open_error == error_path_not_found)
    return UnreadableFile::create;
  // The codes of a file that another program has open, as for the save's write in place.
  if (!write_in_place_after(open_error)) return UnreadableFile::keep;
  return waited_ms < settings_read_patience_ms ? UnreadableFile::retry : UnreadableFile::keep;
}

void remember_saved(SavedContent& saved, const char* text, size_t length) {
  if (length > sizeof saved.text) length = sizeof saved.text;
  memcpy(saved.text, text, length);
  saved.length = length;
  saved.known = true;
}

bool differs_from_saved(const SavedContent& saved, const char* text, size_t length) {
  return !saved.known || length != saved.length || memcmp(saved.text, text, length) != 0;
}
