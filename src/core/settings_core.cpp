// Settings file text: the key table, the line rules and the writer's exact bytes.
#include "core/settings_core.h"

#include <stdio.h>
#include <string.h>

namespace {

enum class KeyKind : uint8_t { number, flag, colour, list, identities };

// One row drives both reading and writing, so a new 32-bit setting needs a field in Settings and a
// row in the table below.
struct SettingKey {
  const char* prefix;
  size_t offset;  // of the 32-bit field in Settings; unused for the list
  KeyKind kind;
};

// The order is the file's order and the reader's order of comparison.
constexpr SettingKey setting_keys[] = {
    {"x_pos=", offsetof(Settings, x_pos), KeyKind::number},
    {"y_pos=", offsetof(Settings, y_pos), KeyKind::number},
    {"tbar=", offsetof(Settings, tbar), KeyKind::number},
    {"ontop=", offsetof(Settings, ontop), KeyKind::flag},
    {"login_uptime=", offsetof(Settings, login_uptime), KeyKind::flag},
    {"uptime_seconds=", offsetof(Settings, uptime_seconds), KeyKind::flag},
    {"editfg=", offsetof(Settings, editfg), KeyKind::colour},
    {"editbg=", offsetof(Settings, editbg), KeyKind::colour},
    {"ci_attr=", offsetof(Settings, ci_attr), KeyKind::number},  // decimal, unlike the two above
    {"debug=", offsetof(Settings, debug), KeyKind::flag},
    {"ip_iface=", 0, KeyKind::list},
    {"ip_iface_id=", 0, KeyKind::identities},
    {nullptr, 0, KeyKind::number},
};

// Counts the terminating zero, so a path has at most 258 characters.
constexpr size_t path_capacity = 259;

// The signed positions share the unsigned field access: int32_t and uint32_t may alias.
uint32_t* field_of(Settings& values, size_t offset) {
  // The offset is in bytes, hence the step through char*. It must be that of a 32-bit field.
  return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(&values) + offset);
}

uint32_t field_of(const Settings& values, size_t offset) {
  return *reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(&values) + offset);
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The 99 lies above both 10 and 16, so a comparison with the base ends a number at any other
// character. Letters past "f" give 16 to 35 and end a hexadecimal number the same way.
unsigned digit_value(char c) {
  if (c >= '0' && c <= '9') return (unsigned)(c - '0');
  if (c >= 'a' && c <= 'z') return (unsigned)(c - 'a' + 10);
  if (c >= 'A' && c <= 'Z') return (unsigned)(c - 'A' + 10);
  return 99;
}

// Appends what fits, always zero-terminated; returns the new length.
size_t append(char* text, size_t capacity, size_t length, const char* part) {
  while (*part && length + 1 < capacity) text[length++] = *part++;
  // With a capacity of 0 there is no byte for the zero, and the text is not touched.
  if (capacity) text[length] = 0;
  return length;
}

}  // namespace

void strip_line_end(char* text) {
  size_t length = strlen(text);
  while (length && (text[length - 1] == '\r' || text[length - 1] == '\n')) text[--length] = 0;
}

