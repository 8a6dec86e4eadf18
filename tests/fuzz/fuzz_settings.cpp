// Fuzz target: arbitrary bytes as the settings file.
//
// The bytes are read twice, once whole and once streamed in chunks of varying size (as the
// program reads the file from disk), and both reads must agree on every value, on the
// selection and on the unrecognised lines; a file that starts with a byte-order mark (UTF-8, or
// UTF-16 LE or BE, whose units a stand-in conversion takes to bytes) is read through it. The
// same bytes saved as Windows' tools save them, after the UTF-8 mark and as UTF-16 LE and BE
// after their own, must read as the plain bytes do. Whatever was read is then formatted as the writer would save
// it; that text must be whole (ten lines, or twelve with the selection's numbers and
// identities in either form of the identity line, each ended by CR LF, nothing cut) and must read back to the same values, selection
// and carried choices without an unrecognised line.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/settings_core.h"
#include "core/settings_reader.h"
#include "core/settings_save.h"
#include "../unit/latin1_ansi.h"

namespace {

// Every display index written fits the 118-character list with room to spare
// ("0,1,...,39" is 109 characters), so the selection round-trips whole.
constexpr int32_t entry_count = 40;

// Seven interfaces: descriptions with the identity line's separators and escapes, two that
// share an alias, one in the table without keys, one whose row could not be read (no
// description and no row), and one in the table with no entry (no IPv4 address).
constexpr int interface_kinds = 7;
const char* const descriptions[interface_kinds] = {"eth0", "Wi-Fi #2", "a,b=c", "100%", "\xE9t\xE9", "", "lo"};
const char* const aliases[interface_kinds] = {"Ethernet", "Wi-Fi", "a/b{c}", "Ethernet", "", "", "Loopback"};
const char* const guids[interface_kinds] = {"{E0}", "{W1}", "{A2}", "", "{C4}", "", "{L6}"};

struct List {
  InterfaceEntry entries[entry_count];
  InterfaceInfo interfaces[interface_kinds + 1];
  InterfaceList list;

  List() {
    memset(entries, 0, sizeof entries);
    memset(interfaces, 0, sizeof interfaces);
    memset(&list, 0, sizeof list);
    for (int kind = 0; kind < interface_kinds; ++kind) {
      if (kind == 5) continue;
      InterfaceInfo& info = interfaces[list.interface_count++];
      info.if_index = (uint32_t)kind + 1;
      if (kind == 3) continue;
      strcpy(info.keys.guid, guids[kind]);
      strcpy(info.keys.alias, aliases[kind]);
      strcpy(info.keys.description, descriptions[kind]);
    }
    InterfaceInfo& bare = interfaces[list.interface_count++];
    bare.if_index = 99;
    strcpy(bare.keys.guid, "{B99}");
    strcpy(bare.keys.alias, "vEthernet");
    list.interfaces = interfaces;
    for (int32_t i = 0; i < entry_count; ++i) {
      // Not in list order, so that list order and number order differ; the entries of one
      // interface are its several addresses.
      entries[i].display_index = (i * 7) % entry_count;
      entries[i].if_index = (uint32_t)(i % interface_kinds) + 1;
      strcpy(entries[i].description, descriptions[i % interface_kinds]);
      entries[i].next = i + 1 < entry_count ? &entries[i + 1] : nullptr;
    }
    list.head = &entries[0];
    list.tail = &entries[entry_count - 1];
    link_interface_infos(&list);
  }
  ~List() { free(list.listed); }
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  // The choices that a save writes: the selected entries and the carried choices.
  size_t choices() const {
    size_t count = list.carried_count;
    for (const InterfaceEntry& entry : entries) count += entry.selected ? 1 : 0;
    return count;
  }

  std::string selection() const {
    std::string text;
    for (const InterfaceEntry& entry : entries) text += entry.selected ? '1' : '0';
    for (uint32_t i = 0; i < list.carried_count; ++i) {
      const CarriedChoice& carried = list.carried[i];
      text += "|" + std::to_string(carried.number) + ":" + carried.keys.guid + "/" + carried.keys.alias + "/" +
              carried.keys.description + "/" + carried.legacy + "/" + std::to_string(carried.if_index);
    }
    return text;
  }
};

// How many numbers the text's `ip_iface` line holds.
size_t written_choices(const char* text) {
  const char* line = strstr(text, "\r\nip_iface=");
  if (!line) return 0;
  size_t count = 1;
  for (const char* p = line + 11; *p && *p != '\r'; ++p) count += *p == ',';
  return count;
}

struct Unknown {
  std::vector<std::string> lines;
  static void add(const char* line, void* context) {
    Unknown& self = *static_cast<Unknown*>(context);
    if (!line[0]) abort();  // empty lines are skipped, never reported
    self.lines.push_back(line);
  }
};

struct Reading {
  Settings values;
  List list;
  Unknown unknown;

