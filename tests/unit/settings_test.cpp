/*
 * Checks how settings text is written, read back and judged worth saving, using memory alone:
 * error codes, file kinds and paths go in as plain values and no test opens a file. Settings and a
 * FakeList go through format to text; read_text, or a SettingsReader that is fed in chunks, turns
 * bytes back into values, a selection and a Capture of the lines that matched no key.
 * Parameterized suites run one body over a table, so a new case is a new row. One limit ties many
 * cases together: a line is handled in pieces of at most 127 bytes, and a written ip_iface line
 * has to stay within one piece.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/settings_core.h"
#include "core/settings_reader.h"
#include "core/settings_save.h"
#include "latin1_ansi.h"

namespace {

// The exact bytes for a default Settings with no interface selected: CRLF after each line, colours
// in hex, the rest in decimal. A change of a default, of the key order or of the number format has
// to be made here too.
const char default_file[] =
    "x_pos=0\r\ny_pos=200\r\ntbar=0\r\nontop=0\r\nlogin_uptime=0\r\nuptime_seconds=1\r\n"
    "editfg=0x55FF55\r\neditbg=0x555555\r\nci_attr=4309829\r\ndebug=0\r\n";

// An interface list in memory: entries numbered by the given display indexes, in order.
struct FakeList {
  // Owns the entries that list and the next pointers point into. Growing or reassigning this
  // vector after construction would leave those pointers dangling.
  std::vector<InterfaceEntry> entries;
  InterfaceList list{};

  // The vector gets its final size before any address is taken, so the links made in the loop stay
  // valid. Indexes may repeat or come unsorted, as in {0, 0, 1} or {5, 3, 12}.
  explicit FakeList(const std::vector<int32_t>& indexes) : entries(indexes.size()) {
    for (size_t i = 0; i < indexes.size(); ++i) {
      // Zeroing gives each entry a clear selected flag and an empty description before the number
      // and the link are set.
      memset(&entries[i], 0, sizeof entries[i]);
      entries[i].display_index = indexes[i];
      // The last entry gets a null next, which ends the chain for code that walks from head.
      entries[i].next = i + 1 < indexes.size() ? &entries[i + 1] : nullptr;
    }
    // front and back are undefined on an empty vector, so an empty list gets null for both ends.
    list.head = entries.empty() ? nullptr : &entries.front();
    list.tail = entries.empty() ? nullptr : &entries.back();
  }
  // What the list keeps of the interfaces listed when a number alone was carried.
  ~FakeList() { free(list.listed); }
  // A copy would point into the entries of the first object, and both destructors would free the
  // same listed block. Deleting the copy also keeps the compiler from supplying a move.
  FakeList(const FakeList&) = delete;
  FakeList& operator=(const FakeList&) = delete;

  // Gives entries 0 to count - 1, so position and display index are equal and tests may use one
  // for the other. The return works without copy or move because C++17 builds the returned object
  // directly in the caller's variable.
  static FakeList numbered(int32_t count) {
    std::vector<int32_t> indexes;
    for (int32_t i = 0; i < count; ++i) indexes.push_back(i);
    return FakeList(indexes);
  }

  // Changes only the flags in the entries; numbers that the list carries from a stored selection
  // are left alone.
  void select_all(uint8_t value) {
    for (auto& entry : entries) entry.selected = value;
  }

  // One character per entry in list order, not by display index: with entries {0, 1, 2, 3},
  // selecting 0 and 2 gives "1010". An empty list gives "".
  std::string selection() const {
    std::string text;
    for (const auto& entry : entries) text += entry.selected ? '1' : '0';
    return text;
  }
};

// Collects the lines reported as unknown. add matches the plain callback type, so the object
// travels as the context pointer, which has to be a Capture that outlives the read; the text is
// copied into a string during the call.
struct Capture {
  std::vector<std::string> lines;
  static void add(const char* line, void* context) {
    static_cast<Capture*>(context)->lines.push_back(line);
  }
};

// Compares the returned length with strlen, which shows that the length leaves out the terminator
// and that no NUL sits inside the text. EXPECT is used because an ASSERT macro can only return
// from a void function.
std::string format(const Settings& values, const InterfaceList& list) {
  char text[settings_text_capacity];
  size_t length = format_settings(values, list, text, sizeof text);
  EXPECT_EQ(length, strlen(text));
  return std::string(text, length);
}

// Hands over the whole text in one call with its size, so NUL bytes inside the string reach the
// reader. The last argument supplies the code page conversion, so results do not hang on the
// machine that runs the test.
void read_text(const std::string& text, Settings& values, InterfaceList& list, Capture& unknown) {
  read_settings_text(text.data(), text.size(), values, list, Capture::add, &unknown, &latin1_calls);
}

// Clears the fields whose defaults are not zero; the others start at 0 already. From this base, a
// field that a line should not touch must still be 0 afterwards. A new field with a non-zero
// default needs clearing here as well.
Settings zeroed() {
  Settings values;
  values.y_pos = 0;
  values.uptime_seconds = values.editfg = values.editbg = values.ci_attr = 0;
  return values;
}

// Compares field by field, so a failure names the value that differs. A field added to Settings
// goes unchecked in the tests that rely on this until it gets its own line here.
void expect_same(const Settings& a, const Settings& b) {
  EXPECT_EQ(a.x_pos, b.x_pos);
  EXPECT_EQ(a.y_pos, b.y_pos);
  EXPECT_EQ(a.tbar, b.tbar);
  EXPECT_EQ(a.ontop, b.ontop);
  EXPECT_EQ(a.login_uptime, b.login_uptime);
  EXPECT_EQ(a.uptime_seconds, b.uptime_seconds);
  EXPECT_EQ(a.editfg, b.editfg);
  EXPECT_EQ(a.editbg, b.editbg);
  EXPECT_EQ(a.ci_attr, b.ci_attr);
  EXPECT_EQ(a.debug, b.debug);
}

}  // namespace

// The three entries are listed but unselected, which must leave out the ip_iface and ip_iface_id
// lines altogether instead of writing them empty.
TEST(SettingsFormat, DefaultsGiveTheTenLinesExactly) {
  FakeList none = FakeList::numbered(3);
  EXPECT_EQ(format(Settings{}, none.list), default_file);
}

// Positions are written as unsigned 32-bit numbers: -100 becomes 4294967296 - 100 = 4294967196.
// Colours have at least six hex digits, so 0xAB gives 0x0000AB while 0x12345678 keeps all eight.
// tbar is written as it stands, 2 and not 1.
TEST(SettingsFormat, EveryKindOfValue) {
  Settings values;
  values.x_pos = -100;
  values.y_pos = -1;
  values.tbar = 2;
  values.editfg = 0xAB;
  values.editbg = 0x12345678;
  values.ci_attr = 0xFFFFFFFF;
  FakeList list({0, 1, 2});
  list.entries[0].selected = 1;
  list.entries[2].selected = 1;
  strcpy(list.entries[0].description, "Intel(R) Ethernet Connection I219-V");
  // Holds each kind of character that is escaped as % and two hex digits: # would start a comment,
  // a comma separates names, % starts an escape, and E9 lies outside ASCII. The brackets and
  // blanks of the other description stay as they are.
  strcpy(list.entries[2].description, "Wi-Fi #2, 100% \xE9");
  EXPECT_EQ(format(values, list.list),
            "x_pos=4294967196\r\ny_pos=4294967295\r\ntbar=2\r\nontop=0\r\nlogin_uptime=0\r\n"
            "uptime_seconds=1\r\neditfg=0x0000AB\r\neditbg=0x12345678\r\nci_attr=4294967295\r\n"
            "debug=0\r\nip_iface=0,2\r\n"
            "ip_iface_id=Intel(R) Ethernet Connection I219-V,Wi-Fi %232%2C 100%25 %E9\r\n");
}

// Writes, reads into fresh objects and writes again; the second text must equal the first byte for
// byte.
TEST(SettingsFormat, RoundTripKeepsEveryValue) {
  Settings values;
  values.x_pos = -100;
  // The lowest 32-bit value is spelled as a difference because 2147483648 does not fit an int
  // before the minus sign is applied. It is the edge case for writing a position as unsigned and
  // reading it back as signed.
  values.y_pos = -2147483647 - 1;
  values.tbar = 1;
  values.ontop = 1;
  values.login_uptime = 1;
  values.uptime_seconds = 0;
  values.editfg = 0x00FF00;
  values.editbg = 0xFFFFFFFF;
  values.ci_attr = 0;
  values.debug = 1;
  FakeList list({0, 1, 2, 3});
  list.entries[1].selected = 1;
  list.entries[3].selected = 1;
  std::string text = format(values, list.list);

  // Starts from the defaults, and each of the ten values set above differs from its default, so a
  // key that the writer or the reader dropped shows up as a mismatch.
  Settings back;
  FakeList other({0, 1, 2, 3});
  Capture unknown;
  read_text(text, back, other.list, unknown);
  expect_same(back, values);
  EXPECT_EQ(back.x_pos, -100);
  EXPECT_EQ(other.selection(), "0101");
  EXPECT_TRUE(unknown.lines.empty());
  EXPECT_EQ(format(back, other.list), text);
}

namespace {

// One thing a user may do between start-up and the end. change is a plain function pointer, so its
// lambdas cannot capture anything and work only on the two arguments.
struct ChangeCase {
  const char* name;
  void (*change)(Settings& values, FakeList& list);
  bool saved_at_the_end;
};

class ChangedSinceTheLastSave : public testing::TestWithParam<ChangeCase> {};

}  // namespace

// The values as read at start-up count as saved; the end saves only what formats otherwise.
TEST_P(ChangedSinceTheLastSave, DecidesTheSaveAtTheEnd) {
  const ChangeCase& c = GetParam();
  Settings values;
  values.x_pos = 150;
  values.editfg = 0x20C0F0;
  FakeList list = FakeList::numbered(3);
  list.entries[1].selected = 1;
  // Empty content stands for nothing known yet; the remember_saved call below then treats the text
  // formatted from the start values as what the file holds.
  SavedContent saved{};
  std::string read = format(values, list.list);
  remember_saved(saved, read.data(), read.size());

  c.change(values, list);
  std::string now = format(values, list.list);
  // The decision compares formatted text, not single fields, so a value that is changed and then
  // put back causes no save.
  EXPECT_EQ(differs_from_saved(saved, now.data(), now.size()), c.saved_at_the_end);
  // Once saved, the same values are nothing to save again.
  remember_saved(saved, now.data(), now.size());
  EXPECT_FALSE(differs_from_saved(saved, now.data(), now.size()));
}

// The test starts with entry 1 selected, so "selection" adds a second number while
// "selection_cleared" makes the ip_iface lines vanish; both change the text. "position" moves
// y_pos from 200 to 201 and "colour" changes the last hex digit only, the smallest steps that
// still have to be saved. Names use letters, digits and underscores because they become part of
// the test names.
INSTANTIATE_TEST_SUITE_P(
    Settings, ChangedSinceTheLastSave,
    testing::Values(
        ChangeCase{"nothing", [](Settings&, FakeList&) {}, false},
        ChangeCase{"ontop_ticked", [](Settings& v, FakeList&) { v.ontop = 1; }, true},
        ChangeCase{"seconds_cleared", [](Settings& v, FakeList&) { v.uptime_seconds = 0; }, true},
        ChangeCase{"debug_ticked_and_cleared",
                   [](Settings& v, FakeList&) {
                     // Ends where it began, so the text is equal again and no save is due,
                     // although the value did change for a while.
                     v.debug = 1;
                     v.debug = 0;
                   },
                   false},
        ChangeCase{"position", [](Settings& v, FakeList&) { v.y_pos = 201; }, true},
        ChangeCase{"colour", [](Settings& v, FakeList&) { v.editbg = 0x555556; }, true},
        ChangeCase{"selection", [](Settings&, FakeList& l) { l.entries[2].selected = 1; }, true},
        ChangeCase{"selection_cleared", [](Settings&, FakeList& l) { l.select_all(0); }, true}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

// Follows one SavedContent through its states: nothing remembered, defaults remembered, then a
// change that is not remembered. This plain TEST can share its name with the parameterized suite
// because that one is registered under the prefix Settings/.
TEST(ChangedSinceTheLastSave, AnythingWhileNothingIsKnownAndAFailedSaveStaysOwed) {
  FakeList list = FakeList::numbered(2);
  SavedContent saved{};
  Settings values;
  std::string defaults = format(values, list.list);
  // Nothing read or written yet: even the defaults are worth a save.
  EXPECT_TRUE(differs_from_saved(saved, defaults.data(), defaults.size()));
  // From here on the defaults count as saved. The two checks below compare with this text, as
  // nothing is remembered after it.
  remember_saved(saved, defaults.data(), defaults.size());
  // A save that failed remembers nothing: the change is still owed at the end.
  values.ontop = 1;
  std::string changed = format(values, list.list);
  // Asking does not mark the text as saved. Only remember_saved does, so a caller has to leave
  // that call out when the write fails.
  EXPECT_TRUE(differs_from_saved(saved, changed.data(), changed.size()));
  // A content that only starts like the remembered one differs too.
  EXPECT_TRUE(differs_from_saved(saved, defaults.data(), defaults.size() - 2));
}

// One text and its whole effect: change applies the expected values to a zeroed Settings, and null
// means that no value moves.
struct LineCase {
  const char* name;
  const char* text;
  void (*change)(Settings&);
  const char* unknown;  // the traced line, or none
};

class SettingsLine : public testing::TestWithParam<LineCase> {};

// Compares all the fields, not just the one named in the text, so a line that also touched another
// key would fail.
TEST_P(SettingsLine, HasItsEffect) {
  const LineCase& c = GetParam();
  Settings values = zeroed();
  Settings expected = zeroed();
  if (c.change) c.change(expected);
  FakeList list({0, 1});
  Capture unknown;
  read_text(c.text, values, list.list, unknown);
  expect_same(values, expected);
  if (c.unknown) {
    EXPECT_EQ(unknown.lines, std::vector<std::string>{c.unknown});
  } else {
    // The first line is read only when the check fails, and then there is at least one, so
    // indexing an empty vector cannot happen here.
    EXPECT_TRUE(unknown.lines.empty()) << unknown.lines[0];
  }
}

// Keys match exactly from the first character: "Ontop=1" and " ontop=1" are both unknown, and the
// report keeps the leading blank. A # cuts the rest of a line, but the blank before it stays,
// hence "colour=1 ". Flags turn any non-zero number into 1, while tbar keeps 2. Numbers follow C
// prefixes: 010 is 8, and 5635925 is 0x55FF55 in decimal. 99999999999 exceeds 32 bits and stops at
// 0xFFFFFFFF, and 4294967196 reads as -100. A known key without digits is not reported.
INSTANTIATE_TEST_SUITE_P(
    Lines, SettingsLine,
    testing::Values(
        LineCase{"comment_after_value", "editfg=0x00FF00 # green", [](Settings& s) { s.editfg = 0x00FF00; }, nullptr},
        LineCase{"whole_line_comment", "# editfg=0x00FF00", nullptr, nullptr},
        LineCase{"key_case_matters", "Ontop=1", nullptr, "Ontop=1"},
        LineCase{"no_blank_before_key", " ontop=1", nullptr, " ontop=1"},
        LineCase{"flag_nonzero_is_one", "ontop=2", [](Settings& s) { s.ontop = 1; }, nullptr},
        LineCase{"tbar_as_read", "tbar=2", [](Settings& s) { s.tbar = 2; }, nullptr},
        LineCase{"ci_attr_hex", "ci_attr=0x41C345", [](Settings& s) { s.ci_attr = 0x41C345; }, nullptr},
        LineCase{"editfg_decimal", "editfg=5635925", [](Settings& s) { s.editfg = 0x55FF55; }, nullptr},
        LineCase{"negative_position", "x_pos=-100", [](Settings& s) { s.x_pos = -100; }, nullptr},
        LineCase{"written_negative_position", "y_pos=4294967196\r\n", [](Settings& s) { s.y_pos = -100; }, nullptr},
        LineCase{"octal", "editbg=010\n", [](Settings& s) { s.editbg = 8; }, nullptr},
        LineCase{"above_32_bits", "tbar=99999999999", [](Settings& s) { s.tbar = 0xFFFFFFFF; }, nullptr},
        LineCase{"blanks_before_value", "debug= \t7", [](Settings& s) { s.debug = 1; }, nullptr},
        LineCase{"no_digits", "login_uptime=x1", nullptr, nullptr},
        LineCase{"empty_lines", "\r\n\n\r\n", nullptr, nullptr},
        LineCase{"blank_line_is_not_empty", "  \r\n", nullptr, "  "},
        LineCase{"unknown_cut_and_stripped", "colour=1 # no such key\r\n", nullptr, "colour=1 "},
        LineCase{"any_order_lf_only", "debug=1\nx_pos=5\nuptime_seconds=9",
                 [](Settings& s) { s.debug = 1; s.x_pos = 5; s.uptime_seconds = 1; }, nullptr},
        LineCase{"later_line_wins", "tbar=1\r\ntbar=3\r\n", [](Settings& s) { s.tbar = 3; }, nullptr}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// Of "tbar=5", NUL, "ontop=1" only the part before the NUL counts, and the part after it is
// dropped without being reported. The next line is read as usual, and a line made of NUL bytes
// counts as empty.
TEST(SettingsRead, NulByteEndsItsLineOnly) {
  const char bytes[] = "tbar=5\0ontop=1\nlogin_uptime=1\n\0\0\n";
  Settings values = zeroed();
  FakeList list({0});
  Capture unknown;
  // The size comes from the array, less the literal's own terminator. Going through read_text with
  // this array would build a string that stops at the first NUL and hide the rest.
  read_settings_text(bytes, sizeof bytes - 1, values, list.list, Capture::add, &unknown,
                     &latin1_calls);
  EXPECT_EQ(values.tbar, 5u);
  EXPECT_EQ(values.ontop, 0u);
  EXPECT_EQ(values.login_uptime, 1u);
  EXPECT_TRUE(unknown.lines.empty());
}

// A text-mode read ends at a Ctrl-Z, whether the reader is fed all at once or a byte at a time.
TEST(SettingsRead, CtrlZEndsTheFile) {
  // The first Ctrl-Z stands right after "ontop=1", so that line has no line end and still has to
  // count. Everything behind it, debug and x_pos included, must have no effect.
  const std::string text = "tbar=1\r\nontop=1\x1A\r\ndebug=1\r\n\x1A\x1Ax_pos=7\r\n";
  // The cast keeps both items of the braced list the same type, without which the loop would not
  // compile.
  for (size_t chunk : {text.size(), (size_t)1}) {
    Settings values = zeroed();
    FakeList list({0});
    Capture unknown;
    SettingsReader reader;
    // The reader works on values, list and unknown as the bytes come in, so they are declared
    // before it and checked only after settings_reader_finish.
    settings_reader_init(reader, values, list.list, Capture::add, &unknown, &latin1_calls);
    for (size_t at = 0; at < text.size(); at += chunk)
      settings_reader_feed(reader, text.data() + at, std::min(chunk, text.size() - at));
    settings_reader_finish(reader);
    EXPECT_EQ(values.tbar, 1u) << "chunk " << chunk;
    EXPECT_EQ(values.ontop, 1u) << "chunk " << chunk;
    EXPECT_EQ(values.debug, 0u) << "chunk " << chunk;
    EXPECT_EQ(values.x_pos, 0) << "chunk " << chunk;
    EXPECT_TRUE(unknown.lines.empty()) << "chunk " << chunk;
  }
}

// A file as Windows' own tools save it: with a byte-order mark, UTF-8, UTF-16 LE or BE.
std::string utf16le(const std::u16string& text) {
  // The mark FF FE is the unit U+FEFF with its low byte first, the same order as the units below.
  std::string bytes = "\xFF\xFE";
  // Surrogate pairs need no special care: they are two units in a u16string and are written one
  // after the other. U+011A, for example, becomes the bytes 1A 01.
  for (char16_t unit : text) {
    bytes += (char)(unit & 0xFF);
    bytes += (char)(unit >> 8);
  }
  return bytes;
}

// Notepad's "UTF-16 BE": the high byte of each unit first, the mark included.
std::string utf16be(const std::u16string& text) {
  // FE FF is U+FEFF with the high byte first. U+011A becomes 01 1A here, the reverse of utf16le.
  std::string bytes = "\xFE\xFF";
  for (char16_t unit : text) {
    bytes += (char)(unit >> 8);
    bytes += (char)(unit & 0xFF);
  }
  return bytes;
}

// Takes the literal as an array, so its length is known and NUL bytes inside it survive; a string
// built from a pointer would end at the first one. N counts the terminator, which is left out.
template <size_t N>
std::string bytes_of(const char (&text)[N]) {
  return std::string(text, N - 1);
}

// bytes is a std::string and not a pointer because UTF-16 text is full of NUL bytes.
struct EncodingCase {
  const char* name;
  std::string bytes;
  void (*change)(Settings&);
  std::vector<std::string> unknown;  // the traced lines, exactly
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EncodingCase. Without it, a failure would print the raw bytes of the struct instead of the case
// name.
void PrintTo(const EncodingCase& c, std::ostream* out) { *out << c.name; }

class SettingsEncoding : public testing::TestWithParam<EncodingCase> {};

// Read whole, a byte at a time and in chunks of three bytes: a mark, a unit or a surrogate pair
// split between two reads gives the same.
TEST_P(SettingsEncoding, ReadsTheMarkedFormsAndAllElseAsToday) {
  const EncodingCase& c = GetParam();
  Settings expected = zeroed();
  if (c.change) c.change(expected);
  // Three is odd, so chunk borders fall inside two-byte units as well as between them, and also
  // inside the three-byte UTF-8 mark when text stands before it.
  for (size_t chunk : {c.bytes.size(), (size_t)1, (size_t)3}) {
    // The checks in expect_same report their own lines, which are the same for each chunk size;
    // the trace adds the size that failed.
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    // Values, capture and reader are all made anew for each chunk size, so nothing left over from
    // one pass can make the next one succeed.
    Settings values = zeroed();
    FakeList list({0});
    Capture unknown;
    SettingsReader reader;
    settings_reader_init(reader, values, list.list, Capture::add, &unknown, &latin1_calls);
    for (size_t at = 0; at < c.bytes.size(); at += chunk)
      settings_reader_feed(reader, c.bytes.data() + at, std::min(chunk, c.bytes.size() - at));
    // Many cases end without a line end, such as "tbar=6". Only this call tells the reader that no
    // more bytes follow and that the last line is complete.
    settings_reader_finish(reader);
    expect_same(values, expected);
    EXPECT_EQ(unknown.lines, c.unknown);
  }
}

// The first piece is # and 126 letters, a comment that leaves no trace. The next is 127 letters,
// then 300 - 126 - 127 = 47 remain, and both are reported as unknown lines. tbar=6 shows that
// reading goes on normally afterwards.
const std::u16string long_utf16_line = u"#" + std::u16string(300, u'a') + u"\r\ntbar=6";

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsEncoding,
    testing::Values(
        // Notepad's "UTF-8 with BOM".
        EncodingCase{"utf8_mark", bytes_of("\xEF\xBB\xBFx_pos=150\r\ny_pos=320\r\ntbar=1\r\n"),
                     [](Settings& s) { s.x_pos = 150; s.y_pos = 320; s.tbar = 1; }, {}},
        EncodingCase{"utf8_mark_alone", bytes_of("\xEF\xBB\xBF"), nullptr, {}},
        EncodingCase{"utf8_mark_later_is_text", bytes_of("tbar=1\r\n\xEF\xBB\xBFontop=1\r\n"),
                     [](Settings& s) { s.tbar = 1; }, {"\xEF\xBB\xBFontop=1"}},
        EncodingCase{"second_utf8_mark_is_text", bytes_of("\xEF\xBB\xBF\xEF\xBB\xBFtbar=1"), nullptr,
                     {"\xEF\xBB\xBFtbar=1"}},
        EncodingCase{"cut_utf8_mark_is_text", bytes_of("\xEF\xBBtbar=1\r\n"), nullptr,
                     {"\xEF\xBBtbar=1"}},
        EncodingCase{"file_of_a_cut_mark", bytes_of("\xEF\xBB"), nullptr, {"\xEF\xBB"}},
        EncodingCase{"ff_without_fe_is_text", bytes_of("\xFFtbar=1"), nullptr, {"\xFFtbar=1"}},
        EncodingCase{"fe_without_ff_is_text", bytes_of("\xFEtbar=1"), nullptr, {"\xFEtbar=1"}},
        EncodingCase{"file_of_half_a_utf16be_mark", bytes_of("\xFE"), nullptr, {"\xFE"}},
        // A mark counts at the very start only.
        EncodingCase{"utf16be_mark_later_is_text", bytes_of("tbar=1\r\n\xFE\xFFontop=1\r\n"),
                     [](Settings& s) { s.tbar = 1; }, {"\xFE\xFFontop=1"}},
        // Notepad's "UTF-16 BE", byte by byte.
        EncodingCase{"utf16be_exact", bytes_of("\xFE\xFF\0t\0b\0a\0r\0=\0" "2\0\r\0\n\0x\0_\0p\0o\0s\0=\0-\0" "9"),
                     [](Settings& s) { s.tbar = 2; s.x_pos = -9; }, {}},
        EncodingCase{"utf16be_file", utf16be(u"x_pos=150\r\ny_pos=320\r\ntbar=1\r\n"),
                     [](Settings& s) { s.x_pos = 150; s.y_pos = 320; s.tbar = 1; }, {}},
        EncodingCase{"utf16be_in_the_ansi_code_page",
                     utf16be(u"# Gr\u00F6\u00DFe\r\nGr\u00F6\u00DFe=1\r\ntbar=1"),
                     [](Settings& s) { s.tbar = 1; }, {"Gr\xF6\xDF" "e=1"}},
        EncodingCase{"utf16be_surrogate_pair", utf16be(u"x\U0001F600y=1"), nullptr, {"x?y=1"}},
        EncodingCase{"utf16be_pair_across_a_block",
                     utf16be(std::u16string(127, u'a') + u"\U0001F600=1"), nullptr,
                     {std::string(127, 'a'), "?=1"}},
        EncodingCase{"utf16be_ctrl_z_ends_the_file", utf16be(u"tbar=1\r\n\x001A\r\nontop=1"),
                     [](Settings& s) { s.tbar = 1; }, {}},
        // U+1A01 is the bytes 1A 01 in this order; U+011A is 01 1A.
        EncodingCase{"utf16be_unit_with_a_1a_byte_ends_nothing",
                     utf16be(u"tbar=1\r\n\u1A01\u011A=1\r\nontop=1"),
                     [](Settings& s) { s.tbar = 1; s.ontop = 1; }, {"??" "=1"}},
        // The last byte of an odd length is half a unit, whichever half it would be.
        EncodingCase{"utf16be_odd_byte_at_the_end", utf16be(u"tbar=4") + "1", [](Settings& s) { s.tbar = 4; },
                     {}},
        EncodingCase{"utf16be_mark_alone", bytes_of("\xFE\xFF"), nullptr, {}},
        EncodingCase{"utf16be_long_line", utf16be(long_utf16_line), [](Settings& s) { s.tbar = 6; },
                     {std::string(127, 'a'), std::string(47, 'a')}},
        // Windows PowerShell 5.1's Out-File, byte by byte.
        EncodingCase{"utf16le_exact", bytes_of("\xFF\xFEt\0b\0a\0r\0=\0" "2\0\r\0\n\0x\0_\0p\0o\0s\0=\0-\0" "9\0"),
                     [](Settings& s) { s.tbar = 2; s.x_pos = -9; }, {}},
        EncodingCase{"utf16le_file", utf16le(u"x_pos=150\r\ny_pos=320\r\ntbar=1\r\n"),
                     [](Settings& s) { s.x_pos = 150; s.y_pos = 320; s.tbar = 1; }, {}},
        EncodingCase{"utf16le_in_the_ansi_code_page",
                     utf16le(u"# Gr\u00F6\u00DFe\r\nGr\u00F6\u00DFe=1\r\ntbar=1"),
                     [](Settings& s) { s.tbar = 1; }, {"Gr\xF6\xDF" "e=1"}},
        EncodingCase{"utf16le_beyond_the_code_page", utf16le(u"\u043A\u043B\u044E\u0447=1\r\n"),
                     nullptr, {"????" "=1"}},
        EncodingCase{"utf16le_surrogate_pair", utf16le(u"x\U0001F600y=1"), nullptr, {"x?y=1"}},
        // A pair that the 128 units of one conversion would cut.
        EncodingCase{"utf16le_pair_across_a_block",
                     utf16le(std::u16string(127, u'a') + u"\U0001F600=1"), nullptr,
                     {std::string(127, 'a'), "?=1"}},
        EncodingCase{"utf16le_lone_high_surrogate_at_the_end", utf16le(u"tbar=3\r\nz\xD800"),
                     [](Settings& s) { s.tbar = 3; }, {"z?"}},
        EncodingCase{"utf16le_ctrl_z_ends_the_file", utf16le(u"tbar=1\r\n\x001A\r\nontop=1"),
                     [](Settings& s) { s.tbar = 1; }, {}},
        // U+011A is the bytes 1A 01.
        EncodingCase{"utf16le_unit_with_a_1a_byte_ends_nothing",
                     utf16le(u"tbar=1\r\n\u011A=1\r\nontop=1"),
                     [](Settings& s) { s.tbar = 1; s.ontop = 1; }, {"?=1"}},
        EncodingCase{"utf16le_nul_ends_its_line_only", utf16le(std::u16string(u"tbar=5\0ontop=1\nx_pos=4", 22)),
                     [](Settings& s) { s.tbar = 5; s.x_pos = 4; }, {}},
        // The last byte of an odd length is half a unit: as a unit it would make tbar 41.
        EncodingCase{"utf16le_odd_byte_at_the_end", utf16le(u"tbar=4") + "1", [](Settings& s) { s.tbar = 4; },
                     {}},
        EncodingCase{"utf16le_mark_alone", bytes_of("\xFF\xFE"), nullptr, {}},
        // Pieces of 127 bytes after the conversion, as in a file of bytes.
        EncodingCase{"utf16le_long_line", utf16le(long_utf16_line), [](Settings& s) { s.tbar = 6; },
                     {std::string(127, 'a'), std::string(47, 'a')}}),
    [](const testing::TestParamInfo<EncodingCase>& info) { return std::string(info.param.name); });

// text is the bare value without "ip_iface=", and selection is the expected string of flags in
// list order.
struct IfaceCase {
  const char* name;
  std::vector<int32_t> indexes;
  const char* text;
  const char* selection;
};

class IpIfaceRead : public testing::TestWithParam<IfaceCase> {};

TEST_P(IpIfaceRead, SelectsNamedEntriesOnly) {
  const IfaceCase& c = GetParam();
  FakeList list(c.indexes);
  // Everything starts selected, so a text that names nothing passes only if the reader really
  // clears the old selection.
  list.select_all(1);
  read_ip_iface(c.text, list.list);
  EXPECT_EQ(list.selection(), c.selection);
}

// Blanks and a sign may stand before a number: " 3, +1,-1" selects 3 and 1, and -1 names no entry.
// Reading stops for good at a character that is neither part of a number nor a comma, so "3x2;1"
// selects 3 alone. When two entries share a number, only the first one is selected.
INSTANTIATE_TEST_SUITE_P(
    Lists, IpIfaceRead,
    testing::Values(IfaceCase{"two_in_any_order", {0, 1, 2, 3}, "2,0", "1010"},
                    IfaceCase{"no_such_entry", {0, 1, 2}, "7", "000"},
                    IfaceCase{"zero_is_a_number", {0, 1, 2, 3}, "0", "1000"},
                    // An item without digits names no entry, entry 0 included.
                    IfaceCase{"empty_item_selects_nothing", {0, 1, 2, 3}, "1,,2", "0110"},
                    IfaceCase{"leading_empty_item", {0, 1, 2, 3}, ",3", "0001"},
                    IfaceCase{"empty_text_selects_nothing", {0, 1}, "", "00"},
                    IfaceCase{"blanks_only", {0, 1}, "  ", "00"},
                    IfaceCase{"signs_or_letters_without_digits", {0, 1, 2}, "-,+, x,2", "001"},
                    IfaceCase{"blanks_and_signs", {0, 1, 2, 3}, " 3, +1,-1", "0101"},
                    IfaceCase{"stops_at_other_characters", {0, 1, 2, 3}, "3x2;1", "0001"},
                    IfaceCase{"first_of_equal_numbers", {0, 0, 1}, "0", "100"}),
    [](const testing::TestParamInfo<IfaceCase>& info) { return std::string(info.param.name); });

// Two ip_iface lines do not add up: entries 0 and 1 from the first are cleared by the second, and
// only entry 2 stays.
TEST(IpIfaceRead, LaterLineReplacesTheSelection) {
  Settings values;
  FakeList list({0, 1, 2});
  Capture unknown;
  read_text("ip_iface=0,1\r\nip_iface=2\r\n", values, list.list, unknown);
  EXPECT_EQ(list.selection(), "001");
}

struct BoundCase {
  const char* name;
  int32_t first, last;  // selected display indexes of a list numbered 0..199
  // For 100 to 199 the limit is reached at 29 numbers: 29 * 3 digits and 28 commas are 115
  // characters, and a thirtieth would make 119 of the 118 allowed.
  size_t written;       // how many of them fit
};

class IpIfaceWrite : public testing::TestWithParam<BoundCase> {};

// Writes a selection that may be too long, checks the line's length and clean cut, then reads the
// whole file text into a fresh list. What comes back must be the first numbers that fit, with none
// cut short.
TEST_P(IpIfaceWrite, NeverWritesMoreThanReadsBackWhole) {
  const BoundCase& c = GetParam();
  FakeList list = FakeList::numbered(200);
  // Indexes the entries by display index, which works because numbered makes both the same.
  for (int32_t i = c.first; i <= c.last; ++i) list.entries[i].selected = 1;

  std::string file = format(Settings{}, list.list);
  // The = in the search text keeps it from matching the ip_iface_id line.
  size_t start = file.find("ip_iface=");
  ASSERT_NE(start, std::string::npos);
  std::string line = file.substr(start, file.find("\r\n", start) + 2 - start);
  ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
  // "ip_iface=" takes 9 characters and the list at most 118, together 127. One more and the reader
  // would split the line and take its tail for a line of its own.
  EXPECT_LE(line.size() - 2, 127u);
  // The character just before the CR is the end of the list; a comma there would mean that the cut
  // came after a separator and not after a whole number.
  EXPECT_NE(line[line.size() - 3], ',');

  FakeList back = FakeList::numbered(200);
  Settings values;
  Capture unknown;
  read_text(file, values, back.list, unknown);
  EXPECT_TRUE(unknown.lines.empty());
  std::string expected(200, '0');
  for (size_t i = 0; i < c.written; ++i) expected[c.first + i] = '1';
  EXPECT_EQ(back.selection(), expected);
}

// 0..42 joined take exactly 118 characters.
INSTANTIATE_TEST_SUITE_P(
    Bound, IpIfaceWrite,
    testing::Values(BoundCase{"one", 7, 7, 1}, BoundCase{"fits_exactly", 0, 42, 43},
                    BoundCase{"one_too_many", 0, 43, 43}, BoundCase{"three_digit_numbers", 100, 199, 29},
                    BoundCase{"all", 0, 199, 43}),
    [](const testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

// Numbers are written in list order and not sorted, hence "5,3,12". The returned length leaves out
// the terminator, for which the buffer needs one byte more than ip_iface_list_max.
TEST(IpIfaceWrite, TextAndSmallBuffer) {
  FakeList list({5, 3, 12});
  list.select_all(1);
  char text[ip_iface_list_max + 1];
  EXPECT_EQ(write_ip_iface(list.list, text, sizeof text), 6u);
  EXPECT_STREQ(text, "5,3,12");
  // "5,3" and its terminator take four of the five bytes. ",12" does not fit, so it is left out
  // whole: no "5,3," and no "5,3,1".
  char small[5];
  EXPECT_EQ(write_ip_iface(list.list, small, sizeof small), 3u);
  EXPECT_STREQ(small, "5,3");
  list.select_all(0);
  // An empty selection gives length 0, and format_settings then leaves the line out, which brings
  // back the default text.
  EXPECT_EQ(write_ip_iface(list.list, text, sizeof text), 0u);
  EXPECT_EQ(format(Settings{}, list.list), default_file);
}

TEST(SettingsRead, IpIfaceLineOf127CharactersReadsWhole) {
  // "0000...1,2,...,40" padded with zeros to 118 characters, then a 119th zero.
  std::string numbers;
  // Each number brings its own leading comma: 40 commas, 9 single digits and 31 pairs make 111
  // characters.
  for (int i = 1; i <= 40; ++i) numbers += "," + std::to_string(i);
  // Fills up with 118 - 111 = 7 zeros, which form one item and read as the number 0. The list
  // therefore names 0 to 40, that is 41 entries.
  std::string list118 = std::string(118 - numbers.size(), '0') + numbers;
  ASSERT_EQ(list118.size(), 118u);

  FakeList whole = FakeList::numbered(50);
  Settings values;
  Capture unknown;
  read_text("ip_iface=" + list118 + "\r\ntbar=1\r\n", values, whole.list, unknown);
  EXPECT_EQ(whole.selection(), std::string(41, '1') + std::string(9, '0'));
  EXPECT_TRUE(unknown.lines.empty());
  EXPECT_EQ(values.tbar, 1u);

  // One more character: the first piece ends in "4" (the cut 40), the rest "0" is a line of its own.
  FakeList cut = FakeList::numbered(50);
  // The same Capture serves both reads, so it is emptied to show only what the second one reports.
  unknown.lines.clear();
  read_text("ip_iface=0" + list118 + "\r\ntbar=2\r\n", values, cut.list, unknown);
  // Entries 0 to 39 are selected by their own items. Entry 40 stays clear, because its number was
  // cut to "4" at the 127-character border.
  std::string expected = std::string(40, '1') + std::string(10, '0');
  // Entry 4 is named twice, by its own item and by the cut 40; a repeated number leaves it
  // selected.
  expected[4] = '1';
  EXPECT_EQ(cut.selection(), expected);
  EXPECT_EQ(unknown.lines, std::vector<std::string>{"0"});
  EXPECT_EQ(values.tbar, 2u);
}

// Each piece is treated as a line of its own. "tbar=7" and 121 blanks fill the first 127 bytes,
// "x_pos=3" and 120 letters the next 127, so both keys stand at the start of a piece and are read;
// the "zz" left over is an unknown line.
TEST(SettingsRead, LongLineArrivesInPiecesOfAtMost127) {
  std::string line = "tbar=7" + std::string(121, ' ') + "x_pos=3" + std::string(120, 'y') + "zz";
  Settings values = zeroed();
  FakeList list({0});
  Capture unknown;
  read_text(line + "\n", values, list.list, unknown);
  EXPECT_EQ(values.tbar, 7u);
  EXPECT_EQ(values.x_pos, 3);
  EXPECT_EQ(unknown.lines, std::vector<std::string>{"zz"});
}

// pieces holds the expected output in order, line ends included, since the splitter passes them
// on.
struct PieceCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> pieces;
};

class Pieces : public testing::TestWithParam<PieceCase> {};

// Copies the piece into a string at once, so the test does not depend on how long the pointer
// stays valid.
void collect_piece(char* piece, void* context) {
  static_cast<std::vector<std::string>*>(context)->push_back(piece);
}

TEST_P(Pieces, SplitLikeALineReaderWith128Bytes) {
  const PieceCase& c = GetParam();
  // One more than the size feeds everything in a single call and keeps the step above zero for the
  // empty case. With 50, the 127-byte borders fall inside a chunk, so pieces have to be put
  // together across calls.
  for (size_t chunk : {c.bytes.size() + 1, size_t(1), size_t(50)}) {
    std::vector<std::string> pieces;
    PieceSplitter splitter;
    piece_splitter_init(splitter, collect_piece, &pieces);
    for (size_t at = 0; at < c.bytes.size(); at += chunk) {
      piece_splitter_feed(splitter, c.bytes.data() + at, std::min(chunk, c.bytes.size() - at));
    }
    // Hands out a last piece without a line end, such as "d" in "a\nbc\n\nd"; with no bytes
    // pending it must add nothing, as the empty case shows.
    piece_splitter_finish(splitter);
    EXPECT_EQ(pieces, c.pieces) << "chunk " << chunk;
  }
}

// A piece ends after an LF or at 127 bytes, one less than the 128 of the buffer, and the line end
// counts: 126 letters and LF fit, 127 letters push the CR LF into a piece of their own, and 126
// letters with CR LF split between CR and LF. 300 letters give 127 + 127 + 46.
INSTANTIATE_TEST_SUITE_P(
    Split, Pieces,
    testing::Values(
        PieceCase{"empty", "", {}},
        PieceCase{"lf_lines_and_last_without_end", "a\nbc\n\nd", {"a\n", "bc\n", "\n", "d"}},
        PieceCase{"crlf_lines", "a\r\nb\r\n", {"a\r\n", "b\r\n"}},
        PieceCase{"fits_with_its_end", std::string(126, 'x') + "\n", {std::string(126, 'x') + "\n"}},
        PieceCase{"end_in_next_piece", std::string(127, 'x') + "\r\n", {std::string(127, 'x'), "\r\n"}},
        PieceCase{"cr_and_lf_apart", std::string(126, 'x') + "\r\n", {std::string(126, 'x') + "\r", "\n"}},
        PieceCase{"long_line", std::string(300, 'x'),
                  {std::string(127, 'x'), std::string(127, 'x'), std::string(46, 'x')}}),
    [](const testing::TestParamInfo<PieceCase>& info) { return std::string(info.param.name); });

// Removes CR and LF in any mix and number, but only from the end: "a\rb" keeps its CR, and the
// blank in "a \n" stays. A text of nothing but line ends becomes empty.
TEST(StripLineEnd, RemovesOnlyTrailingCrAndLf) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"a\r\n", "a"}, {"a\n\r\n\r", "a"}, {"\r\n", ""}, {"", ""}, {"a\rb", "a\rb"}, {"a \n", "a "}};
  for (const auto& c : cases) {
    // strip_line_end works in place, so each literal is copied into a writable buffer first; a new
    // row has to fit 16 bytes with its terminator.
    char text[16];
    strcpy(text, c.in);
    strip_line_end(text);
    EXPECT_STREQ(text, c.out) << c.in;
  }
}

// The range is 32 bits even where unsigned long has 64: 4294967296 gives 0xFFFFFFFF. A minus wraps
// a value in range, so -100 gives 4294967196, but a number too large stays at the maximum with or
// without its sign. "08" is octal and stops before the 8, giving 0, and so does text without
// digits.
TEST(ParseNumber, ReadsLikeStrtoulWith32Bits) {
  struct {
    const char* text;
    uint32_t value;
  } cases[] = {{"0x1F", 31},          {"0XfF", 255},     {"017", 15},          {"08", 0},
               {"  42z", 42},         {"+7", 7},         {"-1", 0xFFFFFFFF},   {"-100", 4294967196u},
               {"4294967295", 0xFFFFFFFF}, {"4294967296", 0xFFFFFFFF}, {"-4294967296", 0xFFFFFFFF},
               {"0x", 0},             {"0xg", 0},        {"", 0},              {"abc", 0}};
  for (const auto& c : cases) EXPECT_EQ(parse_number(c.text), c.value) << c.text;
}

// The bool tells a real 0 from no number at all, which is how an empty list item is kept from
// selecting entry 0. " + 1" has no digits, since none directly follow the sign.
TEST(ParseIntDigits, SaysWhetherAnyDigitWasThere) {
  struct {
    const char* text;
    bool digits;
    int32_t value;  // when there were digits; otherwise the number is left as 99
  } cases[] = {{"0", true, 0},   {" -12,", true, -12}, {"+7x", true, 7}, {"", false, 99},
               {",3", false, 99}, {"-", false, 99},    {" + 1", false, 99}, {"x1", false, 99}};
  for (const auto& c : cases) {
    // 99 is a marker: it has to be still there when no digits were found, which shows that the
    // function leaves the output alone in that case.
    int32_t number = 99;
    EXPECT_EQ(parse_int_digits(c.text, &number), c.digits) << c.text;
    EXPECT_EQ(number, c.value) << c.text;
    // parse_int has no way to report missing digits, so it is compared only where there were some;
    // 99 says nothing about its result.
    if (c.digits) {
      EXPECT_EQ(parse_int(c.text), c.value) << c.text;
    }
  }
}

// Writing in place is chosen for the three codes that mean a file in use, and refused for the
// other codes in the table, where the file is missing or the disk is full.
TEST(SaveRefused, WritesInPlaceOnlyWhenTheFileIsInUse) {
  const struct {
    uint32_t code;
    bool in_place;
  } cases[] = {{5, true},     // access denied: held open without delete sharing
               {32, true},    // sharing violation
               {33, true},    // lock violation
               {2, false},    // the file or the folder is gone
               {3, false},
               {112, false},  // disk full
               {87, false}};
  for (const auto& c : cases) EXPECT_EQ(write_in_place_after(c.code), c.in_place) << c.code;
}

// The rows follow an order of precedence. A file that could not be opened gives replace_name
// whatever else is set. A link count above 1 gives in_place, even when the path leads elsewhere.
// After that, a final path elsewhere gives replace_target, and a reparse point whose final path
// failed gives in_place. Everything else, a link count of 0 included, gives replace_name.
TEST(SaveRoute, ALinkedFileIsWrittenWhereTheLinkLeads) {
  const struct {
    const char* name;
    SettingsFileKind kind;
    SaveRoute route;
  } cases[] = {
      // opened, link count, reparse point, final path
      {"no_file_yet", {false, 0, false, FinalPath::no_call}, SaveRoute::replace_name},
      {"cannot_be_asked", {false, 0, true, FinalPath::elsewhere}, SaveRoute::replace_name},
      {"ordinary_file", {true, 1, false, FinalPath::same}, SaveRoute::replace_name},
      {"ordinary_file_before_vista", {true, 1, false, FinalPath::no_call}, SaveRoute::replace_name},
      {"ordinary_file_path_unknown", {true, 1, false, FinalPath::failed}, SaveRoute::replace_name},
      {"no_link_count", {true, 0, false, FinalPath::same}, SaveRoute::replace_name},
      {"hard_link", {true, 2, false, FinalPath::same}, SaveRoute::in_place},
      {"hard_link_before_vista", {true, 2, false, FinalPath::no_call}, SaveRoute::in_place},
      {"one_of_many_names", {true, 1024, false, FinalPath::failed}, SaveRoute::in_place},
      // Windows shows the link by its attributes, Wine by its final path alone.
      {"symbolic_link", {true, 1, true, FinalPath::elsewhere}, SaveRoute::replace_target},
      {"symbolic_link_under_wine", {true, 1, false, FinalPath::elsewhere}, SaveRoute::replace_target},
      {"link_whose_target_is_unknown", {true, 1, true, FinalPath::failed}, SaveRoute::in_place},
      // A reparse point that is no link (a file of a cloud folder): the file itself.
      {"reparse_point_in_place", {true, 1, true, FinalPath::same}, SaveRoute::replace_name},
      {"reparse_point_before_vista", {true, 1, true, FinalPath::no_call}, SaveRoute::replace_name},
      {"link_to_a_hard_link", {true, 2, true, FinalPath::elsewhere}, SaveRoute::in_place},
      {"link_to_a_hard_link_unknown", {true, 3, true, FinalPath::failed}, SaveRoute::in_place},
  };
  for (const auto& c : cases) EXPECT_EQ(save_route(c.kind), c.route) << c.name;
}

TEST(SaveRoute, FinalPathIsTheNameInItsLongForm) {
  const struct {
    const char16_t* final_path;
    const char16_t* name;
    bool same;
  } cases[] = {
      {u"\\\\?\\C:\\Tools\\quelto.ini", u"C:\\Tools\\quelto.ini", true},
      {u"\\\\?\\C:\\Tools\\quelto.ini", u"c:\\tools\\QUELTO.INI", true},
      {u"\\\\?\\C:\\Tools\\quelto.ini", u"\\\\?\\C:\\Tools\\quelto.ini", true},
      {u"\\\\?\\UNC\\server\\share\\quelto.ini", u"\\\\server\\share\\quelto.ini", true},
      {u"\\\\?\\unc\\server\\share\\quelto.ini", u"\\\\SERVER\\share\\quelto.ini", true},
      {u"\\\\?\\UNC\\server\\share\\quelto.ini", u"\\\\?\\UNC\\server\\share\\quelto.ini", true},
      {u"\\\\?\\C:\\Gr\u00F6\u00DFe\\quelto.ini", u"C:\\Gr\u00F6\u00DFe\\quelto.ini", true},
      // Where a link leads.
      {u"\\\\?\\D:\\Sync\\quelto.ini", u"C:\\Tools\\quelto.ini", false},
      {u"\\\\?\\C:\\Tools\\synced\\quelto.ini", u"C:\\Tools\\quelto.ini", false},
      {u"\\\\?\\C:\\Tools\\quelto.ini", u"C:\\Tools\\quelto.ini.lnk", false},
      {u"\\\\?\\C:\\Tools\\quelto.ini.bak", u"C:\\Tools\\quelto.ini", false},
      // A mapped drive or a drive of its own for a shared folder: the same folder by another name.
      {u"\\\\?\\UNC\\server\\share\\quelto.ini", u"Z:\\quelto.ini", false},
      {u"\\\\?\\C:\\share\\quelto.ini", u"\\\\C\\share\\quelto.ini", false},
      {u"\\\\?\\C:\\PROGRAM FILES\\quelto.ini", u"C:\\PROGRA~1\\quelto.ini", false},
      // Only ASCII letters are folded.
      {u"\\\\?\\C:\\GR\u00D6SSE\\quelto.ini", u"C:\\gr\u00F6sse\\quelto.ini", false},
      {u"", u"C:\\Tools\\quelto.ini", false},
  };
  // Failures give the row number because the char16_t texts would not print as readable text.
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(final_path_is_name(cases[i].final_path, cases[i].name), cases[i].same) << "row " << i;
}

// A missing file or folder (2, 3) gives create however long the wait was. The codes for a file in
// use (5, 32, 33) give retry below 2000 ms and keep from exactly 2000 on. The other codes give
// keep at once.
TEST(UnreadableFileAtStart, MissingIsCreatedHeldIsWaitedForThenKept) {
  const struct {
    uint32_t code, waited_ms;
    UnreadableFile step;
  } cases[] = {
      {2, 0, UnreadableFile::create},     {3, 0, UnreadableFile::create},
      // Gone while waited for: created after all.
      {2, 1500, UnreadableFile::create},  {2, 5000, UnreadableFile::create},
      {32, 0, UnreadableFile::retry},     {32, 1999, UnreadableFile::retry},
      {32, 2000, UnreadableFile::keep},   {32, 60000, UnreadableFile::keep},
      {5, 0, UnreadableFile::retry},      {5, 2000, UnreadableFile::keep},
      {33, 100, UnreadableFile::retry},
      // A name that cannot be opened for another reason is not waited for: an invalid or
      // cut name, a bad path, a device.
      {123, 0, UnreadableFile::keep},     {206, 0, UnreadableFile::keep},
      {161, 0, UnreadableFile::keep},     {87, 0, UnreadableFile::keep},
      {1, 0, UnreadableFile::keep},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unreadable_file_step(c.code, c.waited_ms), c.step) << c.code << " after " << c.waited_ms;
  // Ties the constant to the rows at 1999 and 2000 ms above; a new limit means changing those rows
  // too.
  EXPECT_EQ(settings_read_patience_ms, 2000u);
}

// The last dot counts wherever it stands, even in a folder name: "C:\a.b\quelto" becomes
// "C:\a.ini". Without a dot the result is code 11, and for an empty path code 2. The buffer has
// room for 258 characters and a terminator: 3 + 251 + 4 just fits, while 3 + 253 + 4 = 260 gives
// 206.
TEST(ReplaceExtension, FromTheLastDot) {
  struct {
    std::string path;
    unsigned code;
    std::string result;  // destination afterwards, which starts as "old"
  } cases[] = {
      {"C:\\q\\quelto.exe", 0, "C:\\q\\quelto.ini"},
      {"C:\\q\\quelto.x.exe", 0, "C:\\q\\quelto.x.ini"},
      {"C:\\a.b\\quelto", 0, "C:\\a.ini"},
      {"C:\\q\\quelto", 11, "old"},
      {"", 2, "old"},
      {"C:\\" + std::string(251, 'p') + ".exe", 0, "C:\\" + std::string(251, 'p') + ".ini"},
      {"C:\\" + std::string(253, 'p') + ".e", 206, "old"},
  };
  for (const auto& c : cases) {
    // Starts as "old" to show that a call which returns an error leaves the destination as it was.
    char destination[259] = "old";
    EXPECT_EQ(replace_extension(c.path.c_str(), ".ini", destination), c.code) << c.path;
    EXPECT_EQ(destination, c.result) << c.path;
  }
}

// Numbers of the stored selection that name no entry of this run are written back after the
// selected ones, so an interface absent at one start is selected again when it is back.
struct CarryCase {
  // Besides the selection, each row gives what the next save writes, because carried numbers
  // cannot be seen in the entries.
  const char* name;
  std::vector<int32_t> indexes;
  const char* text;
  const char* selection;
  const char* written;  // the ip_iface value of the next save, "" for no line
};

// The value of the file's ip_iface line, "" when there is none.
std::string ini_line(const std::string& file) {
  // The = keeps ip_iface_id from matching. The line must end in CR LF, as format_settings writes
  // it.
  size_t start = file.find("ip_iface=");
  if (start == std::string::npos) return "";
  // Skips the 9 characters of "ip_iface=".
  start += 9;
  return file.substr(start, file.find("\r\n", start) - start);
}

class IpIfaceCarry : public testing::TestWithParam<CarryCase> {};

// Reads one line and formats straight away, as a run without any change by the user would.
TEST_P(IpIfaceCarry, KeepsNumbersNamingNoEntryAfterTheSelected) {
  const CarryCase& c = GetParam();
  FakeList list(c.indexes);
  Settings values;
  Capture unknown;
  read_text(std::string("ip_iface=") + c.text + "\r\n", values, list.list, unknown);
  EXPECT_EQ(list.selection(), c.selection);
  EXPECT_EQ(ini_line(format(values, list.list)), c.written);
}

// Selected numbers come first in list order, then the absent ones in the order they were stored:
// "7,2,5,0" gives "0,2" and then "7,5". An absent number is carried once however often it is
// stored, so "4,1,4,4" gives "1,4". Negative numbers and items without digits are dropped. With no
// entries at all, the stored list comes back as it was.
INSTANTIATE_TEST_SUITE_P(
    Lists, IpIfaceCarry,
    testing::Values(CarryCase{"absent_one_alone", {0, 1}, "5", "00", "5"},
                    CarryCase{"absent_ones_follow_the_selected", {0, 1, 2, 3}, "7,2,5,0", "1010", "0,2,7,5"},
                    CarryCase{"repeats_once", {0, 1}, "4,1,4,4", "01", "1,4"},
                    CarryCase{"negative_never_names_an_entry", {0, 1}, "-3,1", "01", "1"},
                    CarryCase{"items_without_digits_carry_nothing", {0}, ",x,+,9", "0", "9"},
                    CarryCase{"empty_list_carries_everything", {}, "3,1", "", "3,1"},
                    CarryCase{"all_present_as_today", {0, 1, 2}, "2,0", "101", "0,2"}),
    [](const testing::TestParamInfo<CarryCase>& info) { return std::string(info.param.name); });

TEST(IpIfaceCarry, SurvivesChangesOfTheSelectionAndLaterLines) {
  FakeList list({0, 1, 2});
  Settings values;
  Capture unknown;
  read_text("ip_iface=9,1\r\n", values, list.list, unknown);
  // The user adds entry 2 and removes entry 1: the absent one stays behind them.
  list.entries[2].selected = 1;
  // Entry 1 is present in this run, so clearing it really removes its number; only numbers without
  // an entry are carried along.
  list.entries[1].selected = 0;
  EXPECT_EQ(ini_line(format(values, list.list)), "2,9");
  list.entries[2].selected = 0;
  // With nothing selected, the carried number alone still brings the ip_iface line out.
  EXPECT_EQ(ini_line(format(values, list.list)), "9");
  // A later line replaces the carried numbers too.
  read_text("ip_iface=9\r\nip_iface=8,0\r\n", values, list.list, unknown);
  EXPECT_EQ(list.selection(), "100");
  // The last line in the text decides: 8 takes the place of the carried 9, and 0 is selected
  // because it is present.
  EXPECT_EQ(ini_line(format(values, list.list)), "0,8");
}

TEST(IpIfaceCarry, StaysWithinTheBoundSelectedFirst) {
  // Entries 0..35 and three absent numbers are stored; the user then adds 36..39. The 40
  // selected take 109 characters; "100" fits after them (113), "101" too (117), "102" would
  // make 121 of the 118 allowed.
  FakeList list = FakeList::numbered(40);
  Settings values;
  Capture unknown;
  std::string text = "ip_iface=100,101,102";
  // The three absent numbers come first in the stored text and still have to be written behind the
  // selected ones.
  for (int i = 0; i <= 35; ++i) text += "," + std::to_string(i);
  read_text(text + "\r\n", values, list.list, unknown);
  // The line has 9 + 109 = 118 characters and so arrives in one piece. If it had been split, the
  // counts below would mean nothing, hence ASSERT.
  ASSERT_TRUE(unknown.lines.empty());
  for (int i = 36; i < 40; ++i) list.entries[i].selected = 1;
  std::string written = ini_line(format(values, list.list));
  std::string expected;
  // The comma after 39 is kept on purpose: it separates the selected numbers from the carried ones
  // added next.
  for (int i = 0; i < 40; ++i) expected += std::to_string(i) + ",";
  expected += "100,101";
  EXPECT_EQ(written, expected);
  EXPECT_EQ(written.size(), 117u);

  // The longest list of absent numbers (0..42 take 118 characters) comes back whole.
  FakeList empty({});
  std::string longest;
  for (int i = 0; i <= 42; ++i) longest += (i ? "," : "") + std::to_string(i);
  // 9 + 118 = 127 characters, the longest line that still arrives whole. No entry exists, so all
  // 43 numbers are carried.
  read_text("ip_iface=" + longest + "\r\n", values, empty.list, unknown);
  EXPECT_EQ(ini_line(format(values, empty.list)), longest);
}

// The folder name holds a dot too, but the one before exe comes later and is the one used.
// Characters outside any single code page must come through unchanged.
TEST(ReplaceExtension, Utf16PathKeepsEveryCharacter) {
  char16_t destination[259] = u"old";
  EXPECT_EQ(replace_extension(u"C:\\\u0141ukasz\\\u041f\u0440.\u4e2d\\quelto.exe", u".ini", destination), 0u);
  EXPECT_EQ(std::u16string(destination), u"C:\\\u0141ukasz\\\u041f\u0440.\u4e2d\\quelto.ini");
  // 3 + 253 + 2 = 258 units are in the path, and with ".ini" it would be 260, two more than fit
  // beside the terminator.
  std::u16string long_path = u"C:\\" + std::u16string(253, u'\u0436') + u".e";
  EXPECT_EQ(replace_extension(long_path.c_str(), u".ini", destination), 206u);
  EXPECT_EQ(replace_extension(u"C:\\q\\quelto", u".ini", destination), 11u);
  EXPECT_EQ(replace_extension(u"", u".ini", destination), 2u);
  // The three calls that returned an error used the same buffer, so finding the first result here
  // shows that none of them wrote to it.
  EXPECT_EQ(std::u16string(destination), u"C:\\\u0141ukasz\\\u041f\u0440.\u4e2d\\quelto.ini");
}
