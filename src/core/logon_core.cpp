/*
 * Derives uptime and time since logon from tick counts and logon records. latest_interactive_login
 * filters sessions by type, owner and time and keeps the latest in the caller's variable.
 * counted_logon_age takes a starting age from the clock once, then adds tick differences on each
 * later call.
 */
#include "core/logon_core.h"

#include <string.h>

uint32_t boot_seconds(const TickCalls* calls) {
  uint64_t ticks = calls->tick_count64 ? calls->tick_count64() : calls->tick_count();
  return (uint32_t)(ticks / 1000u);
}

bool is_interactive_logon(uint32_t logon_type) {
  return logon_type == logon_type_interactive || logon_type == logon_type_remote_interactive ||
         logon_type == logon_type_cached_interactive ||
         logon_type == logon_type_cached_remote_interactive;
}

bool is_own_logon(const LogonOwner* session, const LogonOwner* own) {
  // The upper limit also keeps memcmp within the user_sid arrays.
  if (session->user_sid_length == 0 || session->user_sid_length > sid_max_length) return false;
  return session->user_sid_length == own->user_sid_length &&
         memcmp(session->user_sid, own->user_sid, session->user_sid_length) == 0 &&
         session->session_id == own->session_id;
}

namespace {

constexpr int64_t seconds_1601_to_1970 = 11644473600;

}  // namespace

int64_t logon_unix_time(uint64_t logon_time) {
  // 100 ns units become whole seconds before the shift of epoch: 116444736000000000 gives
  // 11644473600 - 11644473600 = 0.
  return (int64_t)(logon_time / 10000000u) - seconds_1601_to_1970;
}

int64_t unix_milliseconds(uint64_t system_time) {
  return (int64_t)(system_time / 10000u) - seconds_1601_to_1970 * 1000;
}

int64_t latest_interactive_login(int64_t* login_time, int64_t now, const LogonCalls* calls,
                                 void* context) {
  if (*login_time != 0) return *login_time;
  if (!calls->load(context)) return 0;
  LogonOwner own;
  if (!calls->own(context, &own)) return 0;
  uint32_t count = calls->enumerate(context);
  for (uint32_t index = 0; index < count; ++index) {
    LogonSession session;
    if (!calls->session(context, index, &session)) continue;
    if (!is_interactive_logon(session.logon_type)) continue;
    if (!is_own_logon(&session.owner, &own)) continue;
    int64_t time = logon_unix_time(session.logon_time);
    // *login_time starts at 0 here and holds the best so far, so the order of sessions does not
    // matter and times up to 1970 are never taken.
    if (time < now && time > *login_time) *login_time = time;
  }
  calls->free_list(context);
  return *login_time;
}

uint64_t milliseconds_since(int64_t now_ms, int64_t login) {
  if (login == 0) return 0;
  int64_t login_ms = login * 1000;
  return login_ms > now_ms ? 0 : (uint64_t)(now_ms - login_ms);
}

uint32_t counted_logon_age(LogonAge* age, int64_t now_ms, int64_t login, const TickCalls* calls) {
  if (!age->counting && login == 0) return 0;
  uint64_t ticks = calls->tick_count64 ? calls->tick_count64() : calls->tick_count();
  if (!age->counting) {
    age->counting = true;
    age->age_ms = milliseconds_since(now_ms, login);
  } else if (calls->tick_count64) {
    age->age_ms += ticks - age->last_ticks;
  } else {
    // The 32-bit subtraction carries across one wrap: from 0xFFFFFF00 to 0x00000100 it adds 512
    // ms.
    age->age_ms += (uint32_t)((uint32_t)ticks - (uint32_t)age->last_ticks);
  }
  age->last_ticks = ticks;
  return (uint32_t)(age->age_ms / 1000u);
}
