// Settings values, their defaults and the settings file's text format (portable).
#ifndef QUELTO_CORE_SETTINGS_CORE_H
#define QUELTO_CORE_SETTINGS_CORE_H

#include <stddef.h>
#include <stdint.h>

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

// Room for the whole file: ten lines of at most 28 bytes and the `ip_iface` line.
constexpr size_t settings_text_capacity = 512;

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

// Selects the entries named by a comma-separated list of display indexes, after clearing all.
// An item without digits (",3", "1,,2", an empty value) names no entry. A number (0 or more)
// that names no entry is carried in the list, once, in the order of the text, as far as there
// is room; a negative one could never name an entry and is dropped.
void read_ip_iface(const char* text, InterfaceList& list);

// The display indexes of the selected entries, in list order, then the carried numbers, joined
// by ",": at most `ip_iface_list_max` characters and never a cut number (it stops at the first
// number that would not fit). `text` has room for `capacity` bytes. Returns the length.
size_t write_ip_iface(const InterfaceList& list, char* text, size_t capacity);

// The whole settings file: the ten lines in order and the `ip_iface` line when any entry is
// selected, each ended by CR LF. Returns the length; `text` holds `capacity` bytes (at least
// `settings_text_capacity` for the whole content).
size_t format_settings(const Settings& values, const InterfaceList& list, char* text, size_t capacity);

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

typedef void (*UnknownLineFn)(const char* line, void* context);

// One line (or piece) of the file: cut at "#", line end stripped, matched against the keys.
// A line that names no key goes to `unknown`.
void apply_settings_line(char* line, Settings& values, InterfaceList& list, UnknownLineFn unknown,
                         void* context);

typedef void (*PieceFn)(char* piece, void* context);

// Cuts a byte stream into the pieces that a line reader with a 128-byte buffer returns: up to and
// including a LF, or 127 bytes, whichever comes first; at the end, what is left.
struct PieceSplitter {
  char piece[settings_piece_capacity];
  size_t length;
  PieceFn handle;
  void* context;
};

void piece_splitter_init(PieceSplitter& splitter, PieceFn handle, void* context);
void piece_splitter_feed(PieceSplitter& splitter, const char* bytes, size_t length);
void piece_splitter_finish(PieceSplitter& splitter);

// The system's conversion of UTF-16 text to the ANSI code page, in which the reader takes keys,
// values and the unknown lines it traces: `count` units into at most `capacity` bytes (the
// reader gives 3 per unit, the most a unit takes in any ANSI code page); returns the bytes
// written. The reader never splits a surrogate pair between two calls.
struct AnsiCalls {
  size_t (*utf16_to_ansi)(const char16_t* units, size_t count, char* bytes, size_t capacity);
};

// How the file's bytes reach the line rules, told by its first bytes. Windows' own tools save
// settings files with a byte-order mark: Notepad's "UTF-8 with BOM" puts EF BB BF before the
// first key, and is read from after it; Windows PowerShell 5.1 writes Out-File and ">" as
// UTF-16 LE after FF FE, and Notepad offers "UTF-16 BE" beside it, FE FF and then each unit
// with its two bytes the other way round; both are converted to the ANSI code page. Anything
// else is read as it is, a file that stops inside one of the marks included. The writer knows
// one form only: the next save puts the file back in it.
enum class FileEncoding : uint8_t { undecided, bytes, utf16le, utf16be };

// UTF-16 units gathered for one conversion.
constexpr size_t settings_unit_block = 128;

// Reads settings file content streamed in any number of chunks, as a text-mode read of the C
// runtime sees it: a Ctrl-Z (0x1A) ends the file. In a UTF-16 file that is the character
// U+001A, seen after the conversion; a unit of another character with a 0x1A byte ends nothing.
struct SettingsReader {
  PieceSplitter splitter;
  bool ended;
  Settings* values;
  InterfaceList* list;
  UnknownLineFn unknown;
  void* context;
  const AnsiCalls* ansi;
  FileEncoding encoding;
  uint8_t head[3];  // the first bytes, while they may still be a byte-order mark
  uint8_t head_length;
  // UTF-16: the first byte of a unit whose second byte is in the next chunk, and the units not
  // yet converted (a high surrogate at the end of a block waits there for its partner).
  bool has_odd_byte;
  uint8_t odd_byte;
  char16_t units[settings_unit_block];
  size_t unit_count;
};

void settings_reader_init(SettingsReader& reader, Settings& values, InterfaceList& list,
                          UnknownLineFn unknown, void* context, const AnsiCalls* ansi);
void settings_reader_feed(SettingsReader& reader, const char* bytes, size_t length);
// The end of the file: a UTF-16 file's last byte without its partner is no character, and goes.
void settings_reader_finish(SettingsReader& reader);

// All of it at once.
void read_settings_text(const char* bytes, size_t length, Settings& values, InterfaceList& list,
                        UnknownLineFn unknown, void* context, const AnsiCalls* ansi);

#endif
