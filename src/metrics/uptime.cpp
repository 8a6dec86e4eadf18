// Uptime and logon time.
#include "metrics/metrics.h"

#include <ntsecapi.h>
#include <string.h>

#include "core/logon_core.h"
#include "system/system_libs.h"

namespace {

typedef NTSTATUS(NTAPI* EnumerateSessions)(PULONG count, PLUID* list);
typedef NTSTATUS(NTAPI* GetSessionData)(PLUID id, PSECURITY_LOGON_SESSION_DATA* data);
typedef NTSTATUS(NTAPI* FreeReturnBuffer)(PVOID buffer);

int64_t login_time;

struct Lsa {
  HMODULE secur32;
  EnumerateSessions enumerate_sessions;
  GetSessionData get_session_data;
  FreeReturnBuffer free_return_buffer;
  PLUID sessions;
};

Lsa lsa;

bool lsa_load(void* context) {
  Lsa* calls = static_cast<Lsa*>(context);
  if (!calls->secur32) {
    const SystemFunction functions[] = {
        {"LsaEnumerateLogonSessions", (void**)&calls->enumerate_sessions},
        {"LsaGetLogonSessionData", (void**)&calls->get_session_data},
        {"LsaFreeReturnBuffer", (void**)&calls->free_return_buffer},
        {nullptr, nullptr}};
    calls->secur32 = load_system_functions(L"secur32.dll", functions);
  }
  if (!calls->secur32) return false;
  return calls->enumerate_sessions && calls->get_session_data && calls->free_return_buffer;
}

uint32_t lsa_enumerate_logon_sessions(void* context) {
  Lsa* calls = static_cast<Lsa*>(context);
  ULONG count = 0;
  calls->sessions = nullptr;
  // A failed enumeration leaves the count at 0.
  calls->enumerate_sessions(&count, &calls->sessions);
  return calls->sessions ? (uint32_t)count : 0;
}

// The SID's bytes, or none when there is no valid SID that fits.
void copy_sid(PSID sid, LogonOwner* owner) {
  owner->user_sid_length = 0;
  if (!sid || !IsValidSid(sid)) return;
  DWORD length = GetLengthSid(sid);
  if (length == 0 || length > sid_max_length) return;
  memcpy(owner->user_sid, sid, length);
  owner->user_sid_length = length;
}

// The user of the process's token and the desktop session the process runs in.
bool token_user_and_session(void*, LogonOwner* owner) {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  // TOKEN_USER followed by its SID.
  union {
    TOKEN_USER user;
    BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } info;
  DWORD length = 0;
  BOOL read = GetTokenInformation(token, TokenUser, &info, sizeof info, &length);
  CloseHandle(token);
  if (!read) return false;
  copy_sid(info.user.User.Sid, owner);
  DWORD session_id;
  if (owner->user_sid_length == 0 || !ProcessIdToSessionId(GetCurrentProcessId(), &session_id))
    return false;
  owner->session_id = session_id;
  return true;
}

bool lsa_get_logon_session_data(void* context, uint32_t index, LogonSession* session) {
  Lsa* calls = static_cast<Lsa*>(context);
  PSECURITY_LOGON_SESSION_DATA data = nullptr;
  if (calls->get_session_data(&calls->sessions[index], &data) != 0 || !data) return false;
  session->logon_type = data->LogonType;
  session->logon_time = (uint64_t)data->LogonTime.QuadPart;
  copy_sid(data->Sid, &session->owner);
  session->owner.session_id = data->Session;
  calls->free_return_buffer(data);
  return true;
}

void lsa_free_session_list(void* context) {
  Lsa* calls = static_cast<Lsa*>(context);
  if (calls->sessions) calls->free_return_buffer(calls->sessions);
  calls->sessions = nullptr;
}

const LogonCalls lsa_calls = {lsa_load, token_user_and_session, lsa_enumerate_logon_sessions,
                              lsa_get_logon_session_data, lsa_free_session_list};

// Vista and later; looked up at the first uptime sample.
typedef ULONGLONG(WINAPI* TickCount64)();
TickCount64 kernel_tick_count64;
bool tick_count64_looked_up;

uint64_t get_tick_count64() { return kernel_tick_count64(); }
uint32_t get_tick_count() { return GetTickCount(); }

// The uptime's own clock, also the one that counts the time since logon on.
TickCalls tick_calls() {
  if (!tick_count64_looked_up) {
    tick_count64_looked_up = true;
    kernel_tick_count64 = (TickCount64)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"),
                                                             "GetTickCount64");
  }
  const TickCalls calls = {kernel_tick_count64 ? get_tick_count64 : nullptr, get_tick_count};
  return calls;
}

LogonAge logon_age;

}  // namespace

uint32_t seconds_since_boot() {
  const TickCalls calls = tick_calls();
  return boot_seconds(&calls);
}

uint32_t seconds_since_login() {
  // The clock to the millisecond, since the age taken from it is counted on to the millisecond;
  // 64 bits of seconds for the logon times, which the 32-bit runtime's time_t would end in 2038.
  FILETIME file_time;
  GetSystemTimeAsFileTime(&file_time);
  int64_t now_ms =
      unix_milliseconds(((uint64_t)file_time.dwHighDateTime << 32) | file_time.dwLowDateTime);
  int64_t now = now_ms / 1000;
  const TickCalls calls = tick_calls();
  return counted_logon_age(&logon_age, now_ms, last_interactive_login(now), &calls);
}

int64_t last_interactive_login(int64_t now) {
  return latest_interactive_login(&login_time, now, &lsa_calls, &lsa);
}
