// SPDX-License-Identifier: Apache-2.0
// The simulated chain as robot code sees it through the serial layer, and the ServoSim program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "camarm/wire/line_speed.hpp"

#include "camarm/builtin_sdk/builtin_sdk.hpp"
#include "camarm/sim/servo_chain_sim.hpp"
#include "camarm/test_support/child_process.hpp"
#include "camarm/test_support/named_case.hpp"
#include "camarm/version.hpp"
#include "camarm/wire/packet_codec.hpp"
#include "patient_port.hpp"

namespace sdk = camarm::builtin_sdk;

namespace {

using camarm::builtin_sdk::PatientPort;
using camarm::sim::ServoChainSim;

constexpr int kPatienceMs = 2000;

class Chain : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_sim.ok());
    m_pPort.reset(new PatientPort(m_sim.devicePath().c_str()));
    ASSERT_TRUE(m_pPort->setBaudRate(1000000));
  }
  int write2(uint8_t id, uint16_t address, uint16_t value, uint8_t *error) {
    return m_pPacket->write2ByteTxRx(m_pPort.get(), id, address, value, error);
  }
  uint16_t read2(uint8_t id, uint16_t address) {
    uint16_t value = 0xFFFF;
    EXPECT_EQ(m_pPacket->read2ByteTxRx(m_pPort.get(), id, address, &value), sdk::kCommSuccess);
    return value;
  }

  ServoChainSim m_sim;
  std::unique_ptr<sdk::PortHandler> m_pPort;
  sdk::PacketHandler *m_pPacket = sdk::PacketHandler::getPacketHandler(2.0f);
};

TEST_F(Chain, GoalBeyondRangeIsRefused) {
  uint8_t error = 0;
  ASSERT_EQ(write2(1, 30, 1024, &error), sdk::kCommSuccess);
  EXPECT_EQ(error, 4);
  EXPECT_EQ(m_sim.registerValue(1, 30), 512);
}

TEST_F(Chain, PresentPositionIsReadOnly) {
  uint8_t error = 0;
  ASSERT_EQ(write2(1, 37, 100, &error), sdk::kCommSuccess);
  EXPECT_EQ(error, 7);
  EXPECT_EQ(m_sim.registerValue(1, 37), 512);
}

TEST_F(Chain, ControlModeWritableOnlyWithTorqueOff) {
  uint8_t error = 0xFF;
  ASSERT_EQ(m_pPacket->write1ByteTxRx(m_pPort.get(), 2, 11, 1, &error), sdk::kCommSuccess);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(m_sim.registerValue(2, 11), 1);
  ASSERT_EQ(m_pPacket->write1ByteTxRx(m_pPort.get(), 2, 24, 1, &error), sdk::kCommSuccess);
  ASSERT_EQ(m_pPacket->write1ByteTxRx(m_pPort.get(), 2, 11, 2, &error), sdk::kCommSuccess);
  EXPECT_EQ(error, 7);
  EXPECT_EQ(m_sim.registerValue(2, 11), 1);
}

TEST_F(Chain, PresentPositionStepsTowardTheGoal) {
  m_sim.setMotionStep(100);
  uint8_t error = 0;
  ASSERT_EQ(write2(3, 30, 750, &error), sdk::kCommSuccess);
  EXPECT_EQ(read2(3, 37), 612);
  EXPECT_EQ(read2(3, 37), 712);
  EXPECT_EQ(read2(3, 37), 750);
  EXPECT_EQ(read2(3, 37), 750);
  ASSERT_EQ(write2(3, 30, 700, &error), sdk::kCommSuccess);
  EXPECT_EQ(read2(3, 37), 700);
}

// Waits on the condition, not for a fixed time: the machine may be busy.
template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST_F(Chain, TimedMotionMovesAtTheMovingSpeedAndIsPublishedAsItGoes) {
  // Shared with the chain's thread, which goes on telling until the chain is gone, after this body.
  struct Told {
    std::mutex mutex;
    std::vector<uint16_t> positions;  // servo 1's present positions, as told
  };
  const auto told = std::make_shared<Told>();
  m_sim.setJointStateListener([told](const std::vector<uint16_t> &positions) {
    std::lock_guard<std::mutex> lock(told->mutex);
    ASSERT_EQ(positions.size(), 3u);
    told->positions.push_back(positions[0]);
  });
  m_sim.setTimedMotion(true);
  uint8_t error = 0;
  ASSERT_EQ(write2(1, 32, 10, &error), sdk::kCommSuccess);    // 6.7 degrees a second: some 20 s to go
  ASSERT_EQ(write2(1, 30, 1000, &error), sdk::kCommSuccess);  // no further instruction moves it
  ASSERT_TRUE(eventually([&] { return m_sim.registerValue(1, 37) > 520; }));
  EXPECT_EQ(read2(1, 39), 10);
  EXPECT_EQ(m_sim.registerValue(1, 49), 1);
  const uint16_t at = m_sim.registerValue(1, 37);
  ASSERT_EQ(write2(1, 32, 0, &error), sdk::kCommSuccess);
  ASSERT_EQ(write2(1, 30, at - 10, &error), sdk::kCommSuccess);
  ASSERT_TRUE(eventually([&] { return m_sim.registerValue(1, 49) == 0; }));
  EXPECT_EQ(read2(1, 37), at - 10);
  EXPECT_EQ(read2(1, 39), 0);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> lock(told->mutex);
    return !told->positions.empty() && told->positions.back() == at - 10;
  }));
  std::lock_guard<std::mutex> lock(told->mutex);
  const std::vector<uint16_t> &published = told->positions;
  const auto peak = std::max_element(published.begin(), published.end());
  EXPECT_TRUE(std::is_sorted(published.begin(), peak)) << "up toward 1000, then back";
  EXPECT_GT(std::count_if(published.begin(), peak, [](uint16_t p) { return p > 512; }), 1) << "told on the way";
}