  void read(const std::string& bytes) {
    read_settings_text(bytes.data(), bytes.size(), values, list.list, Unknown::add, &unknown,
                       &latin1_calls);
  }
  bool same_as(const Reading& other) const;
};

bool same(const Settings& a, const Settings& b) {
  return a.x_pos == b.x_pos && a.y_pos == b.y_pos && a.tbar == b.tbar && a.ontop == b.ontop &&
         a.login_uptime == b.login_uptime && a.uptime_seconds == b.uptime_seconds &&
         a.editfg == b.editfg && a.editbg == b.editbg && a.ci_attr == b.ci_attr && a.debug == b.debug;
}

bool flags_are_bits(const Settings& s) {
  return s.ontop <= 1 && s.login_uptime <= 1 && s.uptime_seconds <= 1 && s.debug <= 1;
}

bool Reading::same_as(const Reading& other) const {
  return same(values, other.values) && list.selection() == other.list.selection() &&
         unknown.lines == other.unknown.lines;
}

bool starts_with(const uint8_t* data, size_t size, const char* mark) {
  size_t length = strlen(mark);
  return size >= length && memcmp(data, mark, length) == 0;
}

const char* const key_order[] = {"x_pos=",   "y_pos=",  "tbar=",    "ontop=", "login_uptime=",
                                 "uptime_seconds=", "editfg=", "editbg=", "ci_attr=", "debug=",
                                 "ip_iface=", "ip_iface_id="};

// Ten or twelve lines, in the writer's order, each "key=value" CR LF with no other CR or LF.
bool in_writer_shape(const char* text, size_t length) {
  if (length != strlen(text) || length + 1 >= settings_text_capacity) return false;
  size_t line = 0;
  for (size_t pos = 0; pos < length; ++line) {
    if (line >= 12) return false;
    const char* key = key_order[line];
    if (strncmp(text + pos, key, strlen(key)) != 0) return false;
    const char* end = strstr(text + pos, "\r\n");
    if (!end) return false;
    for (const char* p = text + pos; p < end; ++p)
      if (*p == '\r' || *p == '\n' || *p == '#') return false;
    pos = (size_t)(end - text) + 2;
  }
  return line == 10 || line == 12;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);

  Settings whole;
  List whole_list;
  Unknown whole_unknown;
  read_settings_text(bytes, size, whole, whole_list.list, Unknown::add, &whole_unknown,
                     &latin1_calls);

  // Chunk sizes from a small generator seeded by the input, 1 to 300 bytes.
  Settings streamed;
  List streamed_list;
  Unknown streamed_unknown;
  SettingsReader reader;
  settings_reader_init(reader, streamed, streamed_list.list, Unknown::add, &streamed_unknown,
                       &latin1_calls);
  uint32_t state = 2166136261u ^ (uint32_t)size;
  for (size_t i = 0; i < size && i < 16; ++i) state = (state ^ data[i]) * 16777619u;
  for (size_t pos = 0; pos < size;) {
    state = state * 1103515245u + 12345u;
    size_t chunk = 1 + (state >> 16) % 300;
    if (chunk > size - pos) chunk = size - pos;
    settings_reader_feed(reader, bytes + pos, chunk);
    pos += chunk;
  }
  settings_reader_finish(reader);

  if (!same(whole, streamed) || whole_list.selection() != streamed_list.selection() ||
      whole_unknown.lines != streamed_unknown.lines)
    abort();
  if (!flags_are_bits(whole)) abort();

  // Plain bytes (no mark of their own at the start) saved with a mark read as they do plainly:
  // after the UTF-8 mark unchanged, and as UTF-16 LE and BE one unit per byte, which the
  // conversion gives back.
  if (!starts_with(data, size, "\xEF\xBB\xBF") && !starts_with(data, size, "\xFF\xFE") &&
      !starts_with(data, size, "\xFE\xFF")) {
    const std::string plain(bytes, size);
    std::string utf16le = "\xFF\xFE";
    std::string utf16be = "\xFE\xFF";
    for (char byte : plain) {
      utf16le += std::string(1, byte) + '\0';
      utf16be += std::string(1, '\0') + byte;
    }
    Reading as_plain, as_utf8, as_utf16le, as_utf16be;
    as_plain.read(plain);
    as_utf8.read("\xEF\xBB\xBF" + plain);
    as_utf16le.read(utf16le);
    as_utf16be.read(utf16be);
    if (!as_utf8.same_as(as_plain) || !as_utf16le.same_as(as_plain) || !as_utf16be.same_as(as_plain))
      abort();
  }
  for (const std::string& line : whole_unknown.lines) {
    // A reported line is cut at "#", has no line end left and fits one piece.
    if (line.find('#') != std::string::npos || line.size() >= settings_piece_capacity) abort();
    char last = line.back();
    if (last == '\r' || last == '\n') abort();
  }

  char text[settings_text_capacity];
  size_t length = format_settings(whole, whole_list.list, text, sizeof text);
  if (!in_writer_shape(text, length)) abort();

  Settings back;
  back.x_pos = 1;  // unlike every default, so a value that is not read back shows
  back.y_pos = 1;
  back.tbar = 7;
  back.uptime_seconds = 0;
  back.editfg = back.editbg = back.ci_attr = 1;
  List back_list;
  for (InterfaceEntry& entry : back_list.entries) entry.selected = 1;
  if (!strstr(text, "ip_iface=")) {
    // No line: nothing was selected, and nothing will be read back.
    if (whole_list.selection().find('1') != std::string::npos || whole_list.list.carried_count) abort();
    for (InterfaceEntry& entry : back_list.entries) entry.selected = 0;
  }
  Unknown back_unknown;
  read_settings_text(text, length, back, back_list.list, Unknown::add, &back_unknown,
                     &latin1_calls);
  // A selection longer than the written list keeps what fits, the selected entries first: then
  // the text read back is the selection, and the whole one is not.
  bool whole_fits = written_choices(text) == whole_list.choices();
  if (!same(back, whole) || (whole_fits && back_list.selection() != whole_list.selection()) ||
      back_list.choices() != written_choices(text) || !back_unknown.lines.empty())
    abort();

  char again[settings_text_capacity];
  size_t again_length = format_settings(back, back_list.list, again, sizeof again);
  if (again_length != length || memcmp(again, text, length) != 0) abort();
  return 0;
}
