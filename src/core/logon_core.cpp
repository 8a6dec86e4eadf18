#include "core/logon_core.h"

int32_t logon_unix_time(uint64_t logon_time) {
  // 3 * 2^32 - 11644473600 (the seconds from 1601 to 1970): adding it subtracts the offset
  // modulo 2^32.
  uint32_t seconds = (uint32_t)(logon_time / 10000000u) + 0x49EF6F00u;
  return (int32_t)seconds;
}

int32_t latest_interactive_login(int32_t* login_time, int32_t now, const LogonCalls* calls,
                                 void* context) {
  if (*login_time != 0) return *login_time;
  if (!calls->load(context)) return 0;
  uint32_t count = calls->enumerate(context);
  for (uint32_t index = 0; index < count; ++index) {
    LogonSession session;
    if (!calls->session(context, index, &session)) continue;
    if (session.logon_type != logon_type_interactive) continue;
    int32_t time = logon_unix_time(session.logon_time);
    if (time < now && time > *login_time) *login_time = time;
  }
  calls->free_list(context);
  return *login_time;
}

uint32_t seconds_since(int32_t now, int32_t login) {
  return login == 0 ? 0 : (uint32_t)now - (uint32_t)login;
}