TEST_F(Chain, RecordsDecodedInstructions) {
  read2(2, 37);
  uint8_t error = 0;
  write2(7, 30, 5, &error);  // not in the chain: recorded, unanswered
  const auto received = m_sim.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].id, 2);
  EXPECT_EQ(received[0].instruction, camarm::wire::kRead);
  EXPECT_EQ(received[0].address, 37);
  EXPECT_EQ(received[0].data, std::vector<uint8_t>({2, 0}));
  EXPECT_EQ(received[1].id, 7);
  EXPECT_EQ(received[1].data, std::vector<uint8_t>({5, 0}));
  m_sim.clearReceived();
  EXPECT_TRUE(m_sim.received().empty());
}

// Servos set to one rate cannot decode a client at another.
TEST_F(Chain, SilentWhileTheClientUsesAnotherRate) {
  m_sim.setBaudRate(57600);
  uint16_t value = 0xBEEF;
  EXPECT_EQ(m_pPacket->read2ByteTxRx(m_pPort.get(), 1, 37, &value), sdk::kCommRxTimeout);
  ASSERT_TRUE(m_pPort->setBaudRate(57600));
  EXPECT_EQ(read2(1, 37), 512);
}

// A client that sends but never reads fills the pty with long replies; the simulator must still stop.
TEST(ChainShutdown, StopsWhileTheClientIgnoresReplies) {
  auto sim = std::make_unique<ServoChainSim>(2.0f, std::vector<uint8_t>{1});
  ASSERT_TRUE(sim->ok());
  sim->setFault(1, camarm::sim::Fault::LongOtherIdPacket);
  const int fd = open(sim->devicePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  const std::vector<uint8_t> read =
      camarm::wire::encodePacket(camarm::wire::Protocol::V2, 1, {camarm::wire::kRead, 37, 0, 2, 0});
  for (int i = 0; i < 100; ++i) ASSERT_EQ(write(fd, read.data(), read.size()), static_cast<ssize_t>(read.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  sim.reset();  // must return (CTest's timeout catches a hang)
  close(fd);
}

TEST(FaultNames, CoverEveryFault) {
  const std::pair<const char *, camarm::sim::Fault> kNames[] = {{"none", camarm::sim::Fault::None},
                                                                {"noreply", camarm::sim::Fault::NoReply},
                                                                {"crc", camarm::sim::Fault::BadChecksum},
                                                                {"otherid", camarm::sim::Fault::OtherIdFirst},
                                                                {"stray", camarm::sim::Fault::StrayBytesFirst},
                                                                {"error", camarm::sim::Fault::ErrorByte},
                                                                {"long", camarm::sim::Fault::LongOtherIdPacket},
                                                                {"delay", camarm::sim::Fault::Delay},
                                                                {"flood", camarm::sim::Fault::Flood}};
  for (const auto &entry : kNames) {
    camarm::sim::Fault fault = camarm::sim::Fault::None;
    EXPECT_TRUE(camarm::sim::faultFromName(entry.first, fault)) << entry.first;
    EXPECT_EQ(fault, entry.second) << entry.first;
  }
  camarm::sim::Fault fault = camarm::sim::Fault::None;
  EXPECT_FALSE(camarm::sim::faultFromName("Crc", fault));
}

// A client without the serial layer: raw bytes in and out, each status packet with its arrival time.
// What it waits for it awaits for kPatienceMs, the time a loaded machine may need.
class RawLine {
 public:
  RawLine(const std::string &device, int baudrate, camarm::wire::Protocol protocol)
      : m_iFd(open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)), m_receiver(protocol) {
    termios tio{};
    if (m_iFd < 0 || tcgetattr(m_iFd, &tio) != 0) return;
    cfmakeraw(&tio);
    tcsetattr(m_iFd, TCSANOW, &tio);
    camarm::wire::setLineSpeed(m_iFd, baudrate);
  }
  ~RawLine() {
    if (m_iFd >= 0) close(m_iFd);
  }
  bool ok() const { return m_iFd >= 0; }
  void send(const std::vector<uint8_t> &bytes) {
    m_sent = std::chrono::steady_clock::now();
    ASSERT_EQ(write(m_iFd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Raw bytes that arrive within `ms`, or until `count` have come: a window that a busy machine cannot
  // make too short for what is awaited (the default is far beyond any reply), and that shows silence.
  std::vector<uint8_t> bytesFor(int ms, size_t count = static_cast<size_t>(-1)) {
    std::vector<uint8_t> out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < count && std::chrono::steady_clock::now() < end) {
      uint8_t chunk[256];
      // No more than awaited: what comes after it (a reply behind an echo) stays for the next read.
      const ssize_t n = read(m_iFd, chunk, std::min(sizeof chunk, count - out.size()));
      if (n > 0)
        out.insert(out.end(), chunk, chunk + n);
      else
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return out;
  }
  std::vector<uint8_t> bytes(size_t count) { return bytesFor(kPatienceMs, count); }
  // Reads until nothing has come for `quietMs`, for at most `limitMs`.
  void drainUntilQuiet(int quietMs, int limitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!bytesFor(quietMs).empty() && std::chrono::steady_clock::now() < end) {
    }
  }
  struct Arrival {
    camarm::wire::Packet packet;
    double ms = 0;  // after the last send
  };
  // Packets that arrive within `ms`, or until `count` have come.
  std::vector<Arrival> packetsFor(int ms, size_t count = static_cast<size_t>(-1)) {
    std::vector<Arrival> out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < count && std::chrono::steady_clock::now() < end) {
      uint8_t chunk[256];
      const ssize_t n = read(m_iFd, chunk, std::min(sizeof chunk, m_receiver.room()));
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        continue;
      }
      m_receiver.append(chunk, static_cast<size_t>(n));
      const double at = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_sent).count();
      Arrival arrival;
      while (m_receiver.next(arrival.packet)) {
        arrival.ms = at;
        out.push_back(arrival);
      }
    }
    return out;
  }
  std::vector<Arrival> packets(size_t count) { return packetsFor(kPatienceMs, count); }

 private:
  int m_iFd = -1;
  camarm::wire::PacketReceiver m_receiver;
  std::chrono::steady_clock::time_point m_sent;
};

std::vector<uint8_t> pingPacket(camarm::wire::Protocol protocol, uint8_t id) {
  return camarm::wire::encodePacket(protocol, id, {camarm::wire::kPing});
}

TEST(ChainPing, StatusCarriesModelAndFirmware) {
  ServoChainSim sim(2.0f, {5});
  ASSERT_TRUE(sim.ok());
  std::unique_ptr<sdk::PortHandler> port(new PatientPort(sim.devicePath().c_str()));
  ASSERT_TRUE(port->setBaudRate(1000000));
  uint16_t model = 0;
  uint8_t error = 0xFF;
  EXPECT_EQ(sdk::PacketHandler::getPacketHandler(2.0f)->ping(port.get(), 5, &model, &error), sdk::kCommSuccess);
  EXPECT_EQ(model, 350);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(sim.registerValue(5, 0), 350);
  EXPECT_EQ(sim.registerValue(5, 3), 5);  // the ID register
}

// Every servo answers a broadcast ping in its own slot, in the order of the IDs.
TEST(ChainPing, BroadcastRepliesComeInIdOrderAfterTheirSlots) {
  const std::vector<uint8_t> ids = {9, 1, 4};
  ServoChainSim sim(2.0f, ids);
  ASSERT_TRUE(sim.ok());
  RawLine line(sim.devicePath(), 1000000, camarm::wire::Protocol::V2);
  ASSERT_TRUE(line.ok());
  line.send(pingPacket(camarm::wire::Protocol::V2, 0xFE));
  const auto arrivals = line.packets(3);
  ASSERT_EQ(arrivals.size(), 3u);
  const double slotMs = 14 * 10 / 1000.0 + 3.0;
  const uint8_t expected[] = {1, 4, 9};
  for (size_t i = 0; i < arrivals.size(); ++i) {
    EXPECT_EQ(arrivals[i].packet.id, expected[i]);
    EXPECT_EQ(arrivals[i].packet.bodyLength, 5u);  // 0x55, error, model (2), firmware
    EXPECT_GE(arrivals[i].ms, 0.5 + slotMs * expected[i]);
  }
  // Protocol 1.0 has no broadcast ping.
  ServoChainSim v1(1.0f, ids);
  RawLine v1Line(v1.devicePath(), 1000000, camarm::wire::Protocol::V1);
  v1Line.send(pingPacket(camarm::wire::Protocol::V1, 0xFE));
  EXPECT_TRUE(v1Line.packetsFor(50).empty());
}

// An ID or baud-rate write is acknowledged as before; from then on the servo answers only as the new one.
class Identity : public Chain {};

TEST_F(Identity, NewIdTakesEffectAfterTheAcknowledgement) {
  uint8_t error = 0xFF;
  ASSERT_EQ(m_pPacket->write1ByteTxRx(m_pPort.get(), 2, 3, 17, &error), sdk::kCommSuccess);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(m_sim.ids(), std::vector<uint8_t>({1, 3, 17}));
  EXPECT_EQ(m_pPacket->ping(m_pPort.get(), 2), sdk::kCommRxTimeout);
  EXPECT_EQ(m_pPacket->ping(m_pPort.get(), 17), sdk::kCommSuccess);
}

TEST_F(Identity, NewBaudRateTakesEffectAfterTheAcknowledgement) {
  uint8_t error = 0xFF;
  ASSERT_EQ(m_pPacket->write1ByteTxRx(m_pPort.get(), 3, 4, 2, &error), sdk::kCommSuccess);  // 115200
  EXPECT_EQ(error, 0);
  EXPECT_EQ(m_pPacket->ping(m_pPort.get(), 3), sdk::kCommRxTimeout);
  EXPECT_EQ(m_pPacket->ping(m_pPort.get(), 1), sdk::kCommSuccess);  // the others stay at the old rate
  ASSERT_TRUE(m_pPort->setBaudRate(115200));
  EXPECT_EQ(m_pPacket->ping(m_pPort.get(), 3), sdk::kCommSuccess);
  EXPECT_EQ(m_sim.registerValue(3, 4), 2);
}

TEST_F(Identity, RefusedIdentityWrites) {
  const struct {
    uint16_t address;
    uint8_t value;
    uint8_t error;
  } kCases[] = {{3, 253, 4}, {4, 4, 4}, {17, 3, 4}, {2, 1, 7}, {0, 1, 7}};
  for (const auto &c : kCases) {
    uint8_t error = 0;
    ASSERT_EQ(m_pPacket->write1ByteTxRx(m_pPort.get(), 1, c.address, c.value, &error), sdk::kCommSuccess) << c.address;
    EXPECT_EQ(error, c.error) << c.address;
  }
  EXPECT_EQ(m_sim.registerValue(1, 3), 1);
  EXPECT_EQ(m_sim.registerValue(1, 4), 3);
  ASSERT_EQ(m_pPacket->write1ByteTxRx(m_pPort.get(), 1, 24, 1, nullptr), sdk::kCommSuccess);
  uint8_t error = 0;
  ASSERT_EQ(m_pPacket->write1ByteTxRx(m_pPort.get(), 1, 3, 9, &error), sdk::kCommSuccess);
  EXPECT_EQ(error, 7);  // EEPROM with torque on
}

// Status return level 0: only pings are answered; 1: reads too. Writes are carried out all the same.
TEST_F(Identity, StatusReturnLevelSilencesReplies) {
  m_sim.setRegisterValue(1, 17, 1);
  uint16_t value = 0;
  EXPECT_EQ(m_pPacket->read2ByteTxRx(m_pPort.get(), 1, 37, &value), sdk::kCommSuccess);
  EXPECT_EQ(m_pPacket->write2ByteTxRx(m_pPort.get(), 1, 30, 600, nullptr), sdk::kCommRxTimeout);
  EXPECT_EQ(m_sim.registerValue(1, 30), 600);
  m_sim.setRegisterValue(1, 17, 0);
  EXPECT_EQ(m_pPacket->read2ByteTxRx(m_pPort.get(), 1, 37, &value), sdk::kCommRxTimeout);
  EXPECT_EQ(m_pPacket->ping(m_pPort.get(), 1), sdk::kCommSuccess);
}

TEST_F(Identity, RebootAcknowledgesAndResetsTheRamArea) {
  ASSERT_EQ(m_pPacket->write1ByteTxRx(m_pPort.get(), 1, 11, 1, nullptr), sdk::kCommSuccess);
  ASSERT_EQ(m_pPacket->write1ByteTxRx(m_pPort.get(), 1, 24, 1, nullptr), sdk::kCommSuccess);
  RawLine line(m_sim.devicePath(), 1000000, camarm::wire::Protocol::V2);
  line.send(camarm::wire::encodePacket(camarm::wire::Protocol::V2, 1, {0x08}));
  const auto arrivals = line.packets(1);
  ASSERT_EQ(arrivals.size(), 1u);
  EXPECT_EQ(arrivals[0].packet.id, 1);
  EXPECT_EQ(arrivals[0].packet.body[1], 0);  // error byte
  EXPECT_EQ(m_sim.registerValue(1, 24), 0);
  EXPECT_EQ(m_sim.registerValue(1, 11), 1);
}

TEST(ChainAdapter, EchoesTheInstructionAheadOfTheReply) {
  ServoChainSim sim(1.0f, {1});
  ASSERT_TRUE(sim.ok());
  sim.setEcho(true);
  RawLine line(sim.devicePath(), 1000000, camarm::wire::Protocol::V1);
  const std::vector<uint8_t> ping = pingPacket(camarm::wire::Protocol::V1, 1);
  line.send(ping);
  std::vector<uint8_t> expected = ping;
  const std::vector<uint8_t> status = camarm::wire::encodeStatus(camarm::wire::Protocol::V1, 1, 0, {});
  expected.insert(expected.end(), status.begin(), status.end());
  EXPECT_EQ(line.bytes(expected.size()), expected);
  const std::vector<uint8_t> unanswered = pingPacket(camarm::wire::Protocol::V1, 7);
  line.send(unanswered);  // nobody answers: only the echo comes back
  EXPECT_EQ(line.bytes(unanswered.size()), unanswered);
  EXPECT_TRUE(line.bytesFor(30).empty());
}

TEST(ChainAdapter, FloodNeverStopsUntilTheFaultIsCleared) {
  ServoChainSim sim(2.0f, {1, 2});
  ASSERT_TRUE(sim.ok());
  sim.setFault(2, camarm::sim::Fault::Flood);
  RawLine line(sim.devicePath(), 1000000, camarm::wire::Protocol::V2);
  line.send(pingPacket(camarm::wire::Protocol::V2, 2));
  for (int window = 0; window < 3; ++window) {
    const std::vector<uint8_t> bytes = line.bytes(1001);
    EXPECT_GT(bytes.size(), 1000u) << window;
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0xFF), 0);  // noise, never a packet
  }
  sim.setFault(2, camarm::sim::Fault::None);
  line.drainUntilQuiet(200, kPatienceMs);  // what was on its way
  EXPECT_TRUE(line.bytesFor(30).empty());
}

