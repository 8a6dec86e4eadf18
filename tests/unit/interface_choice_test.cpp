#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/iface_rules.h"
#include "core/interface_choice.h"
#include "core/settings_core.h"
#include "core/settings_reader.h"
#include "latin1_ansi.h"

namespace {

// One address of an interface: its keys as the interface table gives them, the last byte of
// 10.0.0.x, and its interface index. A row without a GUID and texts stands for an interface
// whose row could not be read: its entry has no description and no keys.
struct Row {
  std::string guid;
  std::string alias;
  std::string description;
  uint8_t host;
  uint32_t if_index;
};

// An interface that is in the interface table without an IPv4 address.
struct Bare {
  std::string guid;
  std::string alias;
  std::string description;
  uint32_t if_index;
};

// A carried choice as the tests see it: its number, its GUID or ANSI description (or "" for a
// number alone), and whether it counts (its interface is there without an address).
struct Carry {
  int32_t number;
  std::string name;
  bool counts;
  bool operator==(const Carry& other) const {
    return number == other.number && name == other.name && counts == other.counts;
  }
};
typedef std::vector<Carry> Carried;

void PrintTo(const Carry& carry, std::ostream* out) {
  *out << "{" << carry.number << ", \"" << carry.name << "\", " << carry.counts << "}";
}

void set_text(char* text, size_t capacity, const std::string& value) {
  ASSERT_LT(value.size(), capacity);
  memcpy(text, value.data(), value.size());
  text[value.size()] = 0;
}

// A list as the build makes it: entries in table order, numbered 0, 1, 2, ..., and the interface
// table with a row for each interface of an entry that could be read and for each bare one.
struct TestList {
  InterfaceList list = {};

  explicit TestList(const std::vector<Row>& rows, const std::vector<Bare>& bare = {}) {
    list.interfaces = (InterfaceInfo*)calloc(rows.size() + bare.size() + 1, sizeof(InterfaceInfo));
    auto add_info = [&](uint32_t if_index, const std::string& guid, const std::string& alias,
                        const std::string& description) {
      for (uint32_t i = 0; i < list.interface_count; ++i)
        if (list.interfaces[i].if_index == if_index) return;
      InterfaceInfo& info = list.interfaces[list.interface_count++];
      info.if_index = if_index;
      set_text(info.keys.guid, sizeof info.keys.guid, guid);
      set_text(info.keys.alias, sizeof info.keys.alias, alias);
      set_text(info.keys.description, sizeof info.keys.description, description);
    };
    int32_t number = 0;
    for (const Row& row : rows) {
      AddressRow address = {};
      const uint8_t bytes[4] = {10, 0, 0, row.host};
      memcpy(&address.address, bytes, 4);
      address.if_index = row.if_index;
      InterfaceEntry* entry = append_interface(&list, &address);
      set_text(entry->description, sizeof entry->description, row.description);
      entry->display_index = number++;
      if (!row.guid.empty() || !row.alias.empty() || !row.description.empty())
        add_info(row.if_index, row.guid, row.alias, row.description);
    }
    for (const Bare& b : bare) add_info(b.if_index, b.guid, b.alias, b.description);
    link_interface_infos(&list);
  }
  ~TestList() { release_interface_list(&list); }
  TestList(const TestList&) = delete;
  TestList& operator=(const TestList&) = delete;

  void select(const std::string& bits) {
    size_t i = 0;
    for (InterfaceEntry* entry = list.head; entry; entry = entry->next, ++i)
      entry->selected = i < bits.size() && bits[i] == '1';
  }
  // Carries by GUID (a text in braces), by ANSI description, or by number alone ("").
  void carry(const Carried& carried) {
    for (const Carry& item : carried) {
      InterfaceKeys keys = {};
      const char* legacy = "";
      if (item.name[0] == '{')
        set_text(keys.guid, sizeof keys.guid, item.name);
      else
        legacy = item.name.c_str();
      carry_choice(list, item.number, &keys, legacy);
    }
  }