uint32_t parse_number(const char* text) {
  const char* p = text;
  while (is_space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  unsigned base = 10;
  if (*p == '0') {
    // "0x" counts as a prefix only with a hexadecimal digit behind it. Otherwise the text is octal
    // and ends at the "x", so "0xg" gives 0.
    if ((p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
      base = 16;
      p += 2;
    } else {
      base = 8;
    }
  }
  uint64_t value = 0;
  bool overflow = false;
  for (unsigned digit; (digit = digit_value(*p)) < base; ++p) {
    if (overflow) continue;
    value = value * base + digit;
    // Checked after each digit, so the value before a step is at most 0xFFFFFFFF and the next
    // multiplication cannot overflow 64 bits.
    overflow = value > 0xFFFFFFFFu;
  }
  // Comes before the sign is applied, so a magnitude that is too large gives the same result with
  // or without a minus.
  if (overflow) return 0xFFFFFFFFu;
  uint32_t result = (uint32_t)value;
  return negative ? 0u - result : result;
}

int32_t parse_int(const char* text) {
  int32_t number = 0;
  // The result is ignored on purpose: without digits, the number keeps its 0.
  parse_int_digits(text, &number);
  return number;
}

bool parse_int_digits(const char* text, int32_t* number) {
  const char* p = text;
  while (is_space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  // Unsigned, because a long row of digits then wraps modulo 2^32, where signed overflow would be
  // undefined.
  uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + (uint32_t)(*p - '0');
  *number = (int32_t)(negative ? 0u - value : value);
  return true;
}

namespace {

template <typename Char>
size_t text_length(const Char* text) {
  size_t length = 0;
  while (text[length]) ++length;
  return length;
}

template <typename Char>
unsigned replace_extension_in(const Char* path, const Char* extension, Char* destination) {
  if (!path[0]) return 2;
  // The path is copied before anything is written, so `destination` may be the path's own buffer.
  // What lies past 258 characters is cut off before the "." is searched.
  Char copy[path_capacity];
  size_t length = 0;
  while (path[length] && length + 1 < path_capacity) {
    copy[length] = path[length];
    ++length;
  }
  copy[length] = 0;
  // The search ends just past the last ".", and the later decrement drops the "." as well, so the
  // extension brings its own: "a.ini" with ".tmp" goes from 2 to 1 and gives "a.tmp".
  size_t stem = length;
  while (stem && copy[stem - 1] != '.') --stem;
  if (!stem) return 11;
  --stem;
  size_t extension_length = text_length(extension);
  // A "." near the end of a long path would push the new extension past the buffer.
  if (stem + extension_length >= path_capacity) return 206;
  for (size_t i = 0; i < stem; ++i) destination[i] = copy[i];
  for (size_t i = 0; i <= extension_length; ++i) destination[stem + i] = extension[i];
  return 0;
}

}  // namespace

unsigned replace_extension(const char* path, const char* extension, char* destination) {
  return replace_extension_in(path, extension, destination);
}

unsigned replace_extension(const char16_t* path, const char16_t* extension, char16_t* destination) {
  return replace_extension_in(path, extension, destination);
}

void read_ip_iface_numbers(const char* text, StoredSelection& stored) {
  for (StoredChoice& item : stored.items) item.number = -1;
  stored.number_count = 0;
  stored.numbers_read = true;
  for (const char* p = text; stored.number_count < stored_choices_capacity;) {
    // A hand-edited item without digits would read as 0 and pick entry 0 unasked.
    int32_t number = -1;
    if (!parse_int_digits(p, &number) || number < 0) number = -1;
    stored.items[stored.number_count++].number = number;
    const char* comma = strchr(p, ',');
    if (!comma) break;
    p = comma + 1;
  }
}

void read_ip_iface(const char* text, InterfaceList& list) {
  StoredSelection stored;
  stored_selection_init(stored);
  read_ip_iface_numbers(text, stored);
  apply_stored_selection(stored, list);
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The fields of an `ip_iface_id` item, in the order they come. A keyed item starts with "{":
// "{GUID}", then "/" and the alias, then "/" and the description; anything after a third "/" is
// for a later form and skipped.
enum ItemField : uint8_t { item_start, item_plain, item_guid, item_after_guid, item_alias, item_description, item_rest };

// Where the bytes of the field being read go, and its room; none for a field whose bytes go.
char* field_text(StoredSelection& stored, size_t* capacity) {
  switch (stored.field) {
    case item_plain:
      if (stored.plain_count >= stored_choices_capacity) return nullptr;
      *capacity = interface_identity_capacity;
      return stored.items[stored.plain_count].legacy;
    case item_guid:
      if (stored.keyed_count >= stored_choices_capacity) return nullptr;
      *capacity = interface_guid_capacity;
      return stored.items[stored.keyed_count].keys.guid;
    case item_alias:
      if (stored.keyed_count >= stored_choices_capacity) return nullptr;
      *capacity = interface_text_capacity;
      return stored.items[stored.keyed_count].keys.alias;
    case item_description:
      if (stored.keyed_count >= stored_choices_capacity) return nullptr;
      *capacity = interface_text_capacity;
      return stored.items[stored.keyed_count].keys.description;
    default:
      return nullptr;
  }
}

void identity_byte(StoredSelection& stored, char byte) {
  size_t capacity = 0;
  char* text = field_text(stored, &capacity);
  // A field longer than any that is written is cut where those end.
  if (!text || stored.field_length + 1 >= capacity) return;
  text[stored.field_length++] = byte;
  text[stored.field_length] = 0;
}

void start_field(StoredSelection& stored, ItemField field) {
  stored.field = field;
  stored.field_length = 0;
  size_t capacity = 0;
  if (char* text = field_text(stored, &capacity)) text[0] = 0;
}

// A "%" that two hexadecimal digits do not follow stands for itself.
void flush_escape(StoredSelection& stored) {
  for (uint8_t i = 0; i < stored.escape_length; ++i) identity_byte(stored, stored.escape[i]);
  stored.escape_length = 0;
}

void end_identity_item(StoredSelection& stored) {
  flush_escape(stored);
  if (stored.field == item_start || stored.field == item_plain) {
    if (stored.plain_count < stored_choices_capacity) {
      if (stored.field == item_start) stored.items[stored.plain_count].legacy[0] = 0;
      ++stored.plain_count;
    }
  } else if (stored.keyed_count < stored_choices_capacity) {
    // "{}" is the keyed item of a choice without keys; a GUID without its "}" is none.
    char* guid = stored.items[stored.keyed_count].keys.guid;
    if (stored.field == item_guid || strcmp(guid, "{}") == 0) guid[0] = 0;
    ++stored.keyed_count;
  }
  stored.field = item_start;
  stored.field_length = 0;
}

// The first character of an item tells its kind: "{" a keyed one, anything else a plain one.
void start_item(StoredSelection& stored, char c) {
  if (c == '{' && stored.keyed_count < stored_choices_capacity) {
    InterfaceKeys& keys = stored.items[stored.keyed_count].keys;
    memset(&keys, 0, sizeof keys);
    stored.field = item_guid;
    stored.field_length = 0;
    identity_byte(stored, c);
  } else if (c == '{') {
    stored.field = item_rest;
  } else {
    start_field(stored, item_plain);
  }
}

void identity_character(StoredSelection& stored, char c) {
  if (stored.field == item_start && c != ',') {
    start_item(stored, c);
    if (stored.field != item_plain) return;
  }
  if (stored.field == item_guid || stored.field == item_after_guid || stored.field == item_rest) {
    // The GUID is written as it is, with no escapes.
    if (c == ',') {
      end_identity_item(stored);
    } else if (stored.field == item_guid && (c == '}' || ((hex_value(c) >= 0 || c == '-') &&
                                                         stored.field_length + 2 < interface_guid_capacity))) {
      identity_byte(stored, c);
      if (c == '}') stored.field = item_after_guid;
    } else if (stored.field == item_guid) {
      // Not a GUID: the item names nothing, and nothing of it is written back.
      stored.items[stored.keyed_count].keys.guid[0] = 0;
      stored.field = item_rest;
    } else if (stored.field == item_after_guid) {
      if (c == '/')
        start_field(stored, item_alias);
      else
        stored.field = item_rest;
    }
    return;
  }
  if (stored.escape_length) {
    if (hex_value(c) >= 0) {
      stored.escape[stored.escape_length++] = c;
      if (stored.escape_length == 3) {
        stored.escape_length = 0;
        identity_byte(stored, (char)(hex_value(stored.escape[1]) * 16 + hex_value(stored.escape[2])));
      }
      return;
    }
    // Not an escape after all: what it began with stands for itself, and this character is
    // taken as any other, a separator included.
    flush_escape(stored);
  }
  if (c == '%') {
    stored.escape[stored.escape_length++] = c;
  } else if (c == ',') {
    end_identity_item(stored);
  } else if (c == '/' && stored.field == item_alias) {
    start_field(stored, item_description);
  } else if (c == '/' && stored.field == item_description) {
    stored.field = item_rest;
  } else {
    identity_byte(stored, c);
  }
}

}  // namespace

void identity_line_begin(StoredSelection& stored) {
  for (StoredChoice& item : stored.items) {
    item.legacy[0] = 0;
    memset(&item.keys, 0, sizeof item.keys);
  }
  stored.plain_count = 0;
  stored.keyed_count = 0;
  stored.identities_read = true;
  stored.field = item_start;
  stored.field_length = 0;
  stored.escape_length = 0;
  stored.identity_comment = false;
}

void identity_line_feed(StoredSelection& stored, const char* text) {
  for (const char* p = text; *p && !stored.identity_comment; ++p) {
    if (*p == '#')
      stored.identity_comment = true;
    else if (*p != '\r' && *p != '\n')
      identity_character(stored, *p);
  }
}

void identity_line_end(StoredSelection& stored) {
  end_identity_item(stored);
  stored.identity_comment = false;
}

size_t encode_identity(const char* identity, char* text, size_t capacity) {
  static const char digits[] = "0123456789ABCDEF";
  size_t length = 0;
  for (const unsigned char* p = (const unsigned char*)identity; *p; ++p) {
    bool escaped = *p < 0x20 || *p >= 0x7F || *p == '%' || *p == ',' || *p == '#' || *p == '/' || *p == '{' ||
                   *p == '}';
    size_t need = escaped ? 3 : 1;
    if (length + need + 1 > capacity) return 0;
    if (escaped) {
      text[length++] = '%';
      text[length++] = digits[*p >> 4];
      text[length++] = digits[*p & 15];
    } else {
      text[length++] = (char)*p;
    }
  }
  if (length + 1 > capacity) return 0;
  text[length] = 0;
  return length;
}

namespace {

// The choices in the file's order: the selected entries in list order, then the carried ones.
struct ChoiceWalk {
  const InterfaceEntry* entry;
  uint32_t carried;
};

// What the file names a choice by: its keys, else a description in the ANSI code page (an
// entry whose interface is not in the table, a choice from a file of the form before keys).
struct ChoiceNames {
  int32_t number;
  const InterfaceKeys* keys;
  const char* legacy;
};

const InterfaceKeys no_keys = {};

bool next_choice(const InterfaceList& list, ChoiceWalk& walk, ChoiceNames* names) {
  for (; walk.entry; walk.entry = walk.entry->next) {
    if (!walk.entry->selected) continue;
    names->number = walk.entry->display_index;
    const InterfaceInfo* info = walk.entry->info;
    names->keys = info && has_keys(info->keys) ? &info->keys : &no_keys;
    names->legacy = has_keys(*names->keys) ? "" : walk.entry->description;
    walk.entry = walk.entry->next;
    return true;
  }
  // A choice that the Network Interfaces window dropped is no more.
  while (walk.carried < list.carried_count && walk.carried < carried_numbers_capacity) {
    const CarriedChoice& carried = list.carried[walk.carried++];
    if (carried.dropped) continue;
    names->number = carried.number;
    names->keys = &carried.keys;
    names->legacy = has_keys(carried.keys) ? "" : carried.legacy;
    return true;
  }
  return false;
}

// A keyed item: "{GUID}/alias/description", the empty texts at its end left out; "{GUID}" alone
// when that does not fit in `capacity` bytes with the zero, "{}" when nothing does. Returns the
// length.
size_t encode_keyed_item(const InterfaceKeys& keys, char* text, size_t capacity) {
  if (!capacity) return 0;
  char item[interface_guid_capacity + 2 * 3 * interface_text_capacity + 8];
  // The GUID is kept with its braces.
  size_t length = (size_t)snprintf(item, sizeof item, "%s", keys.guid[0] ? keys.guid : "{}");
  size_t guid_length = length;
  if (keys.alias[0] || keys.description[0]) {
    item[length++] = '/';
    length += encode_identity(keys.alias, item + length, sizeof item - length);
  }
  if (keys.description[0]) {
    item[length++] = '/';
    length += encode_identity(keys.description, item + length, sizeof item - length);
  }
  if (length + 1 > capacity) length = guid_length;
  if (length + 1 > capacity) {
    memcpy(item, "{}", 2);
    length = 2;
  }
  if (length + 1 > capacity) length = 0;
  memcpy(text, item, length);
  text[length] = 0;
  return length;
}

}  // namespace

size_t write_ip_iface(const InterfaceList& list, char* text, size_t capacity, uint32_t* items) {
  if (items) *items = 0;
  if (!capacity) return 0;
  size_t limit = capacity - 1 < ip_iface_list_max ? capacity - 1 : ip_iface_list_max;
  size_t length = 0;
  text[0] = 0;
  // The selected entries first, then the carried choices: a number that no longer fits is
  // dropped before any that selects an entry.
  ChoiceWalk walk = {list.head, 0};
  ChoiceNames names;
  uint32_t written = 0;
  while (next_choice(list, walk, &names)) {
    char number[16];
    int count = snprintf(number, sizeof number, "%s%u", written ? "," : "", (unsigned)names.number);
    if (count < 0 || length + (size_t)count > limit) break;
    memcpy(text + length, number, (size_t)count + 1);
    length += (size_t)count;
    ++written;
  }
  if (items) *items = written;
  return length;
}

size_t write_ip_iface_id(const InterfaceList& list, uint32_t items, char* text, size_t capacity) {
  if (!capacity) return 0;
  size_t limit = capacity - 1 < ip_iface_id_max ? capacity - 1 : ip_iface_id_max;
  size_t length = 0;
  text[0] = 0;
  bool keyed = false;
  ChoiceWalk walk = {list.head, 0};
  ChoiceNames names;
  for (uint32_t i = 0; i < items && next_choice(list, walk, &names); ++i)
    if (has_keys(*names.keys)) keyed = true;
  // A plain item for each number: the description of a choice without keys, else nothing, so
  // that the reader of the form before keys leaves the choice to its number. Then, where any
  // choice has keys, a keyed item for each number.
  uint32_t total = keyed ? 2 * items : items;
  for (uint32_t pass = 0; pass < (keyed ? 2u : 1u); ++pass) {
    walk = {list.head, 0};
    for (uint32_t i = 0; i < items && next_choice(list, walk, &names); ++i) {
      uint32_t place = pass * items + i;
      if (place) text[length++] = ',';
      // Room is kept for the items after this one: a separator each, and "{}" for a keyed one.
      size_t later = total - 1 - place;
      if (keyed) later += 2 * (pass ? items - 1 - i : items);
      if (length + later < limit) {
        size_t room = limit - length - later;
        if (pass)
          length += encode_keyed_item(*names.keys, text + length, room + 1);
        else
          length += encode_identity(names.legacy, text + length, room + 1);
      }
      text[length] = 0;
    }
  }
  return length;
}

// One-digit numbers are the densest case: n of them with their commas take 2n - 1 characters, so
// 118 characters hold at most 59.
static_assert((ip_iface_list_max + 1) / 2 <= carried_numbers_capacity,
              "room for every number that a written list can hold");

size_t format_settings(const Settings& values, const InterfaceList& list, char* text, size_t capacity) {
  size_t length = append(text, capacity, 0, "");
  uint32_t items = 0;
  for (const SettingKey* key = setting_keys; key->prefix; ++key) {
    char value[ip_iface_id_max + 1];
    if (key->kind == KeyKind::list) {
      if (!write_ip_iface(list, value, sizeof value, &items)) continue;
    } else if (key->kind == KeyKind::identities) {
      if (!items) continue;
      write_ip_iface_id(list, items, value, sizeof value);
    } else {
      snprintf(value, sizeof value, key->kind == KeyKind::colour ? "0x%06X" : "%u",
               (unsigned)field_of(values, key->offset));
    }
    length = append(text, capacity, length, key->prefix);
    length = append(text, capacity, length, value);
    length = append(text, capacity, length, "\r\n");
  }
  return length;
}

bool apply_settings_line(char* line, Settings& values, StoredSelection& stored, UnknownLineFn unknown,
                         void* context) {
  char* hash = strchr(line, '#');
  if (hash) *hash = 0;
  strip_line_end(line);
  if (!line[0]) return false;
  for (const SettingKey* key = setting_keys; key->prefix; ++key) {
    size_t prefix_length = strlen(key->prefix);
    if (strncmp(line, key->prefix, prefix_length) != 0) continue;
    const char* value = line + prefix_length;
    if (key->kind == KeyKind::list) {
      read_ip_iface_numbers(value, stored);
    } else if (key->kind == KeyKind::identities) {
      identity_line_begin(stored);
      identity_line_feed(stored, value);
      // What followed the "#" in this piece, and in the pieces of the line after it, is comment.
      if (hash) stored.identity_comment = true;
      return true;
    } else {
      uint32_t number = parse_number(value);
      *field_of(values, key->offset) = key->kind == KeyKind::flag ? (number != 0) : number;
    }
    return false;
  }
  if (unknown) unknown(line, context);
  return false;
}
