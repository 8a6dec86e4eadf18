// Error-code texts and trace-line formatting.
#include "core/error_text_core.h"

#include <stdio.h>
#include <string.h>

namespace {

// Both ends are inclusive, and the first is subtracted from a code to index the table: 11003 gives
// entry 3, IP_DEST_HOST_UNREACHABLE.
constexpr uint32_t ip_status_first = 11000;
constexpr uint32_t ip_status_last = 11022;
constexpr uint32_t snmp_first = 40;
constexpr uint32_t snmp_last = 48;

// These codes have no system text, or one that says less than the name does.
constexpr const char* ip_status_texts[] = {
    "IP_STATUS_BASE (11000)",
    "WSAHOST_NOT_FOUND (11001)",
    "WSATRY_AGAIN (11002)",
    "IP_DEST_HOST_UNREACHABLE (11003)",
    "IP_DEST_PROT_UNREACHABLE (11004)",
    "IP_DEST_PORT_UNREACHABLE (11005)",
    "IP_NO_RESOURCES (11006)",
    "IP_BAD_OPTION (11007)",
    "IP_HW_ERROR (11008)",
    "IP_PACKET_TOO_BIG (11009)",
    "IP_REQ_TIMED_OUT (11010)",
    "IP_BAD_REQ (11011)",
    "IP_BAD_ROUTE (11012)",
    "IP_TTL_EXPIRED_TRANSIT (11013)",
    "IP_TTL_EXPIRED_REASSEM (11014)",
    "IP_PARAM_PROBLEM (11015)",
    "IP_SOURCE_QUENCH (11016)",
    "IP_OPTION_TOO_BIG (11017)",
    "IP_BAD_DESTINATION (11018)",
    "IP_ADDR_DELETED (11019)",
    "IP_SPEC_MTU_CHANGE (11020)",
    "IP_MTU_CHANGE (11021)",
    "IP_UNLOAD (11022)",
};
// Changing the range or the table alone stops the build: 11022 - 11000 + 1 asks for 23 texts.
// Their order is not checked.
static_assert(sizeof ip_status_texts / sizeof *ip_status_texts ==
              ip_status_last - ip_status_first + 1, "one text per IP status");

// Entry i is the text of code 40 + i, so 42 gives "SNMP TRAP_ERRORS".
constexpr const char* snmp_texts[] = {
    "SNMP No Response Received",
    "SNMP SELECT_FDERRORS",
    "SNMP TRAP_ERRORS",
    "SNMP TRAP_DUPINIT",
    "SNMP NOTRAPS",
    "SNMP AGAIN",
    "SNMP INVALID_CTL",
    "SNMP INVALID_SESSION",
    "SNMP INVALID_BUFFER",
};
static_assert(sizeof snmp_texts / sizeof *snmp_texts == snmp_last - snmp_first + 1,
              "one text per SNMP error");

}  // namespace

int format_trace(char* buf, size_t len, const char* format, va_list args) {
  // With a length of 0, len - 1 below would wrap to the largest size_t and the terminator would
  // land outside buf.
  if (len == 0) return 0;
  int n = vsnprintf(buf, len, format, args);
  // Some runtimes leave a cut result unterminated.
  buf[len - 1] = '\0';
  // The result of vsnprintf as it came: under the C standard the full length before cutting, so it
  // can exceed len - 1, or a negative number on failure.
  return n;
}

uint32_t fold_error_code(uint32_t code) {
  // Unsigned subtraction negates modulo 2^32 with no signed overflow: 0xFFFFFFFF becomes 1, while
  // 0x80000000 stays 0x80000000.
  return static_cast<int32_t>(code) < 0 ? 0u - code : code;
}

const char* table_error_text(uint32_t folded) {
  if (folded >= ip_status_first && folded <= ip_status_last)
    return ip_status_texts[folded - ip_status_first];
  if (folded >= snmp_first && folded <= snmp_last) return snmp_texts[folded - snmp_first];
  return nullptr;
}

void strip_line_ends(char* text) {
  // The test of n comes first, so an empty text, or one made only of line ends, ends as "" without
  // a read before its start.
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) text[--n] = '\0';
}

const char* build_error_text(uint32_t code, const MessageSource& source, char* buffer) {
  uint32_t folded = fold_error_code(code);
  // A table text is returned as it is and buffer stays untouched, so callers must read the
  // returned pointer, not buffer.
  if (const char* text = table_error_text(folded)) return text;

  // The folded code is printed unsigned: as %d the magnitude of 0x80000000 would come out
  // negative, every other value prints the same either way.
  char* system_text = nullptr;
  if (source.lookup(source.context, folded, &system_text)) {
    if (system_text) {
      // The message goes in as an argument, so a percent sign in it is not taken for a conversion.
      // It is cut to 1023 characters and copied before its release.
      snprintf(buffer, error_text_length, "%s", system_text);
      source.release(source.context, system_text);
    } else {
      snprintf(buffer, error_text_length, "NULL buffer in response from FormatMessage() [%u]",
               static_cast<unsigned>(source.last_error(source.context)));
    }
  } else if (source.last_error(source.context) == message_id_not_found) {
    snprintf(buffer, error_text_length, "FormatMessage(): no message for error code %u",
             static_cast<unsigned>(folded));
  } else {
    snprintf(buffer, error_text_length, "FormatMessage() failed: [%u], errcode %u",
             static_cast<unsigned>(source.last_error(source.context)),
             static_cast<unsigned>(folded));
  }
  strip_line_ends(buffer);
  return buffer;
}
