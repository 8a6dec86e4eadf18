// The bar's traffic rates against the kernel's own 64-bit counters: at full speed over loopback,
// where a 32-bit counter wraps every few seconds, and one way over a veth pair into a second
// namespace, where received and sent bytes differ. The TrafficNetns tests need the namespaces
// that scripts/netns-e2e.sh makes and skip without them.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"
#include "resource.h"

using namespace e2e;

namespace {

std::string environment(const char* name) {
  char value[256] = "";
  GetEnvironmentVariableA(name, value, sizeof value);
  return value;
}

// One sample as the bar showed it, with the interface's kernel counters read as it appeared.
struct Sample {
  std::string rx_text, tx_text;
  double rx = 0, tx = 0;
  unsigned long long rx_bytes = 0, tx_bytes = 0;
  DWORD tick = 0;
};

// The kernel's rate between two samples, in bytes per millisecond (kilobytes per second).
double kernel_rx_rate(const Sample& from, const Sample& to) {
  return (double)(to.rx_bytes - from.rx_bytes) / (double)(to.tick - from.tick);
}
double kernel_tx_rate(const Sample& from, const Sample& to) {
  return (double)(to.tx_bytes - from.tx_bytes) / (double)(to.tick - from.tick);
}

// How many times the low 32 bits of a counter went round between two values.
unsigned long long wraps(unsigned long long from, unsigned long long to) { return (to >> 32) - (from >> 32); }

// A connected TCP pair over 127.0.0.1 inside this process, or a listener for a peer elsewhere,
// with threads that move bytes through it.
class Traffic {
 public:
  Traffic() = default;
  ~Traffic() { stop(); }
  Traffic(const Traffic&) = delete;
  Traffic& operator=(const Traffic&) = delete;

  // As fast as loopback takes it: `pairs` connections, each with a sending and a receiving
  // thread moving 1 MiB per call.
  bool start_full_speed(int pairs) {
    if (!startup()) return false;
    for (int i = 0; i < pairs; ++i) {
      SOCKET listener = listen_on(htonl(INADDR_LOOPBACK));
      sockaddr_in address = {};
      int size = sizeof address;
      if (listener == INVALID_SOCKET || getsockname(listener, (sockaddr*)&address, &size) != 0)
        return false;
      SOCKET sender = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      sockets_.push_back(sender);
      if (connect(sender, (sockaddr*)&address, sizeof address) != 0) return false;
      SOCKET receiver = accept(listener, nullptr, nullptr);
      if (receiver == INVALID_SOCKET) return false;
      sockets_.push_back(receiver);
      if (!run(new Loop{this, sender, true, 0}) || !run(new Loop{this, receiver, false, 0}))
        return false;
    }
    return true;
  }

  // One way at `rate` kilobytes per second between this process, listening on `local` (dotted
  // quad), and a shell in network namespace `peer` that connects to it: `sending` makes this
  // process the sender and the shell the reader, else the shell sends as fast as it can and this
  // process reads at the rate. The shell ends when the connection does, or after a minute.
  bool start_with_peer(const std::string& local, const std::string& peer, bool sending,
                       unsigned rate) {
    if (!startup()) return false;
    SOCKET listener = listen_on(inet_addr(local.c_str()));
    sockaddr_in address = {};
    int size = sizeof address;
    if (listener == INVALID_SOCKET || getsockname(listener, (sockaddr*)&address, &size) != 0)
      return false;
    std::string device = "/dev/tcp/" + local + "/" + std::to_string(ntohs(address.sin_port));
    std::string shell = sending ? "exec cat <" + device + " >/dev/null"
                                : "exec cat /dev/zero >" + device;
    if (!start_unix_command("exec timeout 60 ip netns exec " + peer + " bash -c '" + shell + "'"))
      return false;
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    timeval wait = {10, 0};
    if (select(0, &ready, nullptr, nullptr, &wait) != 1) return false;
    SOCKET connected = accept(listener, nullptr, nullptr);
    if (connected == INVALID_SOCKET) return false;
    sockets_.push_back(connected);
    return run(new Loop{this, connected, sending, rate});
  }

  void stop() {
    InterlockedExchange(&stopping_, 1);
    for (SOCKET s : sockets_) shutdown(s, SD_BOTH);
    for (HANDLE thread : threads_) {
      WaitForSingleObject(thread, 10000);
      CloseHandle(thread);
    }
    threads_.clear();
    for (SOCKET s : sockets_) closesocket(s);
    sockets_.clear();
    if (started_) WSACleanup();
    started_ = false;
  }

 private:
  struct Loop {
    Traffic* owner;
    SOCKET socket;
    bool sending;
    unsigned rate;  // kilobytes per second; 0 for as fast as it goes
  };