// A status of another servo with tens of parameter bytes, correct in every field, before the reply.
TEST(ChainFaults, LongPacketOfAnotherIdIsWellFormed) {
  for (const auto protocol : {camarm::wire::Protocol::V1, camarm::wire::Protocol::V2}) {
    ServoChainSim sim(protocol == camarm::wire::Protocol::V1 ? 1.0f : 2.0f, {1, 2});
    ASSERT_TRUE(sim.ok());
    sim.setFault(1, camarm::sim::Fault::LongOtherIdPacket);
    RawLine line(sim.devicePath(), 1000000, protocol);
    line.send(pingPacket(protocol, 1));
    const auto arrivals = line.packets(2);
    ASSERT_EQ(arrivals.size(), 2u);
    EXPECT_EQ(arrivals[0].packet.id, 2);
    EXPECT_TRUE(camarm::wire::isStatusPacket(protocol, arrivals[0].packet));
    EXPECT_GE(arrivals[0].packet.bodyLength, 30u);
    EXPECT_LE(arrivals[0].packet.bodyLength, 60u);
    EXPECT_EQ(arrivals[1].packet.id, 1);
  }
}

// A group read through the pty: every listed servo's status, in list order, after a sync write that
// set their goals; an ID off the chain stays silent.
TEST(ChainGroupsOnTheLine, SyncWriteThenBulkReadAnswerInListOrder) {
  ServoChainSim sim(2.0f, {1, 2, 3});
  ASSERT_TRUE(sim.ok());
  RawLine line(sim.devicePath(), 1000000, camarm::wire::Protocol::V2);
  ASSERT_TRUE(line.ok());
  line.send(camarm::wire::encodePacket(camarm::wire::Protocol::V2, 0xFE,
                                       {camarm::wire::kSyncWrite, 30, 0, 2, 0, 3, 0x2C, 0x01, 1, 0x90, 0x01}));
  line.send(camarm::wire::encodePacket(
      camarm::wire::Protocol::V2, 0xFE,
      {camarm::wire::kBulkRead, 3, 37, 0, 2, 0, 7, 37, 0, 2, 0, 2, 24, 0, 1, 0, 1, 37, 0, 2, 0}));
  const auto arrivals = line.packets(3);
  ASSERT_EQ(arrivals.size(), 3u);
  const std::vector<std::pair<int, std::vector<uint8_t>>> expected = {
      {3, {0x2C, 0x01}}, {2, {0x00}}, {1, {0x90, 0x01}}};  // 300, torque off, 400
  for (size_t i = 0; i < arrivals.size(); ++i) {
    const camarm::wire::Packet &packet = arrivals[i].packet;
    EXPECT_EQ(packet.id, expected[i].first) << i;
    EXPECT_EQ(std::vector<uint8_t>(packet.body.begin() + 2, packet.body.begin() + static_cast<long>(packet.bodyLength)),
              expected[i].second)
        << i;
  }
  EXPECT_TRUE(line.packetsFor(30).empty());
  const auto received = sim.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].instruction, camarm::wire::kSyncWrite);
  EXPECT_EQ(received[0].address, 30);
  EXPECT_EQ(received[1].instruction, camarm::wire::kBulkRead);
}

