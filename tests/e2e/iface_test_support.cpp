// The shared pieces of the Network Interfaces window's tests and the networks' tests.
#include "iface_test_support.h"

#include <iphlpapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <regex>

namespace iface_tests {

std::string dotted(DWORD address) {
  unsigned char b[4];
  memcpy(b, &address, 4);
  char text[16];
  snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

// The rows in window order: the sorted address table, the entries whose interface row reads
// first in table order, then those whose row does not (those show their address, no description).
std::vector<Address> expected_rows() {
  std::vector<Address> readable, unreadable;
  for (const AddressTableRow& entry : address_table_rows()) {
    Address a;
    a.address = entry.address;
    a.if_index = entry.if_index;
    a.ip = dotted(a.address);
    MIB_IFROW row = {};
    row.dwIndex = a.if_index;
    if (GetIfEntry(&row) == NO_ERROR) {
      DWORD n = row.dwDescrLen < sizeof row.bDescr ? row.dwDescrLen : sizeof row.bDescr;
      a.description.assign(reinterpret_cast<const char*>(row.bDescr), n);
      a.description = a.description.c_str();  // the list shows the text up to a zero byte
      readable.push_back(a);
    } else {
      unreadable.push_back(a);
    }
  }
  readable.insert(readable.end(), unreadable.begin(), unreadable.end());
  return readable;
}

int find_row(const std::vector<Address>& rows, DWORD address) {
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].address == address) return (int)i;
  return -1;
}

// The `ip_iface` value the program writes for this selection: the selected row numbers in order,
// joined by ",", stopping before the first number that would take it past the bound.
std::string ip_iface_of(const std::vector<bool>& selected) {
  std::string text;
  for (size_t i = 0; i < selected.size(); ++i) {
    if (!selected[i]) continue;
    std::string next = (text.empty() ? "" : ",") + std::to_string(i);
    if (text.size() + next.size() > kIpIfaceBound) break;
    text += next;
  }
  return text;
}

std::vector<bool> selection_of(const std::string& ip_iface, size_t rows) {
  std::vector<bool> selected(rows, false);
  for (const char* p = ip_iface.c_str(); *p;) {
    size_t n = strtoul(p, nullptr, 10);
    if (n < rows) selected[n] = true;
    const char* comma = strchr(p, ',');
    if (!comma) break;
    p = comma + 1;
  }
  return selected;
}

// Reads the settings file the way a careful reader does while another process replaces it.
bool read_shared(const std::string& path, std::string* bytes) {
  bytes->clear();
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char chunk[1024];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got) bytes->append(chunk, got);
  CloseHandle(file);
  return true;
}

bool whole_file(const std::string& bytes, size_t rows) {
  static const std::regex shape(
      "x_pos=0\r\ny_pos=100\r\ntbar=0\r\nontop=0\r\nlogin_uptime=[01]\r\nuptime_seconds=1\r\n"
      "editfg=0x55FF55\r\neditbg=0x555555\r\nci_attr=4309829\r\ndebug=0\r\n"
      "(ip_iface=[0-9]+(,[0-9]+)*\r\nip_iface_id=[^\r\n]*\r\n)?");
  if (!std::regex_match(bytes, shape)) return false;
  std::string list = ini_value(bytes, "ip_iface");
  std::string identities = ini_value(bytes, "ip_iface_id");
  // A plain item and a keyed item for each number.
  if (!list.empty() &&
      2 * std::count(list.begin(), list.end(), ',') + 1 != std::count(identities.begin(), identities.end(), ','))
    return false;
  for (const char* p = list.c_str(); *p;) {
    if (strtoul(p, nullptr, 10) >= rows) return false;
    const char* comma = strchr(p, ',');
    if (!comma) break;
    p = comma + 1;
  }
  return true;
}

std::string environment(const char* name) {
  char value[256] = "";
  GetEnvironmentVariableA(name, value, sizeof value);
  return value;
}

}  // namespace iface_tests