  bool startup() {
    WSADATA data;
    if (started_ || WSAStartup(MAKEWORD(2, 2), &data) != 0) return started_;
    started_ = true;
    stopping_ = 0;
    return true;
  }

  SOCKET listen_on(ULONG address_in_network_order) {
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return listener;
    sockets_.push_back(listener);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = address_in_network_order;
    if (bind(listener, (sockaddr*)&address, sizeof address) != 0 || listen(listener, 1) != 0)
      return INVALID_SOCKET;
    return listener;
  }

  bool run(Loop* loop) {
    HANDLE thread = CreateThread(nullptr, 0, move_bytes, loop, 0, nullptr);
    if (!thread) {
      delete loop;
      return false;
    }
    threads_.push_back(thread);
    return true;
  }

  // Moves bytes until the end; with a rate, it keeps the bytes moved at the rate times the time
  // since the start, dropping what it owes beyond a tenth of a second rather than catching up in
  // a burst.
  static DWORD WINAPI move_bytes(void* loop_pointer) {
    Loop loop = *static_cast<Loop*>(loop_pointer);
    delete static_cast<Loop*>(loop_pointer);
    const int kChunk = 1 << 20;
    std::vector<char> buffer(kChunk);
    DWORD start = GetTickCount();
    unsigned long long moved = 0;
    while (!loop.owner->stopping_) {
      int length = kChunk;
      if (loop.rate) {
        unsigned long long due = (unsigned long long)loop.rate * (GetTickCount() - start);
        unsigned long long debt_cap = (unsigned long long)loop.rate * 100;
        if (due > moved + debt_cap) moved = due - debt_cap;
        if (moved >= due) {
          Sleep(1);
          continue;
        }
        if (due - moved < (unsigned long long)kChunk) length = (int)(due - moved);
      }
      int result = loop.sending ? send(loop.socket, buffer.data(), length, 0)
                                : recv(loop.socket, buffer.data(), length, 0);
      if (result <= 0) break;
      moved += (unsigned)result;
    }
    return 0;
  }

  bool started_ = false;
  volatile LONG stopping_ = 0;
  std::vector<SOCKET> sockets_;
  std::vector<HANDLE> threads_;
};

class TrafficNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (environment("QUELTO_NETNS").empty())
      GTEST_SKIP() << "needs the network namespaces that scripts/netns-e2e.sh makes";
    box_ = make_sandbox();
  }
  void TearDown() override {
    if (quelto_.running()) quelto_.close(10000);
  }

  HWND start(int number) {
    EXPECT_TRUE(write_file(box_.ini, settings_file(0, 300, 0, 0, 0, 1, 0x55FF55, 0x555555, 4309829,
                                                   0, std::to_string(number))));
    EXPECT_TRUE(quelto_.start(box_));
    // The runner's first test meets a fresh prefix, whose first window takes Wine's one-time
    // costs, several seconds on a busy machine.
    bar_ = quelto_.wait_bar(30000);
    EXPECT_NE(bar_, nullptr);
    return bar_;
  }

  // The bar's next sample with the interface's kernel counters read as it appeared.
  bool next_sample(const std::string& interface, Sample* sample) {
    if (!wait_sample(bar_, 3000)) return false;
    // The counters first, as close to the bar's sample as the poll allows.
    sample->tick = GetTickCount();
    if (!kernel_counter(interface, "rx_bytes", &sample->rx_bytes) ||
        !kernel_counter(interface, "tx_bytes", &sample->tx_bytes))
      return false;
    sample->rx_text = control_text(bar_, IDC_BAR_RX);
    sample->tx_text = control_text(bar_, IDC_BAR_TX);
    sample->rx = strtod(sample->rx_text.c_str(), nullptr);
    sample->tx = strtod(sample->tx_text.c_str(), nullptr);
    return true;
  }

  Sandbox box_;
  Process quelto_;
  HWND bar_ = nullptr;
};