// Through the serial layer at 57600 with the line speed on: a sync write, then a sync read whose
// statuses the layer reads one by one, in list order, each servo's own error byte with it.
TEST(ChainGroupsOnTheLine, SerialLayerReadsEachStatusOfASyncRead) {
  ServoChainSim sim(2.0f, {1, 2, 3});
  ASSERT_TRUE(sim.ok());
  sim.setLineSpeed(true);
  sim.setFault(2, camarm::sim::Fault::ErrorByte);
  std::unique_ptr<sdk::PortHandler> port(new PatientPort(sim.devicePath().c_str()));
  ASSERT_TRUE(port->setBaudRate(57600));
  sdk::PacketHandler *packet = sdk::PacketHandler::getPacketHandler(2.0f);
  uint8_t goals[] = {1, 0x2C, 0x01, 2, 0x58, 0x02, 3, 0x84, 0x03};  // 300, 600, 900
  ASSERT_EQ(packet->syncWriteTxOnly(port.get(), 30, 2, goals, sizeof goals), sdk::kCommSuccess);
  uint8_t ids[] = {3, 1, 2};
  ASSERT_EQ(packet->syncReadTx(port.get(), 37, 2, ids, sizeof ids), sdk::kCommSuccess);
  const struct {
    uint8_t id;
    uint16_t position;
    bool alert;
  } kExpected[] = {{3, 900, false}, {1, 300, false}, {2, 600, true}};
  for (const auto &expected : kExpected) {
    uint8_t data[2] = {0, 0};
    uint8_t error = 0;
    ASSERT_EQ(packet->readRx(port.get(), expected.id, 2, data, &error), sdk::kCommSuccess) << int{expected.id};
    EXPECT_EQ(data[0] | (data[1] << 8), expected.position) << int{expected.id};
    EXPECT_EQ((error & 0x80) != 0, expected.alert) << int{expected.id};
  }
}