  std::string selection() const {
    std::string bits;
    for (const InterfaceEntry* entry = list.head; entry; entry = entry->next) bits += entry->selected ? '1' : '0';
    return bits;
  }
  Carried carried() const {
    Carried out;
    for (uint32_t i = 0; i < list.carried_count; ++i) {
      const CarriedChoice& c = list.carried[i];
      out.push_back({c.number, c.keys.guid[0] ? c.keys.guid : c.legacy, carried_counts(c)});
    }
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

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> items;
  size_t at = 0;
  for (;;) {
    size_t comma = text.find(',', at);
    items.push_back(text.substr(at, comma - at));
    if (comma == std::string::npos) return items;
    at = comma + 1;
  }
}

// What an `ip_iface_id` line names, choice by choice: the GUID of its keyed item, else its plain
// item. Where keyed items follow, every plain item is empty (a reader of the form before keys
// then takes the numbers), and there is one of each for every number.
std::string line_names(const std::string& line) {
  if (line == "-") return line;
  std::vector<std::string> items = split(line);
  bool keyed = std::any_of(items.begin(), items.end(), [](const std::string& item) { return item[0] == '{'; });
  if (!keyed) return line;
  std::string names;
  size_t half = items.size() / 2;
  EXPECT_EQ(items.size() % 2, 0u) << line;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i < half) {
      EXPECT_EQ(items[i], "") << line;
      continue;
    }
    if (i > half) names += ',';
    names += items[i].substr(0, items[i].find('}') + 1);
  }
  return names;
}

const Row lo = {"{1}", "Loopback Pseudo-Interface 1", "lo", 1, 1};
const Row eth = {"{2}", "Ethernet", "Intel(R) Ethernet I219-V", 5, 2};
const Row dock = {"{3}", "Ethernet 2", "USB Ethernet #2", 3, 3};
const Row wifi = {"{4}", "Wi-Fi", "Intel(R) Wi-Fi 6 AX201", 7, 4};
const Row unread = {"", "", "", 6, 8};

// The same interface under other texts (a driver update, a rename), and another interface that
// took a chosen one's texts.
Row renamed(Row row, const std::string& alias, const std::string& description) {
  row.alias = alias;
  row.description = description;
  return row;
}
Row with_guid(Row row, const std::string& guid, uint32_t if_index) {
  row.guid = guid;
  row.if_index = if_index;
  return row;
}
Row at(Row row, uint8_t host, uint32_t if_index) {
  row.host = host;
  row.if_index = if_index;
  return row;
}

struct RebuildCase {
  const char* name;
  std::vector<Row> before;
  const char* chosen;  // selection before the rebuild
  Carried carried_before;
  std::vector<Row> after;
  std::vector<Bare> bare_after;
  const char* selection;  // after the rebuild
  Carried carried;
  const char* ip_iface;  // the next save's lines; "-" for none
  const char* names;     // what the identity line names (see line_names)
};

class ChoiceThroughARebuild : public testing::TestWithParam<RebuildCase> {};

TEST_P(ChoiceThroughARebuild, FollowsTheInterface) {
  const RebuildCase& c = GetParam();
  TestList before(c.before);
  before.select(c.chosen);
  before.carry(c.carried_before);
  TestList after(c.after, c.bare_after);
  carry_over_choice(before.list, after.list);
  EXPECT_EQ(after.selection(), c.selection);
  EXPECT_EQ(after.carried(), c.carried);
  auto lines = saved_lines(after.list);
  EXPECT_EQ(lines.first, c.ip_iface);
  EXPECT_EQ(line_names(lines.second), c.names);
}