TEST_F(TrafficNetnsTest, LoopbackAtFullSpeedShowsTheKernelsRateThroughCounterWraps) {
  DWORD if_index = 0;
  int loopback = interface_number(htonl(INADDR_LOOPBACK), &if_index);
  ASSERT_GE(loopback, 0) << "no loopback address";
  Sample sample;
  ASSERT_TRUE(kernel_counter("lo", "rx_bytes", &sample.rx_bytes)) << "no kernel counters for lo";
  // The bar first, so that its start does not compete with the traffic.
  ASSERT_NE(start(loopback), nullptr);
  Traffic traffic;
  ASSERT_TRUE(traffic.start_full_speed(2));

  // The first readings count no selection and then a new one; the first real one follows.
  std::vector<Sample> seen;
  for (int i = 0; i < 5 && (seen.empty() || seen.back().rx == 0); ++i) {
    ASSERT_TRUE(next_sample("lo", &sample));
    seen.assign(1, sample);
  }
  ASSERT_NE(seen.back().rx_text, "0.0") << "no real reading among the first five";
  // Then at least 12 s, and on until each 32-bit counter went round three times.
  const Sample first = seen.front();
  while (seen.size() < 60 &&
         (seen.back().tick - first.tick < 12000 || wraps(first.rx_bytes, seen.back().rx_bytes) < 3 ||
          wraps(first.tx_bytes, seen.back().tx_bytes) < 3)) {
    ASSERT_TRUE(next_sample("lo", &sample));
    seen.push_back(sample);
  }
  traffic.stop();

  double lowest = 1e30, highest = 0;
  for (size_t i = 1; i < seen.size(); ++i) {
    SCOPED_TRACE("reading " + std::to_string(i) + " after the first real one");
    double rx = kernel_rx_rate(seen[i - 1], seen[i]);
    double tx = kernel_tx_rate(seen[i - 1], seen[i]);
    EXPECT_NE(seen[i].rx_text, "0.0");
    EXPECT_NE(seen[i].tx_text, "0.0");
    // Each reading's stretch is timed here a moment after the bar's own, by a delay that the
    // machine's load stretches; a counter wrap taken wrongly is off by far more or shows 0.0.
    EXPECT_NEAR(seen[i].rx, rx, rx * 0.5) << "RX " << seen[i].rx_text;
    EXPECT_NEAR(seen[i].tx, tx, tx * 0.5) << "TX " << seen[i].tx_text;
    if (rx > 0) {
      lowest = std::min(lowest, seen[i].rx / rx);
      highest = std::max(highest, seen[i].rx / rx);
    }
  }
  const Sample& last = seen.back();
  double seconds = (last.tick - first.tick) / 1000.0;
  double rate = kernel_rx_rate(first, last);
  fprintf(stderr,
          "%zu readings in %.1f s at %.0f KB/s, the 32-bit counters wrapped %llu (rx) and %llu (tx) "
          "times; shown RX / kernel rate from %.3f to %.3f\n",
          seen.size() - 1, seconds, rate, wraps(first.rx_bytes, last.rx_bytes),
          wraps(first.tx_bytes, last.tx_bytes), lowest, highest);
  EXPECT_GE(seconds, 12.0);
  EXPECT_GE(wraps(first.rx_bytes, last.rx_bytes), 3u);
  EXPECT_GE(wraps(first.tx_bytes, last.tx_bytes), 3u);
}

TEST_F(TrafficNetnsTest, OneWayTrafficOverAVethPairShowsInItsOwnField) {
  std::string veth = environment("QUELTO_NETNS_VETH");
  std::string local = environment("QUELTO_NETNS_VETH_ADDRESS");
  std::string peer = environment("QUELTO_NETNS_PEER");
  ASSERT_FALSE(veth.empty() || local.empty() || peer.empty()) << "the runner made no veth pair";
  int number = interface_number(inet_addr(local.c_str()));
  ASSERT_GE(number, 0) << "no entry for " << local;
  ASSERT_NE(start(number), nullptr);

  const unsigned kRate = 8000;  // KB/s
  for (bool sending : {true, false}) {
    SCOPED_TRACE(sending ? "sent to the peer" : "received from the peer");
    Traffic traffic;
    ASSERT_TRUE(traffic.start_with_peer(local, peer, sending, kRate));
    // The readings that span the start (and the previous direction) are left out.
    Sample sample;
    std::vector<Sample> seen;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(next_sample(veth, &sample));
    seen.push_back(sample);
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(next_sample(veth, &sample));
      seen.push_back(sample);
    }
    traffic.stop();
    for (size_t i = 1; i < seen.size(); ++i) {
      SCOPED_TRACE("reading " + std::to_string(i));
      double rx = kernel_rx_rate(seen[i - 1], seen[i]);
      double tx = kernel_tx_rate(seen[i - 1], seen[i]);
      // The traffic runs one way: the other way carries only its acknowledgements.
      double heavy = sending ? tx : rx, light = sending ? rx : tx;
      ASSERT_GT(heavy, kRate * 0.5) << "the traffic did not run";
      ASSERT_LT(light, heavy / 10) << "the traffic ran both ways";
      EXPECT_NEAR(seen[i].rx, rx, rx * 0.5 + 20) << "RX " << seen[i].rx_text << " TX " << seen[i].tx_text;
      EXPECT_NEAR(seen[i].tx, tx, tx * 0.5 + 20) << "RX " << seen[i].rx_text << " TX " << seen[i].tx_text;
    }
    fprintf(stderr, "%s: kernel rx %.1f tx %.1f KB/s; shown rx %s tx %s\n",
            sending ? "sent" : "received", kernel_rx_rate(seen.front(), seen.back()),
            kernel_tx_rate(seen.front(), seen.back()), seen.back().rx_text.c_str(),
            seen.back().tx_text.c_str());
  }
}

}  // namespace

