// Settings file text: the key table, the reader's line rules and the writer's exact bytes.
#include "core/settings_core.h"

#include <stdio.h>
#include <string.h>

namespace {

// Numbers and colours are read alike and differ only in how they are written; a flag is reduced to
// 0 or 1 when read.
enum class KeyKind : uint8_t { number, flag, colour, list };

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

// The zero always has a place, because piece_splitter_feed emits at 127 characters at the latest.
// The length is reset first, so the next byte starts a new piece.
void emit_piece(PieceSplitter& splitter) {
  splitter.piece[splitter.length] = 0;
  splitter.length = 0;
  splitter.handle(splitter.piece, splitter.context);
}

// The splitter's context is the reader itself; the reader's own context belongs to the caller and
// goes only to `unknown`.
void reader_piece(char* piece, void* context) {
  SettingsReader& reader = *static_cast<SettingsReader*>(context);
  apply_settings_line(piece, *reader.values, *reader.list, reader.unknown, reader.context);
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

// Keeps a number that names no entry of this run for the file, once.
static void carry_number(InterfaceList& list, int32_t number) {
  if (number < 0) return;
  // A repeated number would otherwise use up room here and appear twice in the written file.
  for (uint32_t i = 0; i < list.carried_count; ++i)
    if (list.carried[i] == number) return;
  if (list.carried_count < carried_numbers_capacity) list.carried[list.carried_count++] = number;
}

// Selections and carried numbers are both cleared first, so a second `ip_iface` line replaces the
// first instead of adding to it. With entries 1 and 2, the text "2,,7" selects entry 2, skips the
// empty item and carries 7.
void read_ip_iface(const char* text, InterfaceList& list) {
  for (InterfaceEntry* entry = list.head; entry; entry = entry->next) entry->selected = 0;
  list.carried_count = 0;
  for (const char* p = text;;) {
    // A hand-edited item without digits would read as 0 and pick entry 0 unasked.
    int32_t number = 0;
    if (parse_int_digits(p, &number)) {
      InterfaceEntry* entry = list.head;
      while (entry && entry->display_index != number) entry = entry->next;
      if (entry)
        entry->selected = 1;
      else
        carry_number(list, number);
    }
    // Searched from the start of the item, so anything behind its digits is passed over: "1x,2"
    // reads as 1 and 2.
    const char* comma = strchr(p, ',');
    if (!comma) break;
    p = comma + 1;
  }
}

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
  // Only a failed call counts here. With FinalPath::no_call, even a reparse point is replaced
  // under its name.
  if (kind.final_path == FinalPath::failed && kind.reparse_point) return SaveRoute::in_place;
  return SaveRoute::replace_name;
}

namespace {

// Past the "\\?\" of a path in that form, and a UNC path's "UNC" with it, so that the rest
// compares with a path in the usual form past its first character.
const char16_t* without_long_prefix(const char16_t* path, bool* unc) {
  *unc = false;
  // Each character is looked at only if those before it matched, so a short path is not read past
  // its zero.
  if (!(path[0] == '\\' && path[1] == '\\' && path[2] == '?' && path[3] == '\\')) {
    *unc = path[0] == '\\' && path[1] == '\\';
    return *unc ? path + 1 : path;
  }
  path += 4;
  if ((path[0] == 'U' || path[0] == 'u') && (path[1] == 'N' || path[1] == 'n') &&
      (path[2] == 'C' || path[2] == 'c') && path[3] == '\\') {
    *unc = true;
    // Leaves the pointer on the "\" before the server, the same place that path + 1 gives for the
    // usual form: both "\\?\UNC\server\share" and "\\server\share" end up as "\server\share".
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
  // Without the flags, "\\server\dir" would equal "\server\dir", a path on the current drive,
  // since the rest is the same text.
  if (final_unc != name_unc) return false;
  for (; *a && *b; ++a, ++b)
    if (ascii_upper(*a) != ascii_upper(*b)) return false;
  // Equal only if both ended together; a path that is merely the beginning of the other does not
  // match.
  return *a == *b;
}

UnreadableFile unreadable_file_step(uint32_t open_error, uint32_t waited_ms) {
  if (open_error == error_file_not_found || open_error == error_path_not_found)
    return UnreadableFile::create;
  // The codes of a file that another program has open, as for the save's write in place.
  if (!write_in_place_after(open_error)) return UnreadableFile::keep;
  // A wait of 1999 ms still gives a retry, 2000 ms gives keep.
  return waited_ms < settings_read_patience_ms ? UnreadableFile::retry : UnreadableFile::keep;
}

size_t write_ip_iface(const InterfaceList& list, char* text, size_t capacity) {
  if (!capacity) return 0;
  // One byte of the capacity is set aside for the terminating zero.
  size_t limit = capacity - 1 < ip_iface_list_max ? capacity - 1 : ip_iface_list_max;
  size_t length = 0;
  text[0] = 0;
  // The selected entries first, then the carried numbers: a number that no longer fits is dropped
  // before any that selects an entry.
  const InterfaceEntry* entry = list.head;
  uint32_t carried = 0;
  // Each round takes one number from whichever source is next, so both share the comma and length
  // rules below.
  for (;;) {
    uint32_t value;
    if (entry) {
      const InterfaceEntry* current = entry;
      entry = entry->next;
      if (!current->selected) continue;
      value = (uint32_t)current->display_index;
    } else if (carried < list.carried_count && carried < carried_numbers_capacity) {
      value = (uint32_t)list.carried[carried++];
    } else {
      break;
    }
    char number[16];
    // The comma is counted with its number, so neither is written without the other. At length 116
    // of 118, ",7" still fits, while ",12" ends the list.
    int count = snprintf(number, sizeof number, "%s%u", length ? "," : "", (unsigned)value);
    // Stops instead of skipping: a shorter number further on must not get in ahead of one that was
    // left out.
    if (count < 0 || length + (size_t)count > limit) break;
    // The extra byte copies the zero, so the text is complete after every round.
    memcpy(text + length, number, (size_t)count + 1);
    length += (size_t)count;
  }
  return length;
}

// One-digit numbers are the densest case: n of them with their commas take 2n - 1 characters, so
// 118 characters hold at most 59.
static_assert((ip_iface_list_max + 1) / 2 <= carried_numbers_capacity,
              "room for every number that a written list can hold");

size_t format_settings(const Settings& values, const InterfaceList& list, char* text, size_t capacity) {
  // Appending nothing sets the terminating zero before the first line.
  size_t length = append(text, capacity, 0, "");
  for (const SettingKey* key = setting_keys; key->prefix; ++key) {
    char value[ip_iface_list_max + 1];
    if (key->kind == KeyKind::list) {
      // An empty list leaves out the whole line, key included. Carried numbers alone are enough to
      // keep it.
      if (!write_ip_iface(list, value, sizeof value)) continue;
    } else {
      // Positions are written unsigned as well: -1 becomes 4294967295, which parse_number reads as
      // 0xFFFFFFFF, and that is -1 again in the signed field.
      snprintf(value, sizeof value, key->kind == KeyKind::colour ? "0x%06X" : "%u",
               (unsigned)field_of(values, key->offset));
    }
    length = append(text, capacity, length, key->prefix);
    length = append(text, capacity, length, value);
    length = append(text, capacity, length, "\r\n");
  }
  return length;
}

void remember_saved(SavedContent& saved, const char* text, size_t length) {
  // A text longer than the buffer is remembered only in part, but its full length then differs
  // from the stored one, so it still counts as changed.
  if (length > sizeof saved.text) length = sizeof saved.text;
  memcpy(saved.text, text, length);
  saved.length = length;
  saved.known = true;
}

bool differs_from_saved(const SavedContent& saved, const char* text, size_t length) {
  // The order matters: nothing else in `saved` is read until it is known, and equal lengths keep
  // the comparison inside the stored text.
  return !saved.known || length != saved.length || memcmp(saved.text, text, length) != 0;
}

void apply_settings_line(char* line, Settings& values, InterfaceList& list, UnknownLineFn unknown,
                         void* context) {
  // The line is changed in place, so it must be writable. In "debug=1 # note" the blank before the
  // "#" stays, which the number parser ignores.
  if (char* hash = strchr(line, '#')) *hash = 0;
  strip_line_end(line);
  // Empty lines and pure comments end here and are not reported as unknown.
  if (!line[0]) return;
  for (const SettingKey* key = setting_keys; key->prefix; ++key) {
    size_t prefix_length = strlen(key->prefix);
    // The prefix includes the "=" and must start the line, so "debug =1" or a leading blank makes
    // the line unknown.
    if (strncmp(line, key->prefix, prefix_length) != 0) continue;
    const char* value = line + prefix_length;
    if (key->kind == KeyKind::list) {
      read_ip_iface(value, list);
    } else {
      // Any number but 0 sets a flag to 1: "ontop=7" is stored as 1 and written back as 1.
      uint32_t number = parse_number(value);
      *field_of(values, key->offset) = key->kind == KeyKind::flag ? (number != 0) : number;
    }
    return;
  }
  if (unknown) unknown(line, context);
}

void piece_splitter_init(PieceSplitter& splitter, PieceFn handle, void* context) {
  splitter.length = 0;
  splitter.handle = handle;
  splitter.context = context;
}

void piece_splitter_feed(PieceSplitter& splitter, const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    splitter.piece[splitter.length++] = bytes[i];
    // The last byte of the buffer is kept for the zero. A line of 130 characters and its LF
    // becomes pieces of 127 and 4, and the second is matched as a line of its own. An unfinished
    // piece waits for the next call.
    if (bytes[i] == '\n' || splitter.length == settings_piece_capacity - 1) emit_piece(splitter);
  }
}

void piece_splitter_finish(PieceSplitter& splitter) {
  // Hands over a last line that has no LF; nothing is emitted when the text ended with one.
  if (splitter.length) emit_piece(splitter);
}

void settings_reader_init(SettingsReader& reader, Settings& values, InterfaceList& list,
                          UnknownLineFn unknown, void* context, const AnsiCalls* ansi) {
  // The splitter keeps the reader's address, so a reader must not be copied or moved after this
  // call. The values and the list are held by pointer too and must outlive it.
  piece_splitter_init(reader.splitter, reader_piece, &reader);
  reader.ended = false;
  reader.values = &values;
  reader.list = &list;
  reader.unknown = unknown;
  reader.context = context;
  reader.ansi = ansi;
  reader.encoding = FileEncoding::undecided;
  reader.head_length = 0;
  reader.has_odd_byte = false;
  reader.odd_byte = 0;
  reader.unit_count = 0;
}

namespace {

// The three marks differ in their first byte, so from the first byte on at most one of them can
// still match.
constexpr uint8_t utf8_mark[] = {0xEF, 0xBB, 0xBF};
constexpr uint8_t utf16le_mark[] = {0xFF, 0xFE};
constexpr uint8_t utf16be_mark[] = {0xFE, 0xFF};

// Text in the ANSI code page, as a text-mode read hands it over.
void feed_text(SettingsReader& reader, const char* bytes, size_t length) {
  // Once a Ctrl-Z was seen, all later text is dropped, in later chunks too.
  if (reader.ended) return;
  const void* end_of_file = memchr(bytes, 0x1A, length);
  if (end_of_file) {
    length = static_cast<size_t>(static_cast<const char*>(end_of_file) - bytes);
    reader.ended = true;
  }
  piece_splitter_feed(reader.splitter, bytes, length);
}

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Converts the gathered units; `keep_high` holds back a high surrogate at their end, whose low
// one may follow.
void convert_units(SettingsReader& reader, bool keep_high) {
  size_t count = reader.unit_count;
  // At the end of the file no partner can follow, so the caller passes false and a lone high
  // surrogate is converted as it is.
  bool hold = keep_high && count && is_high_surrogate(reader.units[count - 1]);
  if (hold) --count;
  char text[settings_unit_block * 3];
  size_t length = 0;
  // Without a conversion function the units are discarded and the file yields no text.
  if (count && reader.ansi && reader.ansi->utf16_to_ansi) {
    length = reader.ansi->utf16_to_ansi(reader.units, count, text, sizeof text);
    // A reported length beyond the buffer cannot be trusted, so the block counts as empty instead
    // of being read out of bounds.
    if (length > sizeof text) length = 0;
  }
  reader.unit_count = 0;
  // Moves the held unit to the front, where the next block continues from it. This has to follow
  // the conversion, since it overwrites the first unit.
  if (hold) reader.units[reader.unit_count++] = reader.units[count];
  feed_text(reader, text, length);
}

// Either byte order; `big_endian` when the first byte of each unit is its high one.
void feed_utf16(SettingsReader& reader, const uint8_t* bytes, size_t length, bool big_endian) {
  for (size_t i = 0; i < length && !reader.ended; ++i) {
    if (!reader.has_odd_byte) {
      // The first byte of a unit is kept in the reader, so a chunk may end in the middle of one.
      reader.odd_byte = bytes[i];
      reader.has_odd_byte = true;
      continue;
    }
    reader.has_odd_byte = false;
    // The bytes 69 00 in little-endian order and 00 69 in big-endian order both give 0x0069, the
    // letter "i".
    reader.units[reader.unit_count++] = big_endian ? (char16_t)(reader.odd_byte << 8 | bytes[i])
                                                   : (char16_t)(reader.odd_byte | bytes[i] << 8);
    // Converting at a full block keeps the next unit inside the array. At most one unit is held
    // back, so there is room again afterwards.
    if (reader.unit_count == settings_unit_block) convert_units(reader, true);
  }
}

bool starts_like(const uint8_t* head, size_t length, const uint8_t* mark, size_t mark_length) {
  // True as long as the bytes so far could still become the mark. The length test comes first and
  // keeps memcmp inside it.
  return length <= mark_length && memcmp(head, mark, length) == 0;
}

// Takes the first bytes until they tell the encoding; returns how many of `bytes` it took.
size_t take_head(SettingsReader& reader, const uint8_t* bytes, size_t length) {
  size_t taken = 0;
  // Ends after three bytes at the latest: by then the UTF-8 mark is complete or no mark fits, so
  // `head` cannot overflow.
  while (reader.encoding == FileEncoding::undecided && taken < length) {
    reader.head[reader.head_length++] = bytes[taken++];
    size_t have = reader.head_length;
    bool utf8 = starts_like(reader.head, have, utf8_mark, sizeof utf8_mark);
    bool utf16le = starts_like(reader.head, have, utf16le_mark, sizeof utf16le_mark);
    bool utf16be = starts_like(reader.head, have, utf16be_mark, sizeof utf16be_mark);
    // A complete mark is not passed on; otherwise it would stick to the first key and make that
    // line unknown.
    if (utf8 && have == sizeof utf8_mark) {
      reader.encoding = FileEncoding::bytes;
    } else if (utf16le && have == sizeof utf16le_mark) {
      reader.encoding = FileEncoding::utf16le;
    } else if (utf16be && have == sizeof utf16be_mark) {
      reader.encoding = FileEncoding::utf16be;
    } else if (!utf8 && !utf16le && !utf16be) {
      reader.encoding = FileEncoding::bytes;
      // The bytes held back were ordinary text and go in first: after EF BB 41 all three are fed,
      // and the caller continues with the rest.
      feed_text(reader, reinterpret_cast<const char*>(reader.head), have);
    }
  }
  return taken;
}

}  // namespace

void settings_reader_feed(SettingsReader& reader, const char* bytes, size_t length) {
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes);
  // While the encoding is undecided, take_head uses up the whole chunk and neither branch below
  // runs.
  size_t taken = take_head(reader, data, length);
  if (reader.encoding == FileEncoding::utf16le || reader.encoding == FileEncoding::utf16be)
    feed_utf16(reader, data + taken, length - taken, reader.encoding == FileEncoding::utf16be);
  else if (reader.encoding == FileEncoding::bytes)
    feed_text(reader, bytes + taken, length - taken);
}

void settings_reader_finish(SettingsReader& reader) {
  if (reader.encoding == FileEncoding::undecided) {
    // Shorter than a mark: the bytes are text.
    reader.encoding = FileEncoding::bytes;
    feed_text(reader, reinterpret_cast<const char*>(reader.head), reader.head_length);
  } else if (reader.encoding == FileEncoding::utf16le || reader.encoding == FileEncoding::utf16be) {
    // Converts a last block that never filled up, including a surrogate held back earlier.
    convert_units(reader, false);
  }
  // Comes last, because the steps above may still add text to the final line.
  piece_splitter_finish(reader.splitter);
}

void read_settings_text(const char* bytes, size_t length, Settings& values, InterfaceList& list,
                        UnknownLineFn unknown, void* context, const AnsiCalls* ansi) {
  SettingsReader reader;
  settings_reader_init(reader, values, list, unknown, context, ansi);
  settings_reader_feed(reader, bytes, length);
  settings_reader_finish(reader);
}
