// The settings file's reader: the encodings, the pieces of a line reader with a 128-byte buffer,
// and the line rules applied to each piece.
#include "core/settings_reader.h"

#include <string.h>

namespace {

void emit_piece(PieceSplitter& splitter) {
  splitter.ended_line = splitter.length && splitter.piece[splitter.length - 1] == '\n';
  splitter.piece[splitter.length] = 0;
  splitter.length = 0;
  splitter.handle(splitter.piece, splitter.context);
}

// Every line arrives in pieces of at most 127 characters, and each piece counts as a line of its
// own, but for the identity line: an identity alone may take three times 256 characters.
void reader_piece(char* piece, void* context) {
  SettingsReader& reader = *static_cast<SettingsReader*>(context);
  bool ends = reader.splitter.ended_line;
  if (reader.in_identity_line) {
    identity_line_feed(reader.stored, piece);
  } else if (!apply_settings_line(piece, *reader.values, reader.stored, reader.unknown, reader.context)) {
    return;
  }
  reader.in_identity_line = !ends;
  if (ends) identity_line_end(reader.stored);
}

}  // namespace

void piece_splitter_init(PieceSplitter& splitter, PieceFn handle, void* context) {
  splitter.length = 0;
  splitter.ended_line = false;
  splitter.handle = handle;
  splitter.context = context;
}

void piece_splitter_feed(PieceSplitter& splitter, const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    splitter.piece[splitter.length++] = bytes[i];
    if (bytes[i] == '\n' || splitter.length == settings_piece_capacity - 1) emit_piece(splitter);
  }
}

void piece_splitter_finish(PieceSplitter& splitter) {
  if (splitter.length) emit_piece(splitter);
}

void settings_reader_init(SettingsReader& reader, Settings& values, InterfaceList& list,
                          UnknownLineFn unknown, void* context, const AnsiCalls* ansi) {
  piece_splitter_init(reader.splitter, reader_piece, &reader);
  reader.ended = false;
  reader.values = &values;
  reader.list = &list;
  stored_selection_init(reader.stored);
  reader.in_identity_line = false;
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

constexpr uint8_t utf8_mark[] = {0xEF, 0xBB, 0xBF};
constexpr uint8_t utf16le_mark[] = {0xFF, 0xFE};
constexpr uint8_t utf16be_mark[] = {0xFE, 0xFF};

// Text in the ANSI code page, as a text-mode read hands it over.
void feed_text(SettingsReader& reader, const char* bytes, size_t length) {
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
  bool hold = keep_high && count && is_high_surrogate(reader.units[count - 1]);
  if (hold) --count;
  char text[settings_unit_block * 3];
  size_t length = 0;
  if (count && reader.ansi && reader.ansi->utf16_to_ansi) {
    length = reader.ansi->utf16_to_ansi(reader.units, count, text, sizeof text);
    if (length > sizeof text) length = 0;
  }
  reader.unit_count = 0;
  if (hold) reader.units[reader.unit_count++] = reader.units[count];
  feed_text(reader, text, length);
}

// Either byte order; `big_endian` when the first byte of each unit is its high one.
void feed_utf16(SettingsReader& reader, const uint8_t* bytes, size_t length, bool big_endian) {
  for (size_t i = 0; i < length && !reader.ended; ++i) {
    if (!reader.has_odd_byte) {
      reader.odd_byte = bytes[i];
      reader.has_odd_byte = true;
      continue;
    }
    reader.has_odd_byte = false;
    reader.units[reader.unit_count++] = big_endian ? (char16_t)(reader.odd_byte << 8 | bytes[i])
                                                   : (char16_t)(reader.odd_byte | bytes[i] << 8);
    if (reader.unit_count == settings_unit_block) convert_units(reader, true);
  }
}

bool starts_like(const uint8_t* head, size_t length, const uint8_t* mark, size_t mark_length) {
  return length <= mark_length && memcmp(head, mark, length) == 0;
}

// Takes the first bytes until they tell the encoding; returns how many of `bytes` it took.
size_t take_head(SettingsReader& reader, const uint8_t* bytes, size_t length) {
  size_t taken = 0;
  while (reader.encoding == FileEncoding::undecided && taken < length) {
    reader.head[reader.head_length++] = bytes[taken++];
    size_t have = reader.head_length;
    bool utf8 = starts_like(reader.head, have, utf8_mark, sizeof utf8_mark);
    bool utf16le = starts_like(reader.head, have, utf16le_mark, sizeof utf16le_mark);
    bool utf16be = starts_like(reader.head, have, utf16be_mark, sizeof utf16be_mark);
    if (utf8 && have == sizeof utf8_mark) {
      reader.encoding = FileEncoding::bytes;
    } else if (utf16le && have == sizeof utf16le_mark) {
      reader.encoding = FileEncoding::utf16le;
    } else if (utf16be && have == sizeof utf16be_mark) {
      reader.encoding = FileEncoding::utf16be;
    } else if (!utf8 && !utf16le && !utf16be) {
      reader.encoding = FileEncoding::bytes;
      feed_text(reader, reinterpret_cast<const char*>(reader.head), have);
    }
  }
  return taken;
}

}  // namespace

void settings_reader_feed(SettingsReader& reader, const char* bytes, size_t length) {
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes);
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
    convert_units(reader, false);
  }
  piece_splitter_finish(reader.splitter);
  if (reader.in_identity_line) {
    identity_line_end(reader.stored);
    reader.in_identity_line = false;
  }
  if (reader.stored.numbers_read || reader.stored.identities_read) apply_stored_selection(reader.stored, *reader.list);
}

void read_settings_text(const char* bytes, size_t length, Settings& values, InterfaceList& list,
                        UnknownLineFn unknown, void* context, const AnsiCalls* ansi) {
  SettingsReader reader;
  settings_reader_init(reader, values, list, unknown, context, ansi);
  settings_reader_feed(reader, bytes, length);
  settings_reader_finish(reader);
}
