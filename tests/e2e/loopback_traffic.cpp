#include "loopback_traffic.h"

#include <initializer_list>

namespace e2e {

bool LoopbackTraffic::start(unsigned kilobytes_per_second) {
  rate_ = kilobytes_per_second;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  started_ = true;
  listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  if (bind(listener_, (sockaddr*)&address, sizeof address) != 0 || listen(listener_, 1) != 0 ||
      getsockname(listener_, (sockaddr*)&address, &size) != 0)
    return false;
  sender_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (connect(sender_, (sockaddr*)&address, sizeof address) != 0) return false;
  receiver_ = accept(listener_, nullptr, nullptr);
  if (receiver_ == INVALID_SOCKET) return false;
  threads_[0] = CreateThread(nullptr, 0, send_loop, this, 0, nullptr);
  threads_[1] = CreateThread(nullptr, 0, receive_loop, this, 0, nullptr);
  return threads_[0] && threads_[1];
}

void LoopbackTraffic::stop() {
  if (!started_) return;
  InterlockedExchange(&stopping_, 1);
  if (threads_[0]) WaitForSingleObject(threads_[0], 5000);
  if (sender_ != INVALID_SOCKET) shutdown(sender_, SD_SEND);
  if (threads_[1]) WaitForSingleObject(threads_[1], 5000);
  for (SOCKET* s : {&sender_, &receiver_, &listener_}) {
    if (*s != INVALID_SOCKET) closesocket(*s);
    *s = INVALID_SOCKET;
  }
  for (HANDLE& thread : threads_) {
    if (thread) CloseHandle(thread);
    thread = nullptr;
  }
  WSACleanup();
  started_ = false;
}

// Keeps the bytes sent at the rate times the time since the start: bytes per millisecond are
// kilobytes per second.
DWORD WINAPI LoopbackTraffic::send_loop(void* self_pointer) {
  LoopbackTraffic* self = static_cast<LoopbackTraffic*>(self_pointer);
  static char chunk[16384];
  DWORD start = GetTickCount();
  unsigned long long sent = 0;
  while (!self->stopping_) {
    unsigned long long due = (unsigned long long)self->rate_ * (GetTickCount() - start);
    // A sender held up for a while drops what it owes beyond a tenth of a second rather than
    // catching up in a burst that no sample would average out.
    unsigned long long debt_cap = (unsigned long long)self->rate_ * 100;
    if (due > sent + debt_cap) sent = due - debt_cap;
    if (sent >= due) {
      Sleep(1);
      continue;
    }
    int length = (int)(due - sent < sizeof chunk ? due - sent : sizeof chunk);
    int result = send(self->sender_, chunk, length, 0);
    if (result <= 0) break;
    sent += (unsigned)result;
  }
  return 0;
}

DWORD WINAPI LoopbackTraffic::receive_loop(void* self_pointer) {
  LoopbackTraffic* self = static_cast<LoopbackTraffic*>(self_pointer);
  static char buffer[65536];
  while (recv(self->receiver_, buffer, sizeof buffer, 0) > 0) {
  }
  return 0;
}

}  // namespace e2e
