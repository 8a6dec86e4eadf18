/*
 * Pure decisions on plain numbers and buffers that the caller owns, with no system call and no
 * state kept between calls. The two loading functions form a chain: the first choice is tried, its
 * error goes to library_load_after, and at most one fallback follows.
 */
#include "core/startup_rules.h"

namespace {

constexpr uint32_t error_access_denied = 5;
constexpr uint32_t error_invalid_parameter = 87;
constexpr uint32_t error_already_exists = 183;

}  // namespace

bool another_copy_runs(uint32_t create_error) {
  return create_error == error_already_exists || create_error == error_access_denied;
}

LibraryLoad first_library_load(bool search_flags_known) {
  return search_flags_known ? LibraryLoad::search_flag : LibraryLoad::full_path;
}

LibraryLoad library_load_after(LibraryLoad tried, uint32_t error) {
  if (tried == LibraryLoad::search_flag && error == error_invalid_parameter) return LibraryLoad::full_path;
  return LibraryLoad::give_up;
}

size_t system_library_path(const char16_t* directory, size_t directory_length, const char16_t* name,
                           char16_t* path, size_t capacity) {
  if (!directory_length) return 0;
  size_t name_length = 0;
  while (name[name_length]) ++name_length;
  size_t length = directory_length + 1 + name_length;
  // The extra unit is for the terminating zero: a directory of 19 units and a name of 7 give
  // length 27 and need a capacity of 28.
  if (length + 1 > capacity) return 0;
  for (size_t i = 0; i < directory_length; ++i) path[i] = directory[i];
  path[directory_length] = u'\\';
  // Running up to and including name_length copies the terminating zero as well.
  for (size_t i = 0; i <= name_length; ++i) path[directory_length + 1 + i] = name[i];
  return length;
}
