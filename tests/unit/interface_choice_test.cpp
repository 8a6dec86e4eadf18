#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "core/interface_choice.h"
#include "core/settings_core.h"
#include "core/settings_reader.h"
#include "latin1_ansi.h"

namespace {

// One address of an interface: its description (the identity), the last byte of 10.0.0.x, and
// its interface index.
struct Row {
  std::string description;
  uint8_t host;
  uint32_t if_index;
};

typedef std::vector<std::pair<int32_t, std::string>> Carried;

// A list as the build makes it: entries in table order, numbered 0, 1, 2, ...
struct TestList {
  InterfaceList list = {};

  explicit TestList(const std::vector<Row>& rows) {
    int32_t number = 0;
    for (const Row& row : rows) {
      AddressRow address = {};
      const uint8_t bytes[4] = {10, 0, 0, row.host};
      memcpy(&address.address, bytes, 4);
      address.if_index = row.if_index;
      InterfaceEntry* entry = append_interface(&list, &address);
      memcpy(entry->description, row.description.data(), row.description.size());
      entry->description[row.description.size()] = 0;
      entry->display_index = number++;
    }
  }
  ~TestList() { free_interface_entries(list.head); }
  TestList(const TestList&) = delete;
  TestList& operator=(const TestList&) = delete;

  void select(const std::string& bits) {
    size_t i = 0;
    for (InterfaceEntry* entry = list.head; entry; entry = entry->next, ++i)
      entry->selected = i < bits.size() && bits[i] == '1';
  }
  void carry(const Carried& carried) {
    for (const auto& item : carried) carry_choice(list, item.first, item.second.c_str());
  }