INSTANTIATE_TEST_SUITE_P(
    Rebuilds, ChoiceThroughARebuild,
    testing::Values(
        RebuildCase{"an_interface_added_before_the_chosen_one", {lo, eth}, "01", {}, {lo, dock, eth}, {}, "001",
                    {}, "2", "{2}"},
        RebuildCase{"an_interface_added_after_the_chosen_one", {lo, dock}, "01", {}, {lo, dock, wifi}, {}, "010",
                    {}, "1", "{3}"},
        RebuildCase{"the_chosen_one_gone_keeps_its_place", {lo, dock, eth}, "001", {}, {lo, dock}, {}, "00",
                    {{2, "{2}", false}}, "2", "{2}"},
        RebuildCase{"back_with_a_new_index", {lo, dock}, "00", {{2, "{2}", false}}, {lo, dock, at(eth, 5, 9)}, {},
                    "001", {}, "2", "{2}"},
        RebuildCase{"renamed_it_stays_by_its_guid", {lo, eth}, "01", {},
                    {lo, renamed(eth, "LAN", "Intel(R) Ethernet Connection (7) I219-V")}, {}, "01", {}, "1", "{2}"},
        RebuildCase{"another_interface_with_the_chosen_texts_is_not_taken_while_the_guid_is_there", {lo, eth},
                    "01", {}, {lo, with_guid(eth, "{9}", 9), at(eth, 5, 2)}, {}, "001", {}, "2", "{2}"},
        RebuildCase{"a_new_address_on_the_same_interface", {lo, wifi}, "01", {}, {lo, at(wifi, 9, 4)}, {}, "01",
                    {}, "1", "{4}"},
        RebuildCase{"the_chosen_address_gone_the_other_taken", {wifi, at(wifi, 8, 4)}, "10", {}, {at(wifi, 8, 4)},
                    {}, "1", {}, "0", "{4}"},
        RebuildCase{"an_address_added_to_a_chosen_interface_keeps_the_choice_as_it_was", {wifi, at(wifi, 8, 4)},
                    "10", {}, {wifi, at(wifi, 8, 4), at(wifi, 9, 4)}, {}, "100", {}, "0", "{4}"},
        // A bridge took the chosen interface as a port, with its address: it is still in the
        // interface table, and counts.
        RebuildCase{"the_chosen_one_there_without_an_address_counts", {lo, eth}, "01", {}, {lo},
                    {{"{2}", "Ethernet", "Intel(R) Ethernet I219-V", 2}}, "0", {{1, "{2}", true}}, "1", "{2}"},
        RebuildCase{"its_address_back_its_entries_chosen", {lo}, "0", {{1, "{2}", false}}, {lo, eth}, {}, "01", {},
                    "1", "{2}"},
        // Two interfaces gone at once whose last numbers were the same (one carried, one
        // selected) stay two choices, and both come back.
        RebuildCase{"two_gone_with_one_number_both_stay_carried", {lo, eth}, "01", {{1, "{4}", false}}, {lo}, {},
                    "0", {{1, "{2}", false}, {1, "{4}", false}}, "1,1", "{2},{4}"},
        RebuildCase{"two_gone_with_one_number_both_come_back", {lo}, "0", {{1, "{2}", false}, {1, "{4}", false}},
                    {lo, eth, wifi}, {}, "011", {}, "1,2", "{2},{4}"},
        RebuildCase{"a_carried_number_that_gets_an_entry_of_a_new_interface", {lo}, "0", {{1, "", false}},
                    {lo, wifi}, {}, "01", {}, "1", "{4}"},
        RebuildCase{"a_carried_number_that_still_names_none", {lo}, "0", {{3, "", false}}, {lo, wifi}, {}, "00",
                    {{3, "", false}}, "3", ""},
        RebuildCase{"nothing_chosen_chooses_nothing", {lo}, "0", {}, {lo, wifi, eth}, {}, "000", {}, "-", "-"},
        // An interface whose row could not be read has no keys: only the same index and
        // address keep it, and it is carried by number when it goes.
        RebuildCase{"an_unread_interface_by_its_index", {lo, unread}, "01", {}, {lo, unread}, {}, "01", {}, "1",
                    ""},
        RebuildCase{"an_unread_interface_gone", {lo, unread}, "01", {}, {lo}, {}, "0", {{1, "", false}}, "1", ""}),
    [](const testing::TestParamInfo<RebuildCase>& info) { return std::string(info.param.name); });

