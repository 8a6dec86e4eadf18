// The settings file's reader (portable): the bytes of the file, in any of the encodings that
// Windows' own tools save, cut into the pieces that the line rules take.
#ifndef QUELTO_CORE_SETTINGS_READER_H
#define QUELTO_CORE_SETTINGS_READER_H

#include <stddef.h>
#include <stdint.h>

#include "core/settings_core.h"

typedef void (*PieceFn)(char* piece, void* context);

// Cuts a byte stream into the pieces that a line reader with a 128-byte buffer returns: up to and
// including a LF, or 127 bytes, whichever comes first; at the end, what is left.
struct PieceSplitter {
  char piece[settings_piece_capacity];
  size_t length;
  bool ended_line;  // the piece being handed over ends with its LF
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
  // The selection as the lines give it, applied to the list at the end of the file, since its
  // two lines may come in either order.
  StoredSelection stored;
  bool in_identity_line;  // the pieces that follow continue an `ip_iface_id` line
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
