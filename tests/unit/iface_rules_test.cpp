/*
 * Checks the rules of the interface list view without a window: first how wide each column is,
 * then what a row shows and which entry a click on it flips. The row tests share a fixture that
 * builds a four-entry list in the order append, complete, carry over, because numbers and serials
 * are given only once the entries are in the list. Display numbers and serials differ here, so a
 * test that mixed them up would fail.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "core/iface_rules.h"
#include "core/interface_choice.h"

namespace {

TEST(IfaceColumns, TheLastColumnTakesTheRestOfTheClientWidth) {
  // The last width is the client width less the two scaled columns and the scaled margin: 900 at
  // 144 dpi gives 900 - 60 - 150 - 8 = 682. The rows with 145 and 218 are the widths at which
  // exactly nothing is left.
  struct Case {
    int client_width;
    uint32_t dpi;
    int widths[3];
  };
  // The widths and the margin grow with the DPI: 5 is 6 at 120 dpi and 8 at 144.
  const Case cases[] = {
      {600, 96, {40, 100, 455}},
      {1000, 96, {40, 100, 855}},
      {145, 96, {40, 100, 0}},
      {900, 120, {50, 125, 719}},
      {900, 144, {60, 150, 682}},
      {218, 144, {60, 150, 0}},
  };
  for (const Case& c : cases) {
    for (int column = 0; column < 3; ++column)
      EXPECT_EQ(iface_column_width(iface_columns, column, c.client_width, c.dpi),
                c.widths[column])
          << "client " << c.client_width << " at " << c.dpi << " dpi, column " << column;
  }
  EXPECT_STREQ(iface_columns[0].text, "Sel");
  EXPECT_STREQ(iface_columns[1].text, "IP Address");
  EXPECT_STREQ(iface_columns[2].text, "Network Interface");
  EXPECT_EQ(iface_columns[3].text, nullptr);
}

// Four addresses; the second one's interface (index 20) cannot be read, so it is numbered after
// the readable ones: 10.0.0.1 is 0, 10.0.0.3 is 1, 10.0.0.4 is 2, 10.0.0.2 is 3.
class IfaceRowsTest : public testing::Test {
 protected:
  // Index 30 comes twice, so two addresses share one interface and its description. entries_ keeps
  // the pointers in list order, which lets the tests name an entry by position.
  void SetUp() override {
    const uint32_t indexes[] = {10, 20, 30, 30};
    for (int i = 0; i < 4; ++i) {
      AddressRow row = {};
      const uint8_t bytes[4] = {10, 0, 0, (uint8_t)(i + 1)};
      memcpy(&row.address, bytes, 4);
      row.if_index = indexes[i];
      entries_.push_back(append_interface(&list_, &row));
    }
    complete_interfaces(&list_, read_row, nullptr);
    // Serials 1 to 4 in list order, as the start-up build gives them.
    static const InterfaceList none = {};
    carry_over_choice(none, list_);
  }
  void TearDown() override {
    for (InterfaceEntry* entry : entries_) free(entry);
  }

  static bool read_row(void*, uint32_t if_index, InterfaceRow* row) {
    if (if_index == 20) return false;
    *row = {};
    // The copied text has no terminator of its own; the length says where it ends.
    row->description_length = 5;
    memcpy(row->description, if_index == 10 ? "eth10" : "eth30", 5);
    return true;
  }

  std::set<const InterfaceEntry*> selected() const {
    std::set<const InterfaceEntry*> result;
    for (const InterfaceEntry* entry : entries_)
      if (entry->selected) result.insert(entry);
    return result;
  }

  InterfaceList list_ = {};
  std::vector<InterfaceEntry*> entries_;
};

TEST_F(IfaceRowsTest, RowsShowTheirNumberAddressAndImage) {
  struct Expected {
    const char* sel;
    const char* ip;
    const char* description;
  };
  const Expected expected[] = {
      {"0", "10.0.0.1", "eth10"},
      {"3", "10.0.0.2", ""},
      {"1", "10.0.0.3", "eth30"},
      {"2", "10.0.0.4", "eth30"},
  };
  for (int i = 0; i < 4; ++i) {
    char sel[16];
    // Room for the longest dotted address, 15 characters, and its terminator.
    char buffer[16];
    iface_sel_text(entries_[i], sel, sizeof sel);
    EXPECT_STREQ(sel, expected[i].sel) << i;
    EXPECT_STREQ(iface_ip_text(entries_[i], buffer), expected[i].ip) << i;
    EXPECT_STREQ(entries_[i]->description, expected[i].description) << i;
    EXPECT_EQ(iface_row_image(entries_[i]), iface_image_unselected) << i;
  }
  entries_[1]->selected = 1;
  EXPECT_EQ(iface_row_image(entries_[1]), iface_image_selected);
}

TEST_F(IfaceRowsTest, AClickFlipsExactlyTheEntryOfThatRow) {
  struct Case {
    uint32_t row;  // the serial that the row carries
    int entry;     // -1: none
  };
  const Case cases[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {0, -1}, {5, -1}};
  for (const Case& c : cases) {
    // With this entry chosen, row 1 tests switching off and rows 2 to 4 switching on; serials 0
    // and 5 must change nothing.
    entries_[0]->selected = 1;  // a selection already made stays as it is
    std::set<const InterfaceEntry*> before = selected();
    InterfaceEntry* hit = toggle_interface_serial(&list_, c.row);
    std::set<const InterfaceEntry*> after = before;
    if (c.entry >= 0) {
      ASSERT_EQ(hit, entries_[c.entry]) << "row " << c.row;
      if (before.count(hit))
        after.erase(hit);
      else
        after.insert(hit);
    } else {
      EXPECT_EQ(hit, nullptr) << "row " << c.row;
    }
    EXPECT_EQ(selected(), after) << "row " << c.row;
    // This also restores the selection, so one case leaves nothing behind for the next.
    toggle_interface_serial(&list_, c.row);  // a second click undoes the first
    EXPECT_EQ(selected(), before) << "row " << c.row;
  }
}

}  // namespace
