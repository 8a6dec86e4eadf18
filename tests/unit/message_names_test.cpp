/*
 * Checks the tables that give window messages and notifications their names, and message_name, the
 * lookup by number. The table tests walk the raw rows up to an end marker and compare chosen ids
 * with constants written out here, so a slip in a table shows apart from one in the lookup. The
 * parameterized cases then pass signed numbers to message_name: from zero up they expect message
 * names, below zero notification names, and a fallback text where no row matches. The last tests
 * pin how long a returned text stays valid and how some names are padded.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "core/message_names.h"
#include "core/message_tables.h"

namespace {

// The end marker is not counted, so the result is also the marker's index. A table without a
// marker would be read past its end.
int row_count(const NameRow* rows) {
  int n = 0;
  while (rows[n].id != name_table_end) ++n;
  return n;
}

// Gives the first row with exactly this name, or null once the marker is reached. The marker is
// never compared, so its own name cannot be found this way.
const NameRow* find_row(const NameRow* rows, const char* name) {
  for (const NameRow* row = rows; row->id != name_table_end; ++row)
    if (strcmp(row->name, name) == 0) return row;
  return nullptr;
}

TEST(MessageTables, RowCountsAndTerminators) {
  EXPECT_EQ(row_count(message_rows), 538);
  EXPECT_EQ(row_count(notification_rows), 153);
  // The count doubles as the index of the marker, so these two lines read the name in the marker
  // row itself.
  EXPECT_STREQ(message_rows[538].name, "WM_NOT_FOUND");
  EXPECT_STREQ(notification_rows[153].name, "WM_NOT_FOUND");
}

TEST(MessageTables, IdsAscendAndNamesFitTheField) {
  for (const NameRow* rows : {message_rows, notification_rows}) {
    for (int i = 0; rows[i].id != name_table_end; ++i) {
      SCOPED_TRACE(rows[i].name);
      if (i > 0) {
        // Equal ids may stand next to each other; only a step down fails.
        EXPECT_LE(rows[i - 1].id, rows[i].id);
      }
      // The length is bounded by the field, since a name that filled it would have no terminator
      // to stop at. The limit of 33 is reached by WM_DWMSENDICONICLIVEPREVIEWBITMAP.
      size_t len = strnlen(rows[i].name, sizeof rows[i].name);
      ASSERT_LE(len, 33u);
      for (size_t k = len; k < sizeof rows[i].name; ++k) EXPECT_EQ(rows[i].name[k], '\0');
    }
  }
}

// Values as the SDK headers define them: an independent check of the derived ids.
struct KnownValue {
  const char* name;
  int32_t id;
};

TEST(MessageTables, IdsMatchKnownValues) {
  const KnownValue messages[] = {
      {"WM_NULL", 0x0000},          {"WM_SHOWWINDOW", 0x0018},     {"WM_NCHITTEST", 0x0084},
      {"WM_GETDLGCODE", 0x0087},    {"WM_NCXBUTTONDBLCLK", 0x00AD}, {"EM_SETSEL", 0x00B1},
      {"WM_UNICHAR", 0x0109},       {"WM_INITDIALOG", 0x0110},     {"WM_TIMER", 0x0113},
      {"WM_MENUCOMMAND", 0x0126},   {"WM_CTLCOLORSTATIC", 0x0138}, {"CB_SETDROPPEDWIDTH", 0x0160},
      {"WM_MOUSEWHEEL", 0x020A},    {"WM_MDIREFRESHMENU", 0x0234}, {"WM_MOUSELEAVE", 0x02A3},
      {"WM_HOTKEY", 0x0312},        {"WM_THEMECHANGED", 0x031A},   {"WM_PENWINLAST", 0x038F},
      {"WM_DDE_TERMINATE", 0x03E1}, {"DM_REPOSITION", 0x0402},     {"PSM_GETCURRENTPAGEHWND", 0x0476},
      {"LVM_GETHEADER", 0x101F},    {"LVM_GETTEXTCOLOR", 0x1023},  {"LVM_SUBITEMHITTEST", 0x1039},
      {"LVM_GETTOOLTIPS", 0x104E},  {"LVM_EDITLABELW", 0x1076},    {"LVM_GETVIEW", 0x108F},
      {"LVM_GETINSERTMARKCOLOR", 0x10AB}, {"LVM_SETOUTLINECOLOR", 0x10B1},
      {"TVM_GETSCROLLTIME", 0x1122}, {"TVM_GETLINECOLOR", 0x1129}, {"TVM_EDITLABELW", 0x1141},
      {"HDM_SETHOTDIVIDER", 0x1213}, {"TCM_GETEXTENDEDSTYLE", 0x1335}, {"TCM_INSERTITEMW", 0x133E},
      {"PGM_GETBUTTONSTATE", 0x140C}, {"WM_APP", 0x8000},
  };
  for (const KnownValue& v : messages) {
    const NameRow* row = find_row(message_rows, v.name);
    // This must end the test on failure, because the next check reads through row.
    ASSERT_NE(row, nullptr) << v.name;
    EXPECT_EQ(row->id, v.id) << v.name;
  }
  // Notification ids are stored as positive numbers, while message_name takes them negated:
  // TBN_SAVE is 722 here and -722 in the cases below.
  const KnownValue notifications[] = {
      {"NM_TOOLTIPSCREATED", 19}, {"LVN_HOTTRACK", 121},    {"LVN_GETINFOTIPW", 158},
      {"LVN_ODFINDITEMW", 179},   {"PSN_QUERYINITIALFOCUS", 213}, {"HDN_ENDDRAG", 311},
      {"HDN_GETDISPINFOW", 329},  {"TVN_SINGLEEXPAND", 415}, {"TVN_ENDLABELEDITW", 460},
      {"TTN_SHOW", 521},          {"TCN_SELCHANGING", 552},  {"TBN_SAVE", 722},
      {"TBN_INITCUSTOMIZE", 723}, {"CBEN_DRAGBEGINW", 809},  {"RBN_CHILDSIZE", 839},
      {"PGN_CALCSIZE", 902},
  };
  for (const KnownValue& v : notifications) {
    const NameRow* row = find_row(notification_rows, v.name);
    ASSERT_NE(row, nullptr) << v.name;
    EXPECT_EQ(row->id, v.id) << v.name;
  }
}

struct NameCase {
  int32_t n;
  const char* name;
};

class MessageName : public testing::TestWithParam<NameCase> {};

TEST_P(MessageName, Text) { EXPECT_EQ(std::string(message_name(GetParam().n)), GetParam().name); }

// Test names may not hold a minus sign, so it is spelled out. The value is widened before it is
// negated because 2147483648 does not fit an int32_t: INT32_MIN gives minus2147483648.
std::string case_name(const testing::TestParamInfo<NameCase>& info) {
  int32_t n = info.param.n;
  return n < 0 ? "minus" + std::to_string(-static_cast<int64_t>(n)) : std::to_string(n);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, MessageName,
    testing::Values(NameCase{0x0000, "WM_NULL"}, NameCase{0x000F, "WM_PAINT"},
                    NameCase{0x0111, "WM_COMMAND"}, NameCase{0x0088, "WM_SYNCPAINT "},
                    NameCase{0x001A, "WM_SETTINGCHANGE"}, NameCase{0x0100, "WM_KEYDOWN"},
                    NameCase{0x1029, "LVM_GETORIGIN"}, NameCase{0x033F, "WM_GETTITLEBARINFOEX"},
                    NameCase{0x0326, "WM_DWMSENDICONICLIVEPREVIEWBITMAP"},
                    NameCase{0x03E0, "WM_DDE_INITIATE "}, NameCase{0x03E8, "WM_DDE_EXECUTE  "},
                    NameCase{0x10B5, "LVM_MAPIDTOINDEX"}, NameCase{-2, "NM_CLICK"},
                    NameCase{-3, "NM_DBLCLK"}, NameCase{-100, "LVN_ITEMCHANGING"},
                    NameCase{-722, "TBN_SAVE"}, NameCase{-902, "PGN_CALCSIZE"}),
    case_name);

// From 0x8000 up the text counts from WM_APP: 0xC000 is 49152, and 49152 - 32768 gives 16384. This
// holds for 0x8000 too, although the table has a plain WM_APP row for it.
INSTANTIATE_TEST_SUITE_P(
    Fallbacks, MessageName,
    testing::Values(NameCase{0x0004, "Msg not found [4]"}, NameCase{0x7FFF, "Msg not found [32767]"},
                    NameCase{0x8000, "WM_APP + 0"}, NameCase{0xC000, "WM_APP + 16384"},
                    NameCase{0x7FFFFFFF, "WM_APP + 2147450879"}, NameCase{-99, "Msg not found [-99]"},
                    NameCase{-100000, "Msg not found [-100000]"},
                    NameCase{INT32_MIN, "Msg not found [-2147483648]"}),
    case_name);

TEST(MessageNameBuffer, TableNamesSurviveLaterFallbacks) {
  const char* dblclk = message_name(-3);
  const char* missing = message_name(-99);
  EXPECT_STREQ(missing, "Msg not found [-99]");
  EXPECT_STREQ(dblclk, "NM_DBLCLK");
  // A fallback text is replaced by the next one.
  message_name(0x8001);
  EXPECT_STREQ(missing, "WM_APP + 1");
}

// Trailing blanks make up the length: WM_DDE_EXECUTE has 14 characters and gets two,
// WM_DDE_INITIATE has 15 and gets one, WM_DDE_TERMINATE needs none.
TEST(MessageNameBuffer, DdeNamesArePaddedToSixteen) {
  for (int32_t n = 0x03E0; n <= 0x03E8; ++n) EXPECT_EQ(strlen(message_name(n)), 16u) << n;
}

}  // namespace
