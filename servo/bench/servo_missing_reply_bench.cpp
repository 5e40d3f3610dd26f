// SPDX-License-Identifier: Apache-2.0
// What one missing reply costs a caller of the built-in layer, in wall time per call, over a
// pseudo-terminal against ServoSim in its own process: read2ByteTxRx of a servo that never answers
// (fault noreply) back to back, at 1 Mbit/s, 57600 and 9600 bit/s (ServoSim answers at whatever rate
// the client sets). Each such call pays the packet timeout and, before it sends, the quiet period that
// keeps a late reply to the call before from passing for its answer. The same on a line that floods
// (bytes without end, fault flood): each call must still end within its timeout and one packet's time.
// After the runs a table gives the milliseconds per call against the maker's SDK's measured 34, 36
// and 46 ms for a missing reply, and the flooded calls against their timeout.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "camarm/builtin_sdk/builtin_sdk.hpp"
#include "camarm/test_support/child_process.hpp"
#include "port_handler_linux.hpp"

namespace {

using namespace camarm::builtin_sdk;  // the layer's result codes

constexpr uint16_t kPresentPosition = 37;
constexpr uint8_t kSilentId = 1;
constexpr uint8_t kFloodingId = 2;
enum Line { kNoReply, kFlood };

struct Rate {
  int baudrate;
  double makerMs;  // the maker's SDK, one missing reply, measured
};
const Rate kRates[] = {{1000000, 34.0}, {57600, 36.0}, {9600, 46.0}};

// ServoSim in a child process; its first output line is the device. Terminated when the object goes.
class SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string> &arguments)
      : m_child(SERVO_SIM_PATH, arguments), m_sPath(m_child.line()) {}
  ~SimProcess() { m_child.finish(SIGTERM); }
  const std::string &path() const { return m_sPath; }

 private:
  camarm::test::ChildProcess m_child;
  std::string m_sPath;
};

// One simulated line and the layer's port on it, per kind of line: a flood never stops once started.
struct Bus {
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<PortHandlerLinux> port;
};

Bus &bus(Line line) {
  static std::map<int, Bus> buses;
  Bus &b = buses[line];
  if (!b.sim) {
    b.sim.reset(new SimProcess(line == kNoReply ? std::vector<std::string>{"-i", "1,2,3", "--fault", "1:noreply"}
                                                : std::vector<std::string>{"-i", "2", "--fault", "2:flood"}));
    b.port.reset(new PortHandlerLinux(b.sim->path().c_str()));
    if (!b.port->openPort()) b.port.reset();
  }
  return b;
}

struct Figures {
  double callMs = 0, timeoutMs = 0;
};
std::map<std::pair<int, int>, Figures> &figures() {
  static std::map<std::pair<int, int>, Figures> all;
  return all;
}

void BM_MissingReply(benchmark::State &state) {
  const auto line = static_cast<Line>(state.range(0));
  const Rate &rate = kRates[state.range(1)];
  Bus &b = bus(line);
  if (!b.port || !b.port->setBaudRate(rate.baudrate)) {
    state.SkipWithError("ServoSim did not start");
    return;
  }
  PacketHandler *handler = PacketHandler::getPacketHandler(2.0f);
  const uint8_t id = line == kNoReply ? kSilentId : kFloodingId;
  uint16_t value = 0;
  handler->read2ByteTxRx(b.port.get(), id, kPresentPosition, &value);  // starts the flood; leaves a late state
  double wallMs = 0;
  int64_t answered = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (handler->read2ByteTxRx(b.port.get(), id, kPresentPosition, &value) == kCommSuccess) ++answered;
    wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms_per_call"] = wallMs / n;
  state.counters["timeout_ms"] = b.port->packetTimeoutMs();
  state.counters["answered"] = static_cast<double>(answered);
  figures()[{line, static_cast<int>(state.range(1))}] = Figures{wallMs / n, b.port->packetTimeoutMs()};
}

BENCHMARK(BM_MissingReply)
    ->ArgNames({"line", "rate"})
    ->ArgsProduct({{kNoReply, kFlood}, {0, 1, 2}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void printTable() {
  std::printf("\nline     baud     | ms per call | timeout ms | call/maker | call/timeout\n");
  for (int line : {kNoReply, kFlood}) {
    for (int r = 0; r < 3; ++r) {
      const auto at = figures().find({line, r});
      if (at == figures().end()) continue;
      const Figures &f = at->second;
      std::printf("%-8s %-8d | %11.1f | %10.1f | %10.2f | %12.2f\n", line == kNoReply ? "noreply" : "flood",
                  kRates[r].baudrate, f.callMs, f.timeoutMs, f.callMs / kRates[r].makerMs, f.callMs / f.timeoutMs);
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  return camarm::bench::runThenPrint(argc, argv, printTable);
}