// A servo set to flood starts when a group read lists it.
TEST(ChainGroupsOnTheLine, FloodStartsWhenAGroupListsTheServo) {
  ServoChainSim sim(2.0f, {1, 2});
  ASSERT_TRUE(sim.ok());
  sim.setFault(2, camarm::sim::Fault::Flood);
  RawLine line(sim.devicePath(), 1000000, camarm::wire::Protocol::V2);
  line.send(camarm::wire::encodePacket(camarm::wire::Protocol::V2, 0xFE, {camarm::wire::kSyncRead, 37, 0, 2, 0, 2}));
  EXPECT_GT(line.bytes(1001).size(), 1000u);
  sim.setFault(2, camarm::sim::Fault::None);
}

// Milliseconds that `bytes` bytes take at `baudrate`, 10 bits each.
double lineMs(size_t bytes, int baudrate) {
  return static_cast<double>(bytes) * 10 * 1000 / baudrate;
}

// With the line speed on, nothing comes before the instruction's bytes, the return delay and the
// reply's own bytes have taken their time at the client's rate; group statuses come one after the
// other. Only lower bounds: a loaded machine may make anything later, never earlier.
TEST(ChainLineSpeed, RepliesComeNoEarlierThanTheirBytesAllow) {
  const std::vector<uint8_t> read =
      camarm::wire::encodePacket(camarm::wire::Protocol::V2, 2, {camarm::wire::kRead, 37, 0, 2, 0});
  const std::vector<uint8_t> syncRead =
      camarm::wire::encodePacket(camarm::wire::Protocol::V2, 0xFE, {camarm::wire::kSyncRead, 37, 0, 2, 0, 3, 1, 2});
  constexpr size_t kStatus = 13;  // a status with 2 data bytes
  for (const int rate : {9600, 57600}) {
    SCOPED_TRACE(rate);
    ServoChainSim sim(2.0f, {1, 2, 3});
    ASSERT_TRUE(sim.ok());
    RawLine line(sim.devicePath(), rate, camarm::wire::Protocol::V2);
    ASSERT_TRUE(line.ok());
    // Turned on while the chain waits for the client, after a transaction without it.
    line.send(pingPacket(camarm::wire::Protocol::V2, 1));
    ASSERT_EQ(line.packets(1).size(), 1u);
    sim.setLineSpeed(true);
    line.send(read);
    const auto single = line.packets(1);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_GE(single[0].ms, lineMs(read.size() + kStatus, rate) + 0.5);

    line.send(syncRead);
    const auto group = line.packets(3);
    ASSERT_EQ(group.size(), 3u);
    const uint8_t order[] = {3, 1, 2};
    for (size_t k = 0; k < group.size(); ++k) {
      EXPECT_EQ(group[k].packet.id, order[k]);
      EXPECT_GE(group[k].ms, lineMs(syncRead.size(), rate) + static_cast<double>(k + 1) * (0.5 + lineMs(kStatus, rate)))
          << k;
    }
  }
}

