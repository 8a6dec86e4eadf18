// Steady TCP traffic over 127.0.0.1 from the test process, at a rate kept by the clock.
#ifndef QUELTO_E2E_LOOPBACK_TRAFFIC_H
#define QUELTO_E2E_LOOPBACK_TRAFFIC_H

#include <winsock2.h>
#include <windows.h>

namespace e2e {

class LoopbackTraffic {
 public:
  LoopbackTraffic() = default;
  ~LoopbackTraffic() { stop(); }
  LoopbackTraffic(const LoopbackTraffic&) = delete;
  LoopbackTraffic& operator=(const LoopbackTraffic&) = delete;

  bool start(unsigned kilobytes_per_second);
  void stop();

 private:
  static DWORD WINAPI send_loop(void* self_pointer);
  static DWORD WINAPI receive_loop(void* self_pointer);

  unsigned rate_ = 0;
  bool started_ = false;
  volatile LONG stopping_ = 0;
  SOCKET listener_ = INVALID_SOCKET;
  SOCKET sender_ = INVALID_SOCKET;
  SOCKET receiver_ = INVALID_SOCKET;
  HANDLE threads_[2] = {};
};

}  // namespace e2e

#endif
