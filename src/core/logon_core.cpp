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
  if (session->user_sid_length == 0 || session->user_sid_length > sid_max_length) return false;
  return session->user_sid_length == own->user_sid_length &&
         memcmp(session->user_sid, own->user_sid, session->user_sid_length) == 0 &&
         session->session_id == own->session_id;
}

int64_t logon_unix_time(uint64_t logon_time) {
  constexpr int64_t seconds_1601_to_1970 = 11644473600;
  return (int64_t)(logon_time / 10000000u) - seconds_1601_to_1970;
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
    if (time < now && time > *login_time) *login_time = time;
  }
  calls->free_list(context);
  return *login_time;
}

uint32_t seconds_since(int64_t now, int64_t login) {
  return login == 0 || login > now ? 0 : (uint32_t)(now - login);
}
