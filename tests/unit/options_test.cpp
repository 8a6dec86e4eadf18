/*
 * Checks the decisions of the options dialog without opening a window. Colours go through text in
 * both directions, so what format_color writes is fed back into color_from_text. The OK cases all
 * start from one stored pair of colours and compare each field of what options_outcome returns for
 * the typed pair. The last two tests settle which messages are traced and which pairs of
 * notification code and control id lead to a command.
 */
#include "core/options_core.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

TEST(SkipBlanks, StopsAtTheFirstOtherCharacter) {
  // Blank, tab, blank, tab come before the x, hence text + 4; the blank behind the x is not
  // reached. A newline stops the scan at once, and text made of blanks alone ends at its
  // terminator.
  const char* text = " \t \tx y";
  EXPECT_EQ(skip_blanks(text), text + 4);
  const char* blanks = " \t";
  EXPECT_EQ(skip_blanks(blanks), blanks + 2);
  const char* newline = "\n5";
  EXPECT_EQ(skip_blanks(newline), newline);
  EXPECT_EQ(skip_blanks(nullptr), nullptr);
}

struct TextCase {
  const char* name;
  const char* text;
  uint32_t want;
};

class ColorText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ColorText, ReadsAsStrtoulBaseZero) {
  EXPECT_EQ(color_from_text(GetParam().text), GetParam().want);
}