// Instructions written at once reach the servos one after the other at the line's pace: the last of
// them acts no earlier than all their bytes' time.
TEST(ChainLineSpeed, InstructionsWrittenAtOnceArriveAtTheLinesPace) {
  ServoChainSim sim(2.0f, {1});
  ASSERT_TRUE(sim.ok());
  sim.setLineSpeed(true);
  RawLine line(sim.devicePath(), 9600, camarm::wire::Protocol::V2);
  std::vector<uint8_t> burst;
  constexpr int kWrites = 50;
  for (int i = 1; i <= kWrites; ++i) {
    // Broadcast writes of the LED register, 1 to 7 and over again: no replies.
    const std::vector<uint8_t> write = camarm::wire::encodePacket(
        camarm::wire::Protocol::V2, 0xFE, {camarm::wire::kWrite, 25, 0, static_cast<uint8_t>(i % 7 + 1)});
    burst.insert(burst.end(), write.begin(), write.end());
  }
  const auto start = std::chrono::steady_clock::now();
  line.send(burst);
  const auto deadline = start + std::chrono::seconds(10);
  while (sim.received().size() < kWrites && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(sim.received().size(), static_cast<size_t>(kWrites));
  EXPECT_EQ(sim.registerValue(1, 25), kWrites % 7 + 1);
  EXPECT_GE(ms, lineMs(burst.size(), 9600));
}

// The adapter's copy of the instruction comes as the bytes go on the line, not at once.
TEST(ChainLineSpeed, EchoTakesTheInstructionsTime) {
  ServoChainSim sim(1.0f, {1});
  ASSERT_TRUE(sim.ok());
  sim.setEcho(true);
  sim.setLineSpeed(true);
  RawLine line(sim.devicePath(), 9600, camarm::wire::Protocol::V1);
  const std::vector<uint8_t> ping = pingPacket(camarm::wire::Protocol::V1, 1);
  const auto start = std::chrono::steady_clock::now();
  line.send(ping);
  EXPECT_EQ(line.bytes(ping.size()), ping);
  const double echoMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(echoMs, lineMs(ping.size(), 9600));
  const auto reply = line.packets(1);  // after the echo
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0].packet.id, 1);
}