  std::string selection() const {
    std::string bits;
    for (const InterfaceEntry* entry = list.head; entry; entry = entry->next) bits += entry->selected ? '1' : '0';
    return bits;
  }
  Carried carried() const {
    Carried out;
    for (uint32_t i = 0; i < list.carried_count; ++i) out.push_back({list.carried[i].number, list.carried[i].identity});
    return out;
  }
};

// The file's two selection lines as the next save writes them.
std::pair<std::string, std::string> saved_lines(const InterfaceList& list) {
  char text[settings_text_capacity];
  size_t length = format_settings(Settings{}, list, text, sizeof text);
  std::string file(text, length);
  auto value = [&](const std::string& key) {
    size_t at = file.find("\r\n" + key + "=");
    if (at == std::string::npos) return std::string("-");
    at += key.size() + 3;
    return file.substr(at, file.find("\r\n", at) - at);
  };
  return {value("ip_iface"), value("ip_iface_id")};
}

const Row lo = {"lo", 1, 1};
const Row eth = {"Intel(R) Ethernet I219-V", 5, 2};
const Row dock = {"USB Ethernet #2", 3, 3};
const Row wifi = {"Wi-Fi", 7, 4};

struct RebuildCase {
  const char* name;
  std::vector<Row> before;
  const char* chosen;  // selection before the rebuild
  Carried carried_before;
  std::vector<Row> after;
  const char* selection;  // after the rebuild
  Carried carried;
  const char* ip_iface;  // the next save's lines; "-" for none
  const char* ip_iface_id;
};

class ChoiceThroughARebuild : public testing::TestWithParam<RebuildCase> {};

TEST_P(ChoiceThroughARebuild, FollowsTheInterface) {
  const RebuildCase& c = GetParam();
  TestList before(c.before);
  before.select(c.chosen);
  before.carry(c.carried_before);
  TestList after(c.after);
  carry_over_choice(before.list, after.list);
  EXPECT_EQ(after.selection(), c.selection);
  EXPECT_EQ(after.carried(), c.carried);
  auto lines = saved_lines(after.list);
  EXPECT_EQ(lines.first, c.ip_iface);
  EXPECT_EQ(lines.second, c.ip_iface_id);
}

INSTANTIATE_TEST_SUITE_P(
    Rebuilds, ChoiceThroughARebuild,
    testing::Values(
        RebuildCase{"an_interface_added_before_the_chosen_one", {lo, eth}, "01", {}, {lo, dock, eth},
                    "001", {}, "2", "Intel(R) Ethernet I219-V"},
        RebuildCase{"an_interface_added_after_the_chosen_one", {lo, dock}, "01", {}, {lo, dock, wifi},
                    "010", {}, "1", "USB Ethernet %232"},
        RebuildCase{"the_chosen_one_gone_keeps_its_place", {lo, dock, eth}, "001", {}, {lo, dock}, "00",
                    {{2, "Intel(R) Ethernet I219-V"}}, "2", "Intel(R) Ethernet I219-V"},
        RebuildCase{"back_with_a_new_index", {lo, dock}, "00", {{2, "Intel(R) Ethernet I219-V"}},
                    {lo, dock, {"Intel(R) Ethernet I219-V", 5, 9}}, "001", {}, "2",
                    "Intel(R) Ethernet I219-V"},
        RebuildCase{"a_new_address_on_the_same_interface", {lo, wifi}, "01", {}, {lo, {"Wi-Fi", 9, 4}},
                    "01", {}, "1", "Wi-Fi"},
        RebuildCase{"a_carried_number_that_gets_an_entry", {lo}, "0", {{1, ""}}, {lo, wifi}, "01", {},
                    "1", "Wi-Fi"},
        RebuildCase{"a_carried_number_that_still_names_none", {lo}, "0", {{3, ""}}, {lo, wifi}, "00",
                    {{3, ""}}, "3", ""},
        RebuildCase{"nothing_chosen_chooses_nothing", {lo}, "0", {}, {lo, wifi, eth}, "000", {}, "-", "-"},
        RebuildCase{"the_chosen_address_gone_the_other_taken", {{"Wi-Fi", 7, 4}, {"Wi-Fi", 8, 4}}, "10", {},
                    {{"Wi-Fi", 8, 4}}, "1", {}, "0", "Wi-Fi"},
        RebuildCase{"an_address_added_to_a_chosen_interface_keeps_the_choice_as_it_was",
                    {{"Wi-Fi", 7, 4}, {"Wi-Fi", 8, 4}}, "10", {},
                    {{"Wi-Fi", 7, 4}, {"Wi-Fi", 8, 4}, {"Wi-Fi", 9, 4}}, "100", {}, "0", "Wi-Fi"},
        // An interface whose row could not be read has no identity: only the same index and
        // address keep it, and it is carried by number when it goes.
        RebuildCase{"an_unread_interface_by_its_index", {lo, {"", 6, 8}}, "01", {}, {lo, {"", 6, 8}},
                    "01", {}, "1", ""},
        RebuildCase{"an_unread_interface_gone", {lo, {"", 6, 8}}, "01", {}, {lo}, "0", {{1, ""}}, "1",
                    ""}),
    [](const testing::TestParamInfo<RebuildCase>& info) { return std::string(info.param.name); });

TEST(ChoiceThroughARebuild, RowsOfTheSameEntryKeepTheirSerial) {
  TestList before({lo, eth});
  carry_over_choice(TestList({}).list, before.list);
  uint32_t lo_serial = before.list.head->serial;
  uint32_t eth_serial = before.list.head->next->serial;
  EXPECT_NE(lo_serial, eth_serial);
  // eth replugged (a new index, the same address) is the same row; the new dock gets a serial
  // never given before, and so does eth at another address.
  TestList after({lo, dock, {eth.description, eth.host, 9}});
  carry_over_choice(before.list, after.list);
  const InterfaceEntry* entry = after.list.head;
  EXPECT_EQ(entry->serial, lo_serial);
  EXPECT_GT(entry->next->serial, eth_serial);
  EXPECT_EQ(entry->next->next->serial, eth_serial);
  TestList moved({lo, {eth.description, 6, 2}});
  carry_over_choice(after.list, moved.list);
  EXPECT_GT(moved.list.head->next->serial, entry->next->serial);
}

struct FileCase {
  const char* name;
  std::vector<Row> rows;
  const char* text;
  const char* selection;
  Carried carried;
  const char* ip_iface;
  const char* ip_iface_id;
};

class ChoiceFromTheFile : public testing::TestWithParam<FileCase> {};

TEST_P(ChoiceFromTheFile, SelectsByIdentityThenByNumber) {
  const FileCase& c = GetParam();
  TestList list(c.rows);
  Settings values;
  read_settings_text(c.text, strlen(c.text), values, list.list, nullptr, nullptr, &latin1_calls);
  EXPECT_EQ(list.selection(), c.selection);
  EXPECT_EQ(list.carried(), c.carried);
  auto lines = saved_lines(list.list);
  EXPECT_EQ(lines.first, c.ip_iface);
  EXPECT_EQ(lines.second, c.ip_iface_id);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ChoiceFromTheFile,
    testing::Values(
        // The dock that sorted before the chosen interface is absent at this start.
        FileCase{"identities_whose_numbers_no_longer_match", {lo, eth},
                 "ip_iface=2\r\nip_iface_id=Intel(R) Ethernet I219-V\r\n", "01", {}, "1",
                 "Intel(R) Ethernet I219-V"},
        FileCase{"a_number_that_now_names_another_interface", {lo, dock, eth},
                 "ip_iface=1\r\nip_iface_id=Intel(R) Ethernet I219-V\r\n", "001", {}, "2",
                 "Intel(R) Ethernet I219-V"},
        FileCase{"an_absent_interface_keeps_its_number_and_identity", {lo},
                 "ip_iface=1\r\nip_iface_id=Wi-Fi\r\n", "0", {{1, "Wi-Fi"}}, "1", "Wi-Fi"},
        FileCase{"a_file_without_identities_selects_by_number_and_gains_the_line", {lo, eth},
                 "ip_iface=1\r\n", "01", {}, "1", "Intel(R) Ethernet I219-V"},
        FileCase{"a_number_of_an_old_file_naming_none_is_carried", {lo}, "ip_iface=4\r\n", "0", {{4, ""}},
                 "4", ""},
        FileCase{"the_number_picks_the_address_it_names", {{"Wi-Fi", 7, 4}, {"Wi-Fi", 8, 4}},
                 "ip_iface=1\r\nip_iface_id=Wi-Fi\r\n", "01", {}, "1", "Wi-Fi"},
        FileCase{"a_number_that_moved_selects_every_address", {lo, {"Wi-Fi", 7, 4}, {"Wi-Fi", 8, 4}},
                 "ip_iface=0\r\nip_iface_id=Wi-Fi\r\n", "011", {}, "1,2", "Wi-Fi,Wi-Fi"},
        FileCase{"the_identities_before_the_numbers", {lo, eth},
                 "ip_iface_id=Intel(R) Ethernet I219-V\r\nip_iface=5\r\n", "01", {}, "1",
                 "Intel(R) Ethernet I219-V"},
        FileCase{"an_empty_identity_leaves_it_to_the_number", {lo, dock, eth},
                 "ip_iface=0,1\r\nip_iface_id=,Intel(R) Ethernet I219-V\r\n", "101", {}, "0,2",
                 "lo,Intel(R) Ethernet I219-V"},
        FileCase{"a_later_line_replaces_the_identities", {lo, eth},
                 "ip_iface_id=Wi-Fi\r\nip_iface_id=lo\r\nip_iface=1\r\n", "10", {}, "0", "lo"},
        FileCase{"fewer_numbers_than_identities", {lo, eth},
                 "ip_iface=0\r\nip_iface_id=lo,Intel(R) Ethernet I219-V\r\n", "11", {}, "0,1",
                 "lo,Intel(R) Ethernet I219-V"},
        FileCase{"a_comment_ends_the_identities", {lo, eth}, "ip_iface=7\r\nip_iface_id=lo#,eth\r\n", "10",
                 {}, "0", "lo"},
        FileCase{"a_percent_without_two_digits_stands_for_itself", {{"50%x,", 2, 2}},
                 "ip_iface=3\r\nip_iface_id=50%x%2C\r\n", "1", {}, "0", "50%25x%2C"}),
    [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// Descriptions as Windows and Wine give them, and what a line reader could break them at.
struct IdentityCase {
  const char* name;
  std::string description;
};

class IdentityLine : public testing::TestWithParam<IdentityCase> {};

TEST_P(IdentityLine, RoundTripsAnyDescription) {
  const IdentityCase& c = GetParam();
  ASSERT_LE(c.description.size(), 256u);
  // Saved while the interface was the second of two; read back where it is the fourth, and
  // where it is gone.
  TestList saved({lo, {c.description, 9, 5}});
  saved.select("01");
  char text[settings_text_capacity];
  std::string file(text, format_settings(Settings{}, saved.list, text, sizeof text));
  std::string line = file.substr(file.find("ip_iface_id="));
  for (unsigned char byte : line.substr(0, line.size() - 2)) {
    EXPECT_TRUE(byte >= 0x20 && byte < 0x7F && byte != '#') << "byte " << (int)byte;
  }
  EXPECT_EQ(line.find(','), std::string::npos);

  for (size_t chunk : {file.size(), (size_t)1, (size_t)3}) {
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    TestList moved({lo, dock, wifi, {c.description, 9, 11}});
    Settings values;
    std::vector<std::string> unknown;
    SettingsReader reader;
    settings_reader_init(
        reader, values, moved.list,
        [](const char* line, void* context) { static_cast<std::vector<std::string>*>(context)->push_back(line); },
        &unknown, &latin1_calls);
    for (size_t at = 0; at < file.size(); at += chunk)
      settings_reader_feed(reader, file.data() + at, std::min(chunk, file.size() - at));
    settings_reader_finish(reader);
    EXPECT_TRUE(unknown.empty()) << unknown.front();
    EXPECT_EQ(moved.selection(), "0001");
  }

  TestList gone({lo});
  Settings values;
  read_settings_text(file.data(), file.size(), values, gone.list, nullptr, nullptr, &latin1_calls);
  ASSERT_EQ(gone.carried().size(), 1u);
  EXPECT_EQ(gone.carried()[0].second, c.description);
  char again[settings_text_capacity];
  EXPECT_EQ(std::string(again, format_settings(Settings{}, gone.list, again, sizeof again)), file);
}

std::string every_byte() {
  std::string text;
  for (int byte = 1; byte < 256; ++byte) text += (char)byte;
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, IdentityLine,
    testing::Values(IdentityCase{"unix_name", "qv0"},
                    IdentityCase{"adapter_name", "Intel(R) Wi-Fi 6 AX201 160MHz #2"},
                    IdentityCase{"separators_and_equals", "a,b=c,,=,"},
                    IdentityCase{"percent_and_comment", "100% #1 %41"},
                    IdentityCase{"blanks_at_both_ends", "  x  "},
                    IdentityCase{"bytes_255_long", std::string(255, 'x')},
                    IdentityCase{"bytes_above_127", std::string(255, '\xE9')},
                    IdentityCase{"every_byte_but_zero", every_byte()},
                    IdentityCase{"the_longest_description", every_byte() + "z"},
                    IdentityCase{"control_characters", "a\r\nb\tc\x1A" "d"}),
    [](const testing::TestParamInfo<IdentityCase>& info) { return std::string(info.param.name); });

TEST(IdentityLine, LongIdentitiesBeyondTheBoundLeaveTheirPlaceToTheNumber) {
  // 20 interfaces whose identities take 765 characters each: the first three fit the bound.
  std::vector<Row> rows;
  for (int i = 0; i < 20; ++i) rows.push_back({std::string(254, '\xE9') + (char)('a' + i), (uint8_t)(i + 1), (uint32_t)(i + 1)});
  TestList saved(rows);
  saved.select(std::string(20, '1'));
  char text[settings_text_capacity];
  size_t length = format_settings(Settings{}, saved.list, text, sizeof text);
  std::string file(text, length);
  auto lines = saved_lines(saved.list);
  EXPECT_LE(lines.second.size(), ip_iface_id_max);
  EXPECT_EQ(std::count(lines.second.begin(), lines.second.end(), ','), 19);
  EXPECT_EQ(lines.first, "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19");
  // Read back into the same list, where every number still names its entry.
  TestList back(rows);
  Settings values;
  read_settings_text(file.data(), file.size(), values, back.list, nullptr, nullptr, &latin1_calls);
  EXPECT_EQ(back.selection(), std::string(20, '1'));
}

}  // namespace
