/*
 * Checks how build_error_text chooses and trims a message and how format_trace keeps to its
 * buffer. System messages come from three scripted functions that reach their Script through the
 * context argument, and the fixture owns both that Script and the buffer the messages are built
 * in. The Script's counters then show whether the system was asked, with which code, and whether
 * its text was given back. format_trace takes a va_list, so a small variadic wrapper calls it.
 */
#include <gtest/gtest.h>

#include <stdarg.h>
#include <string.h>

#include <string>

#include "core/error_text_core.h"

namespace {

// A scripted system message lookup.
struct Script {
  int succeeds = 1;
  const char* text = nullptr;  // copied into a fresh allocation per lookup
  uint32_t error = 0;
  uint32_t looked_up = 0;
  int lookups = 0;
  int released = 0;
};

// A text is duplicated for each lookup because scripted_release frees it. Success with a null text
// is possible too, and is how the null-buffer fallback is reached.
int scripted_lookup(void* context, uint32_t code, char** text) {
  Script& s = *static_cast<Script*>(context);
  s.looked_up = code;
  ++s.lookups;
  *text = s.succeeds && s.text ? strdup(s.text) : nullptr;
  return s.succeeds;
}

void scripted_release(void* context, char* text) {
  ++static_cast<Script*>(context)->released;
  free(text);
}

uint32_t scripted_error(void* context) { return static_cast<Script*>(context)->error; }

class ErrorText : public testing::Test {
 protected:
  // Copies the result into a string, so it survives the next build; build itself may return a
  // pointer into the shared buffer.
  std::string text(uint32_t code) { return build(code); }
  const char* build(uint32_t code) {
    MessageSource source = {scripted_lookup, scripted_release, scripted_error, &script};
    return build_error_text(code, source, buffer);
  }
  Script script;
  char buffer[error_text_length];
};

struct TableCase {
  uint32_t code;
  const char* text;
};

// Tables are searched by magnitude: -11013 gets the text for 11013, with the number printed
// without its sign.
TEST_F(ErrorText, TableTextsComeBeforeTheSystem) {
  const TableCase cases[] = {
      {11000, "IP_STATUS_BASE (11000)"},   {11001, "WSAHOST_NOT_FOUND (11001)"},
      {11010, "IP_REQ_TIMED_OUT (11010)"}, {11022, "IP_UNLOAD (11022)"},
      {static_cast<uint32_t>(-11013), "IP_TTL_EXPIRED_TRANSIT (11013)"},
      {40, "SNMP No Response Received"},   {44, "SNMP NOTRAPS"},
      {48, "SNMP INVALID_BUFFER"},         {static_cast<uint32_t>(-47), "SNMP INVALID_SESSION"},
  };
  script.text = "system text";
  for (const TableCase& c : cases) {
    const char* got = build(c.code);
    EXPECT_STREQ(got, c.text) << c.code;
    // A table text is returned in place, not copied into the caller's buffer.
    EXPECT_NE(got, buffer) << c.code;
  }
  EXPECT_EQ(script.lookups, 0);
}

TEST_F(ErrorText, CodesBesideTheTablesGoToTheSystem) {
  script.text = "from system";
  // The neighbours of the two table ranges, 11000 to 11022 and 40 to 48, and zero.
  for (uint32_t code : {10999u, 11023u, 39u, 49u, 0u}) {
    EXPECT_EQ(text(code), "from system") << code;
    EXPECT_EQ(script.looked_up, code);
  }
  // Five lookups need five releases, since each handed out its own allocation.
  EXPECT_EQ(script.released, script.lookups);
}

TEST_F(ErrorText, NegativeCodesCountByMagnitude) {
  script.text = "Access is denied.\r\n";
  EXPECT_EQ(text(static_cast<uint32_t>(-5)), "Access is denied.");
  EXPECT_EQ(script.looked_up, 5u);

  script.succeeds = 0;
  script.error = 317;
  EXPECT_EQ(text(static_cast<uint32_t>(-1234)), "FormatMessage(): no message for error code 1234");
  // This code has no positive signed 32-bit counterpart, so the magnitude must be held unsigned.
  // For the next one, 4294967296 - 2147500037 = 2147467259.
  EXPECT_EQ(text(0x80000000u), "FormatMessage(): no message for error code 2147483648");
  EXPECT_EQ(text(0x80004005u), "FormatMessage(): no message for error code 2147467259");
}

// Three ways to end up without a text: success with a null buffer, failure with error 317, which
// names only the code, and failure with another error, which names both. Nothing was allocated in
// these cases, so nothing may be released.
TEST_F(ErrorText, Fallbacks) {
  script.succeeds = 1;
  script.text = nullptr;
  script.error = 8;
  EXPECT_EQ(text(1), "NULL buffer in response from FormatMessage() [8]");
  EXPECT_EQ(script.released, 0);

  script.succeeds = 0;
  script.error = 317;
  EXPECT_EQ(text(99999), "FormatMessage(): no message for error code 99999");

  script.error = 87;
  EXPECT_EQ(text(12), "FormatMessage() failed: [87], errcode 12");
  EXPECT_EQ(script.released, 0);
}

// Carriage returns and line feeds go only from the end: the inner pair of the first text stays,
// and a text of nothing else becomes empty.
TEST_F(ErrorText, OnlyTrailingLineEndsAreStripped) {
  const TableCase cases[] = {
      {1, "one\r\ntwo\r\n"}, {2, "lf only\n\n\n"}, {3, "\r\n"}, {4, "no end"}, {5, "cr\r"},
  };
  const char* expected[] = {"one\r\ntwo", "lf only", "", "no end", "cr"};
  for (size_t i = 0; i < sizeof cases / sizeof *cases; ++i) {
    script.text = cases[i].text;
    EXPECT_EQ(text(cases[i].code), expected[i]) << i;
  }
}

TEST_F(ErrorText, LongSystemTextIsCutToTheBuffer) {
  std::string longer(1500, 'x');
  longer += "\r\n";
  script.text = longer.c_str();
  // Filled so that the terminator strlen finds is one that the build wrote.
  memset(buffer, '?', sizeof buffer);
  const char* got = build(7);
  EXPECT_EQ(strlen(got), error_text_length - 1);
  EXPECT_EQ(script.released, 1);

  // Line ends that fall at the cut are still stripped.
  std::string ends(1022, 'y');
  ends += "\r\n\r\n";
  script.text = ends.c_str();
  EXPECT_EQ(text(7), std::string(1022, 'y'));
}

TEST_F(ErrorText, NextBuiltTextReplacesTheBufferTablesStay) {
  script.text = "first";
  // Kept as raw pointers, not copies, to show which text changes when the buffer is written again.
  const char* first = build(2);
  const char* table = build(11002);
  script.text = "second";
  build(3);
  EXPECT_STREQ(first, "second");
  EXPECT_STREQ(table, "WSATRY_AGAIN (11002)");
}

int format(char* buf, size_t len, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = format_trace(buf, len, fmt, args);
  va_end(args);
  return n;
}

TEST(FormatTrace, LongLineIsCutNeverOverrun) {
  // The guard directly follows the line, so an overrun of up to 64 bytes would change its '#'
  // characters.
  struct Guarded {
    char line[trace_line_length];
    char guard[64];
  } g;
  memset(&g, '#', sizeof g);
  std::string longer(5000, 'a');
  format(g.line, sizeof g.line, "Quelto: [%s] %08X\n", longer.c_str(), 0x0111u);
  EXPECT_EQ(strlen(g.line), trace_line_length - 1);
  EXPECT_EQ(std::string(g.line, 9), "Quelto: [");
  for (char c : g.guard) ASSERT_EQ(c, '#');
}

TEST(FormatTrace, FittingLineIsExact) {
  char line[trace_line_length];
  // 4000000000 does not fit a signed 32-bit integer, so it would print as negative if %u were
  // treated as signed.
  format(line, sizeof line, "%s: %u %d %X 0x%08X\n", "LoadMenu", 4000000000u, -7, 0xBEEFu, 0x1Au);
  EXPECT_STREQ(line, "LoadMenu: 4000000000 -7 BEEF 0x0000001A\n");

  // Exactly full: len - 1 characters survive, the last one is cut.
  char small[6];
  format(small, sizeof small, "%s", "abcdef");
  EXPECT_STREQ(small, "abcde");
  format(small, sizeof small, "%s", "abcde");
  EXPECT_STREQ(small, "abcde");
}

}  // namespace