// However long it runs, the record of instructions holds only the latest ones.
TEST(ChainMemory, KeepsOnlyTheLatestInstructions) {
  ServoChainSim sim(2.0f, {1});
  ASSERT_TRUE(sim.ok());
  RawLine line(sim.devicePath(), 1000000, camarm::wire::Protocol::V2);
  const size_t total = ServoChainSim::kReceivedLimit + 100;
  for (size_t i = 0; i < total; ++i) {
    // Broadcast writes of the LED register: no replies to wait for.
    line.send(camarm::wire::encodePacket(camarm::wire::Protocol::V2, 0xFE,
                                         {camarm::wire::kWrite, 25, 0, static_cast<uint8_t>(i % 7)}));
    if (i % 64 == 0) line.bytesFor(1);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sim.registerValue(1, 25) != (total - 1) % 7 || sim.received().size() < ServoChainSim::kReceivedLimit) {
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto received = sim.received();
  ASSERT_EQ(received.size(), ServoChainSim::kReceivedLimit);
  EXPECT_EQ(received.back().data, std::vector<uint8_t>({static_cast<uint8_t>((total - 1) % 7)}));
}

// ServoSim as a child process, its standard output and error on one pipe.
class Program : public camarm::test::ChildProcess {
 public:
  explicit Program(const std::vector<std::string> &args) : ChildProcess(SERVO_SIM_PATH, args, Stderr::IntoStdout) {}
};

TEST(ServoSimProgram, HelpAndVersion) {
  Program help({"-h"});
  EXPECT_EQ(help.line().rfind("Usage: ServoSim", 0), 0u);
  EXPECT_EQ(help.finish(), 0);
  Program version({"-i", "4", "--version"});
  EXPECT_EQ(version.line(), std::string("ServoSim ") + camarm::kVersion);
  EXPECT_EQ(version.finish(), 0);
  EXPECT_EQ(version.out(), std::string("ServoSim ") + camarm::kVersion + "\n") << "no device was opened";
}

// A mistake is named on the first line, the usage follows.
struct BadOptionCase : camarm::test::NamedCase {
  std::vector<std::string> args;
  std::string message;
};

const BadOptionCase kBadOptions[] = {
    {"protocol", {"-p", "3.0"}, "ServoSim: option -p needs the protocol version 1.0 or 2.0, not '3.0'"},
    {"ids", {"-i", "1,x"}, "ServoSim: option -i needs servo IDs from 0 to 252, comma separated, not '1,x'"},
    {"fault_kind", {"--fault", "2:wobble"}, "ServoSim: option --fault needs ID:KIND[:MS] with a KIND of "},
    {"rate", {"-b", "0"}, "ServoSim: option -b needs a number of bits per second, not '0'"},
    {"rate_long_form", {"--baud=abc"}, "ServoSim: option --baud needs a number of bits per second, not 'abc'"},
    {"step", {"-e", "-s", "1024"}, "ServoSim: option -s needs a number from 0 to 1023, not '1024'"},
    {"unknown_long", {"--foo"}, "ServoSim: unknown option '--foo'"},
    {"unknown_in_cluster", {"-ex"}, "ServoSim: unknown option '-x'"},
    {"missing_value", {"-v", "-f"}, "ServoSim: option '-f' needs a value"},
    {"word", {"extra"}, "ServoSim: unexpected argument 'extra'"},
};

class BadOption : public testing::TestWithParam<BadOptionCase> {};

TEST_P(BadOption, IsNamedBeforeTheUsage) {
  Program program(GetParam().args);
  EXPECT_EQ(program.line().rfind(GetParam().message, 0), 0u) << program.out();
  EXPECT_EQ(program.line().rfind("Usage: ServoSim", 0), 0u) << program.out();
  EXPECT_EQ(program.finish(), 2);
}

INSTANTIATE_TEST_SUITE_P(ServoSimProgram, BadOption, testing::ValuesIn(kBadOptions), camarm::test::caseName);

// getopt_long's shortcuts keep working: flags written together, long names abbreviated.
TEST(ServoSimProgram, TakesFlagsTogetherAndAbbreviations) {
  Program program({"-ev", "--prot", "1.0", "--id=4"});
  const std::string device = program.line();
  ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
  EXPECT_EQ(program.finish(SIGTERM), 0);
}

TEST(ServoSimProgram, AnswersWithItsOptionsUntilTerminated) {
  for (int signal : {SIGTERM, SIGINT}) {
    Program program({"-p", "1.0", "-i", "4,5", "-b", "115200", "--fault", "5:error"});
    const std::string device = program.line();
    ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
    std::unique_ptr<sdk::PortHandler> port(new PatientPort(device.c_str()));
    ASSERT_TRUE(port->setBaudRate(115200));
    sdk::PacketHandler *packet = sdk::PacketHandler::getPacketHandler(1.0f);
    uint16_t value = 0;
    uint8_t error = 0;
    EXPECT_EQ(packet->read2ByteTxRx(port.get(), 4, 37, &value, &error), sdk::kCommSuccess);
    EXPECT_EQ(value, 512);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(packet->read2ByteTxRx(port.get(), 5, 37, &value, &error), sdk::kCommSuccess);
    EXPECT_NE(error, 0);
    EXPECT_EQ(packet->ping(port.get(), 1), sdk::kCommRxTimeout);
    EXPECT_EQ(program.finish(signal), 0);
  }
}

TEST(ServoSimProgram, LineSpeedOptionPacesTheBytes) {
  Program program({"--line-speed", "-i", "1"});
  const std::string device = program.line();
  ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
  RawLine line(device, 9600, camarm::wire::Protocol::V2);
  const std::vector<uint8_t> ping = pingPacket(camarm::wire::Protocol::V2, 1);
  line.send(ping);
  const auto arrivals = line.packets(1);
  ASSERT_EQ(arrivals.size(), 1u);
  EXPECT_GE(arrivals[0].ms, lineMs(ping.size() + 14, 9600) + 0.5);  // a 14-byte ping status
  EXPECT_EQ(program.finish(SIGTERM), 0);
}

TEST(ServoSimProgram, VerboseLogsBothDirectionsDecoded) {
  Program program({"-v", "-i", "3"});
  const std::string device = program.line();
  std::unique_ptr<sdk::PortHandler> port(new PatientPort(device.c_str()));
  ASSERT_TRUE(port->setBaudRate(1000000));
  sdk::PacketHandler *packet = sdk::PacketHandler::getPacketHandler(2.0f);
  uint16_t value = 0;
  ASSERT_EQ(packet->read2ByteTxRx(port.get(), 3, 37, &value), sdk::kCommSuccess);
  const std::string request = program.line();
  const std::string reply = program.line();
  EXPECT_NE(request.find("> id 3 READ address 37 length 2"), std::string::npos) << request;
  EXPECT_NE(reply.find("< id 3 status error 0x00 params 00 02"), std::string::npos) << reply;
  EXPECT_EQ(program.finish(SIGTERM), 0);
}

}  // namespace
