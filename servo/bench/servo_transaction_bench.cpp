// SPDX-License-Identifier: Apache-2.0
// Cost of one servo transaction over a pseudo-terminal against ServoSim running in its own process (so
// its CPU time is not counted): wall time and CPU time (user+sys, getrusage) per read, for a reply that
// comes at once, one that comes after 2 ms, and one whose CRC/checksum is wrong (the handler's result is
// then COMM_RX_CORRUPT, and it should cost no more than a good reply), on both protocols. Three clients
// side by side:
//   handler: the built-in packet handler (read2ByteTxRx), the thing measured;
//   raw:     the least a client can do (write the request, block in poll until the reply is in): the
//            simulator's own answer time as a client sees it;
//   spin:    the same with a non-blocking read loop, as a busy-waiting receiver does.
// After the runs a table gives handler/raw wall-time ratios and CPU/wall percentages.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "camarm/builtin_sdk/builtin_sdk.hpp"
#include "camarm/wire/packet_codec.hpp"
#include "patient_port.hpp"
#include "sim_process.hpp"

namespace {

using namespace camarm::builtin_sdk;  // the layer's result codes

constexpr uint8_t kPromptId = 1;   // answers at once
constexpr uint8_t kDelayedId = 2;  // answers after 2 ms
constexpr uint8_t kCorruptId = 3;  // answers at once with a broken CRC/checksum
enum Reply { kNow, kDelayed, kCorrupt };
constexpr uint16_t kPresentPosition = 37;

struct Bus {
  std::unique_ptr<camarm::bench::SimProcess> sim;
  // The layer's port with a reply timeout a busy machine keeps: a reply the machine makes late counts
  // as slow, not as failed (the timeout costs nothing while replies come).
  std::unique_ptr<camarm::builtin_sdk::PortHandlerLinux> port;
};

Bus &bus(int protocol) {
  static std::map<int, Bus> buses;
  Bus &b = buses[protocol];
  if (!b.sim) {
    b.sim.reset(new camarm::bench::SimProcess(
        {"-p", protocol == 1 ? "1.0" : "2.0", "-i", "1,2,3", "--fault", "2:delay:2", "--fault", "3:crc"}));
    b.port.reset(new camarm::builtin_sdk::PatientPort(b.sim->path().c_str()));
    if (!b.port->setBaudRate(1000000)) b.port.reset();
  }
  return b;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

enum Client { kHandler, kRaw, kSpin };

// A read of 2 bytes at address 37, sent by hand; returns false if the reply did not come in full.
bool rawRead(int fd, const std::vector<uint8_t> &request, size_t replyLength, bool spin) {
  if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return false;
  uint8_t reply[64];
  size_t got = 0;
  while (got < replyLength) {
    if (!spin) {
      pollfd pfd{fd, POLLIN, 0};
      if (poll(&pfd, 1, 1000) <= 0) return false;
    }
    const ssize_t n = read(fd, reply + got, replyLength - got);
    if (n > 0) got += static_cast<size_t>(n);
  }
  return true;
}

struct Figures {
  double wallUs = 0, cpuUs = 0;
};
std::map<std::string, Figures> &figures() {
  static std::map<std::string, Figures> all;
  return all;
}

const char *replyName(int reply) {
  static const char *const kReplies[] = {"now ", "2 ms", "crc "};
  return kReplies[reply];
}

std::string key(int protocol, int reply, int client) {
  static const char *const kClients[] = {"handler", "raw", "spin"};
  return std::string(protocol == 1 ? "1.0 " : "2.0 ") + replyName(reply) + " " + kClients[client];
}

void BM_Read(benchmark::State &state) {
  const int protocol = static_cast<int>(state.range(0));
  const int reply = static_cast<int>(state.range(1));
  const auto client = static_cast<Client>(state.range(2));
  Bus &b = bus(protocol);
  if (!b.port) {
    state.SkipWithError("ServoSim did not start");
    return;
  }
  const uint8_t id = reply == kDelayed ? kDelayedId : reply == kCorrupt ? kCorruptId : kPromptId;
  const int expected = reply == kCorrupt ? kCommRxCorrupt : kCommSuccess;
  const camarm::wire::Protocol wire = protocol == 1 ? camarm::wire::Protocol::V1 : camarm::wire::Protocol::V2;
  const std::vector<uint8_t> request =
      wire == camarm::wire::Protocol::V2
          ? camarm::wire::encodePacket(wire, id, {camarm::wire::kRead, kPresentPosition, 0, 2, 0})
          : camarm::wire::encodePacket(wire, id, {camarm::wire::kRead, kPresentPosition, 2});
  const size_t replyLength = camarm::wire::packetOverhead(wire) + (wire == camarm::wire::Protocol::V2 ? 2 : 1) + 2;
  camarm::builtin_sdk::PacketHandler *handler =
      camarm::builtin_sdk::PacketHandler::getPacketHandler(protocol == 1 ? 1.0f : 2.0f);

  double wall = 0, cpu = 0;
  int64_t failures = 0;
  for (auto _ : state) {
    const double cpuStart = cpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    bool ok = false;
    if (client == kHandler) {
      uint16_t value = 0;
      ok = handler->read2ByteTxRx(b.port.get(), id, kPresentPosition, &value) == expected;
    } else {
      ok = rawRead(b.port->fd(), request, replyLength, client == kSpin);
    }
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    cpu += cpuSeconds() - cpuStart;
    if (!ok) ++failures;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["wall_us"] = wall / n * 1e6;
  state.counters["cpu_us"] = cpu / n * 1e6;
  state.counters["cpu_pct"] = 100.0 * cpu / wall;
  state.counters["failures"] = static_cast<double>(failures);
  figures()[key(protocol, reply, client)] = Figures{wall / n * 1e6, cpu / n * 1e6};
}

BENCHMARK(BM_Read)
    ->ArgNames({"protocol", "reply", "client"})
    ->ArgsProduct({{1, 2}, {kNow, kDelayed, kCorrupt}, {kHandler, kRaw, kSpin}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void printRatios() {
  std::printf("\nprotocol reply | handler wall us | raw wall us | handler/raw | handler cpu%% | spin cpu%%\n");
  for (int protocol : {1, 2}) {
    for (int reply : {kNow, kDelayed, kCorrupt}) {
      const Figures h = figures()[key(protocol, reply, kHandler)];
      const Figures r = figures()[key(protocol, reply, kRaw)];
      const Figures s = figures()[key(protocol, reply, kSpin)];
      if (h.wallUs <= 0 || r.wallUs <= 0 || s.wallUs <= 0) continue;
      std::printf("%s      %s  | %15.1f | %11.1f | %11.3f | %12.2f | %9.1f\n", protocol == 1 ? "1.0" : "2.0",
                  replyName(reply), h.wallUs, r.wallUs, h.wallUs / r.wallUs, 100.0 * h.cpuUs / h.wallUs,
                  100.0 * s.cpuUs / s.wallUs);
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  return camarm::bench::runThenPrint(argc, argv, printRatios);
}