// The prefix picks the base, so 0x00ff00, 65280 and 0177400 are one colour. A value too large for
// 32 bits sticks at 0xFFFFFFFF, while a minus negates modulo 2^32: -4294967295 gives 1. Text
// without digits gives 0, the same as black.
INSTANTIATE_TEST_SUITE_P(
    Options, ColorText,
    ::testing::Values(TextCase{"hex", "0x00ff00", 0x00FF00},
                      TextCase{"hex_after_blanks_and_tabs", " \t  0x00ff00", 0x00FF00},
                      TextCase{"as_written_by_the_dialog", " 0x55FF55", 0x55FF55},
                      TextCase{"decimal", "65280", 0x00FF00},
                      TextCase{"octal", "0177400", 0x00FF00},
                      TextCase{"trailing_text_ignored", "0x10 blue", 0x10},
                      TextCase{"empty", "", 0},
                      TextCase{"only_blanks", "  \t", 0},
                      TextCase{"not_a_number", "green", 0},
                      TextCase{"bare_prefix", "0x", 0},
                      TextCase{"largest", "0xFFFFFFFF", 0xFFFFFFFF},
                      TextCase{"too_large_saturates", "0x100000000", 0xFFFFFFFF},
                      TextCase{"minus_wraps", "-1", 0xFFFFFFFF},
                      TextCase{"minus_of_large_wraps", "-4294967295", 1}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST(ColorText, NoTextGivesBlack) { EXPECT_EQ(color_from_text(nullptr), 0u); }

// Six digits are a minimum and not a fixed width: 0xabc is filled up to 000ABC, while 0xFFFFFFFF
// takes eight. That longest text has 11 characters, so color_text_length must be at least 12 to
// hold the terminator too.
TEST(ColorText, WrittenWithBlankAndSixDigitsAtLeast) {
  char text[color_text_length];
  const struct {
    uint32_t color;
    const char* want;
  } cases[] = {{0x55FF55, " 0x55FF55"}, {0, " 0x000000"}, {0xabc, " 0x000ABC"},
               {0xFFFFFFFF, " 0xFFFFFFFF"}};
  for (const auto& c : cases) {
    EXPECT_EQ(format_color(text, sizeof text, c.color), (int)strlen(c.want));
    EXPECT_STREQ(text, c.want);
    EXPECT_EQ(color_from_text(text), c.color);
  }
}

struct OutcomeCase {
  const char* name;
  uint32_t typed_fg, typed_bg;
  OptionsOutcome want;
};

// The two stored colours differ, so a result shows which of them was kept.
constexpr uint32_t fg = 0x55FF55, bg = 0x555555;

class OkStep : public ::testing::TestWithParam<OutcomeCase> {};

// The typed foreground is taken first and the typed background is then compared with it. If they
// differ, the background is taken, the brush renewed and the settings saved. If they are equal,
// the old background stays, the brush is left alone and only a changed foreground causes a save.
TEST_P(OkStep, StoresRenewsAndSaves) {
  const OutcomeCase& c = GetParam();
  OptionsOutcome got = options_outcome(fg, bg, c.typed_fg, c.typed_bg);
  EXPECT_EQ(got.editfg, c.want.editfg);
  EXPECT_EQ(got.editbg, c.want.editbg);
  EXPECT_EQ(got.renew_brush, c.want.renew_brush);
  EXPECT_EQ(got.save, c.want.save);
}

INSTANTIATE_TEST_SUITE_P(
    Options, OkStep,
    ::testing::Values(
        // Nothing typed still renews the brush and saves: the background differs from the
        // foreground.
        OutcomeCase{"nothing_changed", fg, bg, {fg, bg, true, true}},
        OutcomeCase{"background_changed", fg, 0x123456, {fg, 0x123456, true, true}},
        OutcomeCase{"foreground_changed", 0x00FF00, bg, {0x00FF00, bg, true, true}},
        OutcomeCase{"both_changed", 0x00FF00, 0x0000FF, {0x00FF00, 0x0000FF, true, true}},
        // A background equal to the (new) foreground is not taken.
        OutcomeCase{"background_as_old_foreground", fg, fg, {fg, bg, false, false}},
        OutcomeCase{"background_as_new_foreground", 0x00FF00, 0x00FF00,
                    {0x00FF00, bg, false, true}},
        // Compared with the new foreground, not the old one: the old one is taken.
        OutcomeCase{"background_as_old_foreground_fg_changed", 0x00FF00, fg,
                    {0x00FF00, fg, true, true}},
        OutcomeCase{"both_black", 0, 0, {0, bg, false, true}},
        // Black, as the chooser gives it, is a colour like any other.
        OutcomeCase{"black_background", fg, 0, {fg, 0, true, true}},
        OutcomeCase{"black_foreground", 0, bg, {0, bg, true, true}}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

// The four are WM_SETCURSOR, WM_NCHITTEST, WM_NCMOUSEMOVE and WM_MOUSEMOVE, which keep arriving
// while the mouse moves. Traced neighbours such as 0x0201 show a filter that reaches one number
// too far.
TEST(OptionsTrace, LeavesOutExactlyTheFourFrequentMessages) {
  const uint32_t untraced[] = {0x0020, 0x0084, 0x00A0, 0x0200};
  for (uint32_t m : untraced) EXPECT_FALSE(options_traces_message(m)) << std::hex << m;
  // WM_NULL, WM_DESTROY, WM_INITDIALOG, WM_COMMAND, WM_LBUTTONDOWN, WM_NCMOUSELEAVE.
  const uint32_t traced[] = {0x0000, 0x0002, 0x0110, 0x0111, 0x0201, 0x02A2};
  for (uint32_t m : traced) EXPECT_TRUE(options_traces_message(m)) << std::hex << m;
}

// Code and id must both match. Code 0 is BN_CLICKED, so id 338 with code 0 flips a setting, while
// the same id with code 5 does nothing. Ids 1 and 2 are the standard IDOK and IDCANCEL.
TEST(OptionsCommands, OnlyClicksOnControlsWithAnAction) {
  const struct {
    uint32_t code, id;
    OptionsCommand want;
  } cases[] = {
      {0, 1, OptionsCommand::accept},
      {0, 2, OptionsCommand::cancel},
      {0, 333, OptionsCommand::flip_debug},
      {0, 338, OptionsCommand::flip_ontop},
      {0, 341, OptionsCommand::flip_login_uptime},
      {0, 342, OptionsCommand::flip_uptime_seconds},
      {0, 2003, OptionsCommand::browse_foreground},
      {0, 2006, OptionsCommand::browse_background},
      {0, 2001, OptionsCommand::none},      // the labels notify clicks too
      {0, 2002, OptionsCommand::none},
      {0, 334, OptionsCommand::none},
      {0x0300, 2002, OptionsCommand::none},  // EN_CHANGE
      {0x0100, 2005, OptionsCommand::none},  // EN_SETFOCUS
      {1, 1, OptionsCommand::none},
      {5, 338, OptionsCommand::none},        // BN_DOUBLECLICKED
  };
  for (const auto& c : cases)
    EXPECT_EQ(options_command(c.code, c.id), c.want) << c.code << ":" << c.id;
}

}  // namespace
