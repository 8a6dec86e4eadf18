// Choosing the latest interactive logon from the logon sessions (portable).
#ifndef QUELTO_CORE_LOGON_CORE_H
#define QUELTO_CORE_LOGON_CORE_H

#include <stdint.h>

constexpr uint32_t logon_type_interactive = 2;

struct LogonSession {
  uint32_t logon_type;
  uint64_t logon_time;  // 100 ns intervals since 1601-01-01 UTC
};

// The session functions; each computation of the logon time calls load first and, when it
// succeeds, enumerate, then session for every index below the count, then free_list.
struct LogonCalls {
  bool (*load)(void* context);
  // The number of sessions; 0 when the enumeration fails.
  uint32_t (*enumerate)(void* context);
  // Copies what is needed of one session and releases its data; false when it cannot be read.
  bool (*session)(void* context, uint32_t index, LogonSession* session);
  void (*free_list)(void* context);
};

// Unix seconds, modulo 2^32, of a logon time.
int32_t logon_unix_time(uint64_t logon_time);

// The latest interactive logon strictly before now, cached in *login_time once found; 0 while
// none is known, and then the next call looks again.
int32_t latest_interactive_login(int32_t* login_time, int32_t now, const LogonCalls* calls,
                                 void* context);

// now - login, or 0 when no logon time is known.
uint32_t seconds_since(int32_t now, int32_t login);

#endif