// Finding a stored interface: by GUID, else by an alias or a description that exactly one
// interface has; the keys written next are those of the interface found.
struct FindCase {
  const char* name;
  InterfaceKeys stored;
  std::vector<Row> rows;
  std::vector<Bare> bare;
  uint32_t found;  // interface index, 0 for none
};

class StoredInterface : public testing::TestWithParam<FindCase> {};

TEST_P(StoredInterface, IsFoundByItsGuidElseByAUniqueText) {
  const FindCase& c = GetParam();
  TestList list(c.rows, c.bare);
  const InterfaceInfo* info = nullptr;
  EXPECT_EQ(find_stored_interface(list.list, c.stored, "", &info), c.found);
  if (c.found) {
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->if_index, c.found);
  }
}

const Row tap1 = {"{A1}", "Local Area Connection", "TAP-Windows Adapter V9", 20, 20};
const Row tap2 = {"{A2}", "Local Area Connection", "TAP-Windows Adapter V9 #2", 21, 21};
const Row tap3 = {"{A3}", "Local Area Connection 2", "TAP-Windows Adapter V9 #2", 22, 22};

INSTANTIATE_TEST_SUITE_P(
    Keys, StoredInterface,
    testing::Values(FindCase{"by_its_guid", {"{2}", "x", "y"}, {lo, eth, wifi}, {}, 2},
                    FindCase{"by_its_guid_whatever_the_case", {"{a1}", "", ""}, {lo, tap1}, {}, 20},
                    FindCase{"the_guid_before_texts_that_another_has", {"{4}", "Ethernet", ""}, {eth, wifi}, {}, 4},
                    FindCase{"the_guid_gone_and_the_alias_unique", {"{77}", "Wi-Fi", "other"}, {lo, eth, wifi}, {}, 4},
                    FindCase{"the_alias_shared_and_the_description_unique",
                             {"{77}", "Local Area Connection", "TAP-Windows Adapter V9"}, {tap1, tap2}, {}, 20},
                    FindCase{"every_text_shared_by_two", {"{77}", "Local Area Connection", "TAP-Windows Adapter V9 #2"},
                             {tap1, tap2, tap3}, {}, 0},
                    FindCase{"an_interface_without_an_address", {"{B}", "", ""}, {lo}, {{"{B}", "vEthernet", "Hyper-V", 30}},
                             30},
                    FindCase{"no_keys_find_nothing", {"", "", ""}, {lo, unread}, {}, 0}),
    [](const testing::TestParamInfo<FindCase>& info) { return std::string(info.param.name); });

TEST(StoredInterface, AFileDescriptionIsFoundOnlyWhereOneInterfaceHasIt) {
  TestList list({lo, tap1, at(tap1, 30, 20), tap2, renamed(tap3, "x", "TAP-Windows Adapter V9 #2")});
  const InterfaceKeys none = {};
  EXPECT_EQ(find_stored_interface(list.list, none, "TAP-Windows Adapter V9"), 20u);  // two addresses, one interface
  EXPECT_EQ(find_stored_interface(list.list, none, "TAP-Windows Adapter V9 #2"), 0u);
  EXPECT_EQ(find_stored_interface(list.list, none, "lo"), 1u);
}

struct FileCase {
  const char* name;
  std::vector<Row> rows;
  const char* text;
  const char* selection;
  Carried carried;
  const char* ip_iface;
  const char* names;
};

class ChoiceFromTheFile : public testing::TestWithParam<FileCase> {};

