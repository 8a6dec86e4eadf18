// Settings values, their defaults and the settings file's text format (portable).
#ifndef QUELTO_CORE_SETTINGS_CORE_H
#define QUELTO_CORE_SETTINGS_CORE_H

#include <stddef.h>
#include <stdint.h>

#include "core/interface_choice.h"
#include "core/interfaces_core.h"

struct Settings {
  int32_t x_pos = 0;
  int32_t y_pos = 200;
  uint32_t tbar = 0;
  uint32_t ontop = 0;
  uint32_t login_uptime = 0;
  uint32_t uptime_seconds = 1;
  uint32_t editfg = 0x55FF55;
  uint32_t editbg = 0x555555;
  uint32_t ci_attr = 0x41C345;
  uint32_t debug = 0;
};

// The longest `ip_iface` list the writer puts in the file: "ip_iface=" and 118 characters make
// 127, the most the reader takes in one piece, so a written selection always reads back whole.
constexpr size_t ip_iface_list_max = 118;

// The longest `ip_iface_id` value the writer puts in the file. The reader takes this line whole
// over as many pieces as it takes; the bound keeps the file, and the memory of what it holds,
// small. An identity that does not fit is written as an empty item, which leaves its choice to
// the number beside it.
constexpr size_t ip_iface_id_max = 3000;

// Room for the whole file: ten lines of at most 28 bytes, the `ip_iface` line and the
// `ip_iface_id` line.
constexpr size_t settings_text_capacity = 4096;

// The reader's piece: 127 characters, line end included, and a terminating zero.
constexpr size_t settings_piece_capacity = 128;

// Removes every CR and LF at the end of the text, in place.
void strip_line_end(char* text);

// `strtoul` with base 0 and a 32-bit result, as the program's runtime reads numbers: white space
// skipped, an optional sign, "0x" hexadecimal, a leading "0" octal, else decimal; a magnitude
// above 0xFFFFFFFF gives 0xFFFFFFFF; a minus sign negates modulo 2^32.
uint32_t parse_number(const char* text);

// `atoi`-like: white space skipped, an optional sign, decimal digits; no digits give 0.
int32_t parse_int(const char* text);

// As `parse_int`, but says whether any digit was there: false (and `number` untouched) when the
// text holds no digit before its first other character.
bool parse_int_digits(const char* text, int32_t* number);

// Forms the path with the text from its last "." (anywhere in the path) replaced by
// `extension`, in `destination` (259 bytes). Returns 0; 2 for an empty path; 11 when there is no
// "."; 206 when the result would not fit. `destination` is left unchanged on failure.
unsigned replace_extension(const char* path, const char* extension, char* destination);
// The same for a path in UTF-16 (259 units): the settings file's own path, which keeps every
// character of a folder name that the ANSI code page cannot spell.
unsigned replace_extension(const char16_t* path, const char16_t* extension, char16_t* destination);

// The items of an `ip_iface` value, a comma-separated list of display indexes, into the stored
// selection, in place of those of an earlier line. An item without digits (",3", "1,,2", an
// empty value) or with a negative number names no entry, but keeps its place beside the
// identity of the same place.
void read_ip_iface_numbers(const char* text, StoredSelection& stored);

// Selects the entries named by an `ip_iface` value alone, as a file without identities does,
// after clearing all. A number (0 or more) that names no entry is carried in the list, once, in
// the order of the text, as far as there is room.
void read_ip_iface(const char* text, InterfaceList& list);

// An `ip_iface_id` value streamed in any number of parts: begin, then the parts, then the end of
// the line. Items are separated by ","; "%" and two hexadecimal digits stand for a byte; a "#"
// ends the value (the rest of the line is a comment); CR and LF are no part of it. Each item
// takes the place of the number at its place; the items replace those of an earlier line.
void identity_line_begin(StoredSelection& stored);
void identity_line_feed(StoredSelection& stored, const char* text);
void identity_line_end(StoredSelection& stored);

// One identity as an item of the `ip_iface_id` value: every byte as it is but for "%", ",",
// "#", control characters and bytes from 0x7F up, which are written "%XX" (upper-case
// hexadecimal), so the item holds no separator, no comment and only ASCII, whatever the file's
// encoding becomes in an editor. Returns the length written, or 0 (and nothing written) when it
// does not fit in `capacity` bytes with its terminating zero.
size_t encode_identity(const char* identity, char* text, size_t capacity);

// The display indexes of the selected entries, in list order, then the numbers of the carried
// choices, joined by ",": at most `ip_iface_list_max`
// characters and never a cut number (it stops at the first number that would not fit). `text`
// has room for `capacity` bytes. Returns the length; `items`, when given, receives how many
// items were written.
size_t write_ip_iface(const InterfaceList& list, char* text, size_t capacity, uint32_t* items = nullptr);

// The identities of the first `items` choices in the order of `write_ip_iface`, joined by ",":
// at most `ip_iface_id_max` characters, always `items` of them (an identity that does not fit
// is left empty). Returns the length.
size_t write_ip_iface_id(const InterfaceList& list, uint32_t items, char* text, size_t capacity);

// The whole settings file: the ten lines in order, and the `ip_iface` and `ip_iface_id` lines
// when any entry is selected or any choice carried, each ended by CR LF. Returns the length;
// `text` holds `capacity` bytes (at least `settings_text_capacity` for the whole content).
size_t format_settings(const Settings& values, const InterfaceList& list, char* text, size_t capacity);

typedef void (*UnknownLineFn)(const char* line, void* context);

// One line (or piece) of the file: cut at "#", line end stripped, matched against the keys.
// A line that names no key goes to `unknown`. Returns true for an `ip_iface_id` line, whose
// value goes on in the next piece unless this one ended the line (see identity_line_feed).
bool apply_settings_line(char* line, Settings& values, StoredSelection& stored, UnknownLineFn unknown,
                         void* context);

#endif