namespace {

// An interface that is absent at one start (a VPN not connected yet, an undocked Ethernet) and
// back at the next: the stored selection of it outlives the start without it. The interface is
// a veth pair of the test's own in the runner's namespace, "qcarry0" with the address below and
// "qcarry1" without one, so that only the first is an entry. Its address sorts after every
// address the runner makes (as a number in either byte order), so its number is the last and
// no other entry takes it while it is gone.
constexpr char kCarryAddress[] = "172.31.255.254";
constexpr char kCarryPeer[] = "172.31.255.1";

class TrafficNetnsCarriedSelection : public TrafficNetnsTest {
 protected:
  void TearDown() override {
    TrafficNetnsTest::TearDown();
    if (!environment("QUELTO_NETNS").empty()) remove_interface();
  }

  bool present() { return interface_number(inet_addr(kCarryAddress)) >= 0; }

  bool add_interface() {
    // A fixed neighbour: datagrams to the peer leave at once, with no address resolution.
    start_unix_command(
        "ip link add qcarry0 type veth peer name qcarry1 && ip link set qcarry1 up && "
        "ip address add " + std::string(kCarryAddress) + "/24 dev qcarry0 && ip link set qcarry0 up && "
        "ip neigh replace " + kCarryPeer + " lladdr 02:00:00:00:00:01 dev qcarry0");
    return wait_until([&] { return present(); }, 10000, 100);
  }

  bool remove_interface() {
    start_unix_command("ip link del qcarry0");
    return wait_until([&] { return !present(); }, 10000, 100);
  }

  // Sends datagrams to the peer for a few samples of the bar and returns the highest TX it
  // showed meanwhile.
  double tx_while_sending() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return -1;
    SOCKET sender = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = inet_addr(kCarryPeer);
    static char payload[1400];
    double highest = 0;
    DWORD start = GetTickCount();
    std::string last = control_text(bar_, IDC_BAR_TX);
    while (GetTickCount() - start < 5000) {
      // About 1.4 MB/s.
      for (int i = 0; i < 20; ++i) sendto(sender, payload, sizeof payload, 0, (sockaddr*)&to, sizeof to);
      Sleep(20);
      std::string text = control_text(bar_, IDC_BAR_TX);
      if (text != last) highest = std::max(highest, strtod(text.c_str(), nullptr));
      last = text;
    }
    closesocket(sender);
    WSACleanup();
    return highest;
  }
};

TEST_F(TrafficNetnsCarriedSelection, AnInterfaceAbsentAtOneStartIsSelectedAgainWhenItIsBack) {
  ASSERT_TRUE(add_interface()) << "could not add qcarry0";
  const int number = interface_number(inet_addr(kCarryAddress));
  ASSERT_EQ(number, highest_interface_number()) << "another entry comes after " << kCarryAddress;
  const std::string selected = std::to_string(number);

  // Present and selected: its traffic counts.
  ASSERT_NE(start(number), nullptr);
  EXPECT_GT(tx_while_sending(), 100.0) << "the traffic did not count";
  EXPECT_EQ(quelto_.close(), 0);
  EXPECT_EQ(ini_value(read_file(box_.ini), "ip_iface"), selected);

  // A start without it, from the file as it was left, and a change that the bar saves.
  ASSERT_TRUE(remove_interface()) << "could not remove qcarry0";
  {
    Process without;
    ASSERT_TRUE(without.start(box_));
    bar_ = without.wait_bar();
    ASSERT_NE(bar_, nullptr);
    post_command(bar_, IDM_TOGGLE_TITLE);
    EXPECT_TRUE(wait_until([&] { return ini_value(read_file(box_.ini), "tbar") == "1"; }));
    EXPECT_EQ(ini_value(read_file(box_.ini), "ip_iface"), selected);
    EXPECT_EQ(without.close(), 0);
  }
  std::string kept = read_file(box_.ini);
  EXPECT_EQ(ini_value(kept, "ip_iface"), selected) << kept;

  // Back again: the file still selects it, and its traffic counts again.
  ASSERT_TRUE(add_interface()) << "could not add qcarry0 again";
  ASSERT_EQ(interface_number(inet_addr(kCarryAddress)), number);
  Process back;
  ASSERT_TRUE(back.start(box_));
  bar_ = back.wait_bar();
  ASSERT_NE(bar_, nullptr);
  EXPECT_GT(tx_while_sending(), 100.0) << "the traffic did not count";
  EXPECT_EQ(back.close(), 0);
  EXPECT_EQ(ini_value(read_file(box_.ini), "ip_iface"), selected);
}

}  // namespace
