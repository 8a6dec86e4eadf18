// The uptime from the tick count, and choosing the latest interactive logon from the logon
// sessions (portable).
#ifndef QUELTO_CORE_LOGON_CORE_H
#define QUELTO_CORE_LOGON_CORE_H

#include <stdint.h>

// The tick-count calls, milliseconds since the system started. The 32-bit count wraps after
// 2^32 ms (49.7 days), which a machine with fast start-up passes often, since its shut-downs
// keep counting; tick_count64 is null where the system lacks the 64-bit count.
struct TickCalls {
  uint64_t (*tick_count64)();
  uint32_t (*tick_count)();
};

// Whole seconds since the system started, from the 64-bit count where there is one.
uint32_t boot_seconds(const TickCalls* calls);

// The logon types that put a user at this desk or at a remote desktop: at the console, over
// Remote Desktop, with cached credentials away from the domain, and both at once. Unlock,
// service, network and batch logons never count.
constexpr uint32_t logon_type_interactive = 2;
constexpr uint32_t logon_type_remote_interactive = 10;
constexpr uint32_t logon_type_cached_interactive = 11;
constexpr uint32_t logon_type_cached_remote_interactive = 12;

bool is_interactive_logon(uint32_t logon_type);

// The longest SID: revision, count and authority (8 bytes) and 15 sub-authorities of 4.
constexpr uint32_t sid_max_length = 68;

// Whose a logon session is, or whom the bar runs as: the user's SID, as its bytes, and the
// session (the desktop session of Remote Desktop and the console, not the logon session).
struct LogonOwner {
  uint8_t user_sid[sid_max_length];
  uint32_t user_sid_length;  // 0: no SID known
  uint32_t session_id;
};

struct LogonSession {
  uint32_t logon_type;
  uint64_t logon_time;  // 100 ns intervals since 1601-01-01 UTC
  LogonOwner owner;
};

// An administrator sees every user's logon sessions, in every desktop session: only those of
// the bar's own user in the bar's own session are its logons. A session without a SID belongs
// to no one.
bool is_own_logon(const LogonOwner* session, const LogonOwner* own);

// The session functions; each computation of the logon time calls load first and, when it
// succeeds, own, and when that succeeds too, enumerate, then session for every index below the
// count, then free_list.
struct LogonCalls {
  bool (*load)(void* context);
  // The user and session the bar runs as; false when they cannot be read.
  bool (*own)(void* context, LogonOwner* owner);
  // The number of sessions; 0 when the enumeration fails.
  uint32_t (*enumerate)(void* context);
  // Copies what is needed of one session and releases its data; false when it cannot be read.
  bool (*session)(void* context, uint32_t index, LogonSession* session);
  void (*free_list)(void* context);
};

// Unix seconds of a logon time. 64 bits wide, so that times after 2038-01-19 stay in order;
// times before 1970 are negative.
int64_t logon_unix_time(uint64_t logon_time);
// Unix milliseconds of a system time in the same unit, the clock as the system reads it.
int64_t unix_milliseconds(uint64_t system_time);

// The latest interactive logon of the bar's own user in its own session strictly before now,
// cached in *login_time once found; 0 while none is known, and then the next call looks again.
int64_t latest_interactive_login(int64_t* login_time, int64_t now, const LogonCalls* calls,
                                 void* context);

// now_ms (Unix milliseconds) - login (Unix seconds), or 0 when no logon time is known. A clock
// set back before the logon time puts now before it: 0 then too, never a wrapped number.
uint64_t milliseconds_since(int64_t now_ms, int64_t login);

// The time since logon, counted with the tick count. The logon time is a stamp of the clock,
// and the clock steps: a time sync after a start with the hardware clock in UTC moves it by
// hours, a resumed virtual machine or a hand correction by less. So the clock is asked once,
// when the logon time is first known, and the age is counted on from there with the tick
// count, which no step of the clock moves.
struct LogonAge {
  bool counting;        // the logon time is known and its age was taken
  uint64_t age_ms;      // the age at the latest call
  uint64_t last_ticks;  // the tick count at the latest call
};

// Seconds since the logon `login` (0: none known yet, and the age waits for it), with now_ms the
// clock in Unix milliseconds, read only at the call that first knows the logon. A logon after
// the clock then counts from 0. With only the 32-bit tick count, each call adds the count's move
// since the previous call modulo 2^32, so the age keeps counting past its wraps as long as calls
// come less than 49.7 days apart.
uint32_t counted_logon_age(LogonAge* age, int64_t now_ms, int64_t login, const TickCalls* calls);

#endif