TEST_P(ChoiceFromTheFile, SelectsByKeysThenByNumber) {
  const FileCase& c = GetParam();
  TestList list(c.rows);
  Settings values;
  read_settings_text(c.text, strlen(c.text), values, list.list, nullptr, nullptr, &latin1_calls);
  EXPECT_EQ(list.selection(), c.selection);
  EXPECT_EQ(list.carried(), c.carried);
  auto lines = saved_lines(list.list);
  EXPECT_EQ(lines.first, c.ip_iface);
  EXPECT_EQ(line_names(lines.second), c.names);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ChoiceFromTheFile,
    testing::Values(
        // The dock that sorted before the chosen interface is absent at this start.
        FileCase{"keys_whose_numbers_no_longer_match", {lo, eth}, "ip_iface=2\r\nip_iface_id=,{2}/Ethernet/x\r\n", "01",
                 {}, "1", "{2}"},
        FileCase{"a_number_that_now_names_another_interface", {lo, dock, eth}, "ip_iface=1\r\nip_iface_id=,{2}\r\n",
                 "001", {}, "2", "{2}"},
        FileCase{"renamed_since_the_save", {lo, renamed(eth, "LAN", "qvR")},
                 "ip_iface=1\r\nip_iface_id=,{2}/Ethernet/qv0\r\n", "01", {}, "1", "{2}"},
        FileCase{"the_guid_gone_found_by_its_unique_alias_and_named_anew", {lo, with_guid(wifi, "{44}", 4)},
                 "ip_iface=1\r\nip_iface_id=,{4}/Wi-Fi/Intel(R) Wi-Fi 6 AX201\r\n", "01", {}, "1", "{44}"},
        FileCase{"texts_that_two_interfaces_have_find_neither", {lo, tap1, tap2},
                 "ip_iface=1\r\nip_iface_id=,{A9}/Local Area Connection\r\n", "000", {{1, "{A9}", false}}, "1",
                 "{A9}"},
        FileCase{"an_absent_interface_keeps_its_number_and_keys", {lo},
                 "ip_iface=1\r\nip_iface_id=,{4}/Wi-Fi/Intel(R) Wi-Fi 6 AX201\r\n", "0", {{1, "{4}", false}}, "1",
                 "{4}"},
        FileCase{"the_number_picks_the_address_it_names", {wifi, at(wifi, 8, 4)}, "ip_iface=1\r\nip_iface_id=,{4}\r\n",
                 "01", {}, "1", "{4}"},
        FileCase{"a_number_that_moved_selects_every_address", {lo, wifi, at(wifi, 8, 4)},
                 "ip_iface=0\r\nip_iface_id=,{4}\r\n", "011", {}, "1,2", "{4},{4}"},
        FileCase{"the_identities_before_the_numbers", {lo, eth}, "ip_iface_id=,{2}\r\nip_iface=5\r\n", "01", {}, "1",
                 "{2}"},
        FileCase{"a_keyed_item_without_keys_leaves_it_to_the_number", {lo, dock, eth},
                 "ip_iface=0,1\r\nip_iface_id=,,{},{2}\r\n", "101", {}, "0,2", "{1},{2}"},
        // The form before keys: a description for each number.
        FileCase{"descriptions_of_the_form_before_keys", {lo, dock, eth},
                 "ip_iface=1\r\nip_iface_id=Intel(R) Ethernet I219-V\r\n", "001", {}, "2", "{2}"},
        FileCase{"a_description_of_the_form_before_keys_absent", {lo},
                 "ip_iface=1\r\nip_iface_id=Wi-Fi %232\r\n", "0", {{1, "Wi-Fi #2", false}}, "1", "Wi-Fi %232"},
        FileCase{"a_shared_description_with_its_number", {lo, tap2, renamed(tap3, "x", "TAP-Windows Adapter V9 #2")},
                 "ip_iface=2\r\nip_iface_id=TAP-Windows Adapter V9 %232\r\n", "001", {}, "2", "{A3}"},
        FileCase{"a_shared_description_whose_number_moved_chooses_neither",
                 {lo, tap2, renamed(tap3, "x", "TAP-Windows Adapter V9 #2")},
                 "ip_iface=0\r\nip_iface_id=TAP-Windows Adapter V9 %232\r\n", "000",
                 {{0, "TAP-Windows Adapter V9 #2", false}}, "0", "TAP-Windows Adapter V9 %232"},
        FileCase{"a_file_without_identities_selects_by_number_and_gains_the_line", {lo, eth}, "ip_iface=1\r\n", "01",
                 {}, "1", "{2}"},
        FileCase{"a_number_of_an_old_file_naming_none_is_carried", {lo}, "ip_iface=4\r\n", "0", {{4, "", false}}, "4",
                 ""},
        FileCase{"a_later_line_replaces_the_identities", {lo, eth}, "ip_iface_id=,{2}\r\nip_iface_id=,{1}\r\nip_iface=1\r\n",
                 "10", {}, "0", "{1}"},
        // A hand-edited file with more identities than numbers: those without a number choose
        // nothing, and are not written.
        FileCase{"identities_without_numbers_choose_nothing", {lo, eth, wifi},
                 "ip_iface=0\r\nip_iface_id=lo,Intel(R) Ethernet I219-V\r\n", "100", {}, "0", "{1}"},
        FileCase{"keyed_items_without_numbers_choose_nothing", {lo, eth, wifi}, "ip_iface=0\r\nip_iface_id=,{1},{2},{4}\r\n",
                 "100", {}, "0", "{1}"},
        FileCase{"an_item_without_digits_chooses_nothing", {lo, eth}, "ip_iface=,0\r\nip_iface_id=,,{2},{1}\r\n", "10",
                 {}, "0", "{1}"},
        FileCase{"a_comment_ends_the_identities", {lo, eth}, "ip_iface=7,1\r\nip_iface_id=,,{1}#,{9}\r\n", "11", {},
                 "0,1", "{1},{2}"},
        FileCase{"a_percent_without_two_digits_stands_for_itself", {{"", "", "50%x,", 2, 2}},
                 "ip_iface=3\r\nip_iface_id=50%x%2C\r\n", "1", {}, "0", "{}"}),
    [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// A "#" in the first piece of a long identity line makes every later piece comment: items there
// that would choose an interface choose nothing.
TEST(ChoiceFromTheFile, ACommentInTheFirstPieceCoversEveryLaterPiece) {
  std::string line = "ip_iface=0,1,2\r\nip_iface_id=,,,{1}#" + std::string(200, 'x') + ",{2},{4}\r\n";
  TestList moved({dock, lo, eth, wifi});
  Settings values;
  read_settings_text(line.data(), line.size(), values, moved.list, nullptr, nullptr, &latin1_calls);
  // {1} found where it moved; the other two are numbers alone, which name lo and eth now.
  EXPECT_EQ(moved.selection(), "0110");
}

// A file of numbers alone: a number carried at the start may later choose only an interface that
// was not listed then.
TEST(ChoiceFromTheFile, ANumberAloneNeverChoosesAnInterfaceListedWhenItWasCarried) {
  TestList start({lo, wifi});
  Settings values;
  const char* text = "ip_iface=0,2\r\n";
  read_settings_text(text, strlen(text), values, start.list, nullptr, nullptr, &latin1_calls);
  EXPECT_EQ(start.selection(), "10");
  EXPECT_EQ(start.carried(), (Carried{{2, "", false}}));
  // A vEthernet that sorts first: Wi-Fi, listed and unchosen at the start, now has number 2.
  const Row vethernet = {"{5}", "vEthernet (Default Switch)", "Hyper-V Virtual Ethernet Adapter", 0, 5};
  TestList first({vethernet, lo, wifi});
  carry_over_choice(start.list, first.list);
  EXPECT_EQ(first.selection(), "010");
  EXPECT_EQ(first.carried(), (Carried{{2, "", false}}));
  EXPECT_EQ(saved_lines(first.list).second, ",,{1}/Loopback Pseudo-Interface 1/lo,{}");
  // The dock that was absent then comes as number 2: it is the one the number named.
  TestList docked({vethernet, lo, dock, wifi});
  carry_over_choice(first.list, docked.list);
  EXPECT_EQ(docked.selection(), "0110");
  EXPECT_TRUE(docked.carried().empty());
  EXPECT_EQ(docked.list.listed_count, 0u);
}

TEST(ChoiceThroughARebuild, RowsOfTheSameEntryKeepTheirSerial) {
  TestList before({lo, eth});
  carry_over_choice(TestList({}).list, before.list);
  uint32_t lo_serial = before.list.head->serial;
  uint32_t eth_serial = before.list.head->next->serial;
  EXPECT_NE(lo_serial, eth_serial);
  // eth replugged (a new index, the same address) is the same row; the new dock gets a serial
  // never given before, and so does eth at another address.
  TestList after({lo, dock, at(eth, eth.host, 9)});
  carry_over_choice(before.list, after.list);
  const InterfaceEntry* entry = after.list.head;
  EXPECT_EQ(entry->serial, lo_serial);
  EXPECT_GT(entry->next->serial, eth_serial);
  EXPECT_EQ(entry->next->next->serial, eth_serial);
  TestList moved({lo, at(eth, 6, 2)});
  carry_over_choice(after.list, moved.list);
  EXPECT_GT(moved.list.head->next->serial, entry->next->serial);
}

// The row of an interface that counts without an address keeps its serial across rebuilds; a
// click drops the choice, which then counts nothing, is not written, and is gone at the next
// rebuild; a second click before it takes it back.
TEST(ChoiceThroughARebuild, AChoiceWithoutAnAddressIsShownAndCanBeDropped) {
  const std::vector<Bare> bridged = {{"{2}", "Ethernet", "Intel(R) Ethernet I219-V", 2}};
  TestList before({lo, eth});
  before.select("01");
  TestList after({lo}, bridged);
  carry_over_choice(before.list, after.list);
  ASSERT_EQ(after.list.carried_count, 1u);
  uint32_t serial = after.list.carried[0].serial;
  EXPECT_GT(serial, 0u);
  EXPECT_TRUE(any_interface_selected(&after.list));
  TestList again({lo}, bridged);
  carry_over_choice(after.list, again.list);
  ASSERT_EQ(again.list.carried_count, 1u);
  EXPECT_EQ(again.list.carried[0].serial, serial);

  ASSERT_NE(toggle_carried_serial(&again.list, serial), nullptr);
  EXPECT_FALSE(any_interface_selected(&again.list));
  EXPECT_EQ(saved_lines(again.list).first, "-");
  toggle_carried_serial(&again.list, serial);
  EXPECT_EQ(saved_lines(again.list).first, "1");
  toggle_carried_serial(&again.list, serial);
  TestList later({lo}, bridged);
  carry_over_choice(again.list, later.list);
  EXPECT_EQ(later.list.carried_count, 0u);
}

// Keys as Windows and Wine give them, and what a line reader could break them at.
struct KeysCase {
  const char* name;
  std::string guid;
  std::string alias;
  std::string description;
};

class IdentityLine : public testing::TestWithParam<KeysCase> {};

std::string every_byte(int from) {
  std::string text;
  for (int byte = from; byte < 256; ++byte) text += (char)byte;
  return text;
}

TEST_P(IdentityLine, RoundTripsAnyKeys) {
  const KeysCase& c = GetParam();
  // Saved while the interface was the second of two; read back where it is the fourth, and
  // where it is gone.
  const Row row = {c.guid, c.alias, c.description, 9, 5};
  TestList saved({lo, row});
  saved.select("01");
  char text[settings_text_capacity];
  std::string file(text, format_settings(Settings{}, saved.list, text, sizeof text));
  std::string line = file.substr(file.find("ip_iface_id="));
  for (unsigned char byte : line.substr(0, line.size() - 2)) {
    EXPECT_TRUE(byte >= 0x20 && byte < 0x7F && byte != '#') << "byte " << (int)byte;
  }
  EXPECT_EQ(std::count(line.begin(), line.end(), ','), 1);

  for (size_t chunk : {file.size(), (size_t)1, (size_t)3}) {
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    // Elsewhere in the list, under another GUID where one is kept (a machine whose GUIDs the
    // file does not know): its texts find it.
    Row moved_row = at(row, 9, 11);
    TestList moved({lo, dock, wifi, moved_row});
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
  ASSERT_EQ(gone.list.carried_count, 1u);
  const InterfaceKeys& keys = gone.list.carried[0].keys;
  EXPECT_EQ(keys.guid, c.guid);
  EXPECT_EQ(keys.alias, c.alias);
  EXPECT_EQ(keys.description, c.description);
  char again[settings_text_capacity];
  EXPECT_EQ(std::string(again, format_settings(Settings{}, gone.list, again, sizeof again)), file);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, IdentityLine,
    testing::Values(KeysCase{"unix_name", "{00000002-0000-0000-0000-4E6574446576}", "qv0", "qv0"},
                    KeysCase{"adapter_names", "{4D36E972-E325-11CE-BFC1-08002BE10318}", "Wi-Fi 2",
                             "Intel(R) Wi-Fi 6 AX201 160MHz #2"},
                    KeysCase{"beyond_ascii", "{C0FFEE00-0000-0000-0000-000000000001}", "Беспроводная сеть",
                             "Realtek PCIe GbE 系列控制器 wé0"},
                    KeysCase{"separators_of_the_line_and_of_the_item", "{51}", "a,b/c{d}=e", "100% #1 %41 /"},
                    KeysCase{"no_guid", "", "Ethernet", "Intel(R) Ethernet I219-V"},
                    KeysCase{"the_alias_alone", "", "Ethernet", ""},
                    KeysCase{"blanks_at_both_ends", "{52}", "  x  ", " y "},
                    KeysCase{"the_longest_texts", "{53}", std::string(256, '\xE9'), every_byte(1).substr(0, 256)},
                    KeysCase{"control_characters", "{54}", "a\r\nb", "\tc\x1A" "d"}),
    [](const testing::TestParamInfo<KeysCase>& info) { return std::string(info.param.name); });

// A description of the form before keys, which an entry without keys (its interface not in the
// table) is still named by: any byte but zero comes back.
TEST(IdentityLine, RoundTripsADescriptionWithoutKeys) {
  for (const std::string& description : {std::string("USB Ethernet #2"), every_byte(1).substr(0, 256)}) {
    TestList saved({lo, {"", "", description, 9, 5}});
    // Keys only for lo, so the other is named by its description.
    saved.list.interface_count = 1;
    link_interface_infos(&saved.list);
    saved.select("01");
    auto lines = saved_lines(saved.list);
    TestList gone({lo});
    char text[settings_text_capacity];
    std::string file(text, format_settings(Settings{}, saved.list, text, sizeof text));
    Settings values;
    read_settings_text(file.data(), file.size(), values, gone.list, nullptr, nullptr, &latin1_calls);
    ASSERT_EQ(gone.list.carried_count, 1u);
    EXPECT_EQ(gone.list.carried[0].legacy, description);
    EXPECT_EQ(saved_lines(gone.list), lines);
  }
}

TEST(IdentityLine, LongKeysBeyondTheBoundLeaveTheirPlaceToTheGuid) {
  // 20 interfaces whose texts take 1540 characters each: the first fits the bound whole, the
  // others keep their GUIDs.
  std::vector<Row> rows;
  for (int i = 0; i < 20; ++i) {
    std::string text = std::string(255, '\xE9') + (char)('a' + i);
    rows.push_back({"{" + std::to_string(100 + i) + "}", text, text, (uint8_t)(i + 1), (uint32_t)(i + 1)});
  }
  TestList saved(rows);
  saved.select(std::string(20, '1'));
  char text[settings_text_capacity];
  size_t length = format_settings(Settings{}, saved.list, text, sizeof text);
  std::string file(text, length);
  auto lines = saved_lines(saved.list);
  EXPECT_LE(lines.second.size(), ip_iface_id_max);
  EXPECT_EQ(std::count(lines.second.begin(), lines.second.end(), ','), 39);
  EXPECT_EQ(lines.first, "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19");
  EXPECT_EQ(line_names(lines.second).substr(0, 11), "{100},{101}");
  // Read back where every interface moved: each is found by its GUID.
  std::vector<Row> moved = rows;
  std::reverse(moved.begin(), moved.end());
  TestList back(moved);
  Settings values;
  read_settings_text(file.data(), file.size(), values, back.list, nullptr, nullptr, &latin1_calls);
  EXPECT_EQ(back.selection(), std::string(20, '1'));
}

}  // namespace
