// SPDX-License-Identifier: Apache-2.0
// Joint operations of ServoBus against a mocked packet handler: registers and values per servo ID,
// the inverted third joint, the per-servo loop's result, size checks and missing handlers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <camarm/ServoBus.hpp>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "camarm/test_support/captured_stdout.hpp"
#include "camarm/test_support/named_case.hpp"
#include "sdk_mocks.hpp"

namespace {

using camarm::test::CapturedStdout;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::NiceMock;
using ::testing::Return;

// One packet handler call as the servos saw it. kind: 'r' read2ByteTxRx, '1' write1ByteTxRx,
// '2' write2ByteTxRx; for group transactions 'S' syncReadTx (one per transaction, id 0xFE, the ID
// count as value), 'R' readRx of one servo's status (address 0), 'W' one servo's entry of a
// syncWriteTxOnly.
struct Call {
  char kind;
  int id;
  int address;
  int value;
  // Compares all four fields, so that whole call lists can be checked with EXPECT_EQ, order
  // included.
  bool operator==(const Call &o) const {
    return kind == o.kind && id == o.id && address == o.address && value == o.value;
  }
};

// GoogleTest uses this operator to print a call when a comparison fails; without it the report
// would show raw bytes.
std::ostream &operator<<(std::ostream &out, const Call &c) {
  return out << c.kind << " id " << c.id << " @" << c.address << " = " << c.value;
}

// How one servo answers: the SDK result code, the error byte and, for reads, the register value.
struct Answer {
  // The defaults describe a healthy servo: exchange succeeded, no error, register value 0. A test
  // sets just the fields in which its servo differs.
  int result = camarm::sdk::kCommSuccess;
  std::uint8_t error = 0;
  std::uint16_t data = 0;
};

// A bus named and versioned against mocks that record every call and answer per servo ID the way the
// SDK does: on a failed exchange *data and *error stay unwritten.
class JointBus : public ::testing::Test {
 protected:
  // The factory is a singleton shared by the tests of this program, so it is reset before anything
  // is queued. Both protocol versions lead to the same packet mock, which lets a test change the
  // protocol and still find its calls in one list.
  void SetUp() override {
    SdkFactory &factory = SdkFactory::instance();
    factory.reset();
    m_pPort = new NiceMock<MockPortHandler>();
    factory.portHandlers.push_back(m_pPort);
    factory.packetHandlers[2.0f] = &m_packet;
    factory.packetHandlers[1.0f] = &m_packet;
    answerLikeServos();
  }
  void TearDown() override {
    // A handler the bus never asked for is still ours.
    for (camarm::sdk::PortHandler *unused : SdkFactory::instance().portHandlers) delete unused;
    SdkFactory::instance().reset();
  }

  // Leaving out the name or the version leaves the bus without its port or packet handler, which
  // is what the missing-handler tests need. Answers may be set before or after this call, since
  // the mocks look them up when a request arrives.
  void connect(bool name = true, bool version = true, float protocol = 2.0f) {
    if (name) m_bus.setDeviceName("/dev/ttyUSB0");
    if (version) m_bus.setProtocolVersion(protocol);
  }

  // ON_CALL sets behaviour without expecting anything. What was called is judged afterwards from
  // m_vCalls, so one set of defaults serves all tests of the fixture.
  void answerLikeServos() {
    ON_CALL(m_packet, read2ByteTxRx(_, _, _, _, _))
        .WillByDefault([this](camarm::sdk::PortHandler *port, std::uint8_t id, std::uint16_t address,
                              std::uint16_t *data, std::uint8_t *error) {
          // Recorded before anything is written, so that *error and *data still hold what the bus
          // put there.
          record(port, 'r', id, address, 0, *error, *data);
          // operator[] creates a default Answer for an ID that no test has set, so such a servo
          // answers well.
          const Answer &a = m_answers[id];
          if (a.result != camarm::sdk::kCommSuccess) return a.result;
          *data = a.data;
          *error = a.error;
          return a.result;
        });
    ON_CALL(m_packet, write1ByteTxRx(_, _, _, _, _))
        .WillByDefault([this](camarm::sdk::PortHandler *port, std::uint8_t id, std::uint16_t address,
                              std::uint8_t value, std::uint8_t *error) {
          // A write has no data word to return, so 0 is passed to satisfy the check on it.
          record(port, '1', id, address, value, *error, 0);
          return answer(id, error);
        });
    ON_CALL(m_packet, write2ByteTxRx(_, _, _, _, _))
        .WillByDefault([this](camarm::sdk::PortHandler *port, std::uint8_t id, std::uint16_t address,
                              std::uint16_t value, std::uint8_t *error) {
          record(port, '2', id, address, value, *error, 0);
          return answer(id, error);
        });
    ON_CALL(m_packet, syncWriteTxOnly(_, _, _, _, _))
        .WillByDefault([this](camarm::sdk::PortHandler *port, std::uint16_t address, std::uint16_t length,
                              std::uint8_t *param, std::uint16_t paramLength) {
          EXPECT_EQ(length, 2);
          EXPECT_EQ(paramLength % 3, 0);
          // The block holds three bytes per servo: ID, low byte, high byte. 1023 for servo 1
          // arrives as 1, 0xFF, 0x03 and is put together as 255 + 3 * 256. The condition i + 2 <
          // paramLength keeps the last access inside the block.
          for (std::uint16_t i = 0; i + 2 < paramLength; i += 3) {
            record(port, 'W', param[i], address, param[i + 1] | (param[i + 2] << 8), 0, 0);
          }
          // The entries are already recorded here, so a transmission that fails still shows up in
          // m_vCalls. m_answers is not consulted, because servos send no status for a sync write.
          return m_iGroupResult;
        });
    ON_CALL(m_packet, syncReadTx(_, _, _, _, _))
        .WillByDefault([this](camarm::sdk::PortHandler *port, std::uint16_t address, std::uint16_t length,
                              std::uint8_t *param, std::uint16_t paramLength) {
          EXPECT_EQ(length, 2);
          // The parameter block of a sync read is just the IDs, one byte each, so paramLength is
          // also the number of servos. The IDs are copied because the buffer belongs to the
          // caller.
          m_vGroupIds.assign(param, param + paramLength);
          record(port, 'S', 0xFE, address, paramLength, 0, 0);
          return m_iGroupResult;
        });
    ON_CALL(m_packet, readRx(_, _, _, _, _))
        .WillByDefault([this](camarm::sdk::PortHandler *port, std::uint8_t id, std::uint16_t length, std::uint8_t *data,
                              std::uint8_t *error) {
          EXPECT_EQ(length, 2);
          // The two bytes are joined into one word, so the zero check in record() covers both of
          // them.
          record(port, 'R', id, 0, 0, *error, static_cast<std::uint16_t>(data[0] | (data[1] << 8)));
          const Answer &a = m_answers[id];
          if (a.result != camarm::sdk::kCommSuccess) return a.result;
          // Low byte first, as on the wire: 706 is 0x02C2 and goes out as 0xC2, 0x02.
          data[0] = static_cast<std::uint8_t>(a.data & 0xFF);
          data[1] = static_cast<std::uint8_t>(a.data >> 8);
          *error = a.error;
          return a.result;
        });
  }

  // Shared by both single-servo write mocks. The error byte is written only when the exchange
  // succeeded, so a bus that reads it after a timeout sees its own initial value.
  int answer(std::uint8_t id, std::uint8_t *error) {
    const Answer &a = m_answers[id];
    if (a.result == camarm::sdk::kCommSuccess) *error = a.error;
    return a.result;
  }

  // Every call must come through the bus's own port handler, with the error byte and data word the
  // bus set to 0 for this call (a stale value would make a good answer look like a failure).
  void record(camarm::sdk::PortHandler *port, char kind, std::uint8_t id, std::uint16_t address, int value,
              std::uint8_t errorBefore, std::uint16_t dataBefore) {
    // EXPECT rather than ASSERT: a failed check is reported, but the call is still recorded and
    // the later comparison of the lists stays meaningful.
    EXPECT_EQ(port, m_pPort);
    EXPECT_EQ(errorBefore, 0);
    EXPECT_EQ(dataBefore, 0);
    m_vCalls.push_back(Call{kind, id, address, value});
  }

  // Keyed by servo ID. Entries appear on first access, so an empty map means that all servos
  // answer well.
  std::map<int, Answer> m_answers;
  int m_iGroupResult = camarm::sdk::kCommSuccess;  // what syncReadTx / syncWriteTxOnly return
  std::vector<std::uint8_t> m_vGroupIds;           // the IDs of the last syncReadTx
  // In call order, over the whole test. A test that compares two runs has to clear it in between,
  // as runOnce does.
  std::vector<Call> m_vCalls;
  // Declared before m_bus and so destroyed after it: the bus never outlives the packet handler it
  // points to.
  NiceMock<MockPacketHandler> m_packet;
  // Ownership passes to the bus only with setDeviceName. Until then the pointer waits in the
  // factory's list, and TearDown deletes it from there.
  NiceMock<MockPortHandler> *m_pPort = nullptr;  // owned by m_bus
  ServoBus m_bus;
};

// ---------------------------------------------------------------------------------------------------
// Registers and values per ID.

struct RegisterCase : camarm::test::NamedCase {
  // The operation under test. Its result must be true in this table, since all servos answer well.
  std::function<bool(ServoBus &)> run;
  std::vector<Call> calls;
  std::vector<std::string> lines;
};

class Registers : public JointBus, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(Registers, EachServoGetsItsRegisterAndValue) {
  connect();
  // Capturing starts after connect(), so the expected lines are those of the operation alone.
  CapturedStdout out;
  EXPECT_TRUE(GetParam().run(m_bus));
  EXPECT_EQ(m_vCalls, GetParam().calls);
  EXPECT_EQ(out.lines(), GetParam().lines);
}

// The calls expected when each servo gets the same value, in ID order.
std::vector<Call> toAll(char kind, int address, int value) {
  return {{kind, 1, address, value}, {kind, 2, address, value}, {kind, 3, address, value}};
}

// As toAll, but with a value for each servo, so that a row shows directly what the third joint
// receives.
std::vector<Call> perId(char kind, int address, int v1, int v2, int v3) {
  return {{kind, 1, address, v1}, {kind, 2, address, v2}, {kind, 3, address, v3}};
}

// The element type picks the overload: unsigned short values are sent as commands, float values
// are joint values that are converted first. The lambda keeps its own copy of the vector, and
// mutable allows that copy to be passed as a non-const object.
template <typename T>
std::function<bool(ServoBus &)> sendPosition(std::vector<T> values) {
  return [values](ServoBus &bus) mutable { return bus.sendTargetJointPosition(values); };
}

template <typename T>
std::function<bool(ServoBus &)> sendVelocity(std::vector<T> values) {
  return [values](ServoBus &bus) mutable { return bus.sendTargetJointVelocity(values); };
}

using Cmds = std::vector<unsigned short>;
using Joints = std::vector<float>;

// The third joint is mirrored before conversion: 1.0 is sent as -1.0 and becomes 316 instead of
// 706, and 3.2 is clamped at the lower end and becomes 0 instead of 1023. Ready-made commands pass
// unchanged for all three. The control mode register is one byte wide, so 0x102 arrives as 2. Only
// velocities given as floats log a line with the converted commands.
INSTANTIATE_TEST_SUITE_P(
    Table, Registers,
    ::testing::Values(
        RegisterCase{"torque_on", [](ServoBus &b) { return b.enableTorque(true); }, toAll('1', 24, 1), {}},
        RegisterCase{"torque_off", [](ServoBus &b) { return b.enableTorque(false); }, toAll('1', 24, 0), {}},
        RegisterCase{"control_mode", [](ServoBus &b) { return b.setControlMode(1); }, toAll('1', 11, 1), {}},
        RegisterCase{"control_mode_low_byte_only", [](ServoBus &b) { return b.setControlMode(0x102); },
                     toAll('1', 11, 2), {}},
        RegisterCase{"position_commands", sendPosition(Cmds{100, 512, 1023}), perId('2', 30, 100, 512, 1023), {}},
        RegisterCase{"velocity_commands", sendVelocity(Cmds{0, 1023, 2047}), perId('2', 32, 0, 1023, 2047), {}},
        RegisterCase{"angles_third_joint_inverted", sendPosition(Joints{0.0f, 0.0f, 1.0f}),
                     perId('2', 30, 511, 511, 316), {}},
        RegisterCase{"angles_only_third_inverted", sendPosition(Joints{1.0f, -1.0f, -1.0f}),
                     perId('2', 30, 706, 316, 706), {}},
        RegisterCase{"angles_beyond_range_clamped", sendPosition(Joints{3.2f, -3.2f, 3.2f}),
                     perId('2', 30, 1023, 0, 0), {}},
        RegisterCase{"velocities_third_joint_inverted", sendVelocity(Joints{0.0f, 0.0f, 1.0f}),
                     perId('2', 32, 0, 0, 1024), {"l_vTargetJointVelocity= 0, 0, 1024"}},
        RegisterCase{"velocities_both_directions", sendVelocity(Joints{43.0f, -43.0f, 42976.988f}),
                     perId('2', 32, 1, 1025, 2047), {"l_vTargetJointVelocity= 1, 1025, 2047"}},
        RegisterCase{"read_present_position",
                     [](ServoBus &b) {
                       // The vector is dropped, because this row checks the requests. What a read
                       // appends is tested below.
                       Cmds cmds;
                       return b.readCurrentJointPosition(cmds);
                     },
                     perId('r', 37, 0, 0, 0), {}}),
    camarm::test::caseName);

// ---------------------------------------------------------------------------------------------------
// Reads append and never clear.

TEST_F(JointBus, CommandReadAppendsEveryServoInIdOrder) {
  connect();
  m_answers[1].data = 100;
  m_answers[2].data = 200;
  m_answers[3].data = 706;
  // The 7 stands for older content. Two reads of three servos must leave 1 + 3 + 3 entries with
  // the 7 still in front.
  Cmds cmds{7};
  EXPECT_TRUE(m_bus.readCurrentJointPosition(cmds));
  EXPECT_TRUE(m_bus.readCurrentJointPosition(cmds));
  EXPECT_THAT(cmds, ElementsAre(7, 100, 200, 706, 100, 200, 706));
}

TEST_F(JointBus, AngleReadInvertsTheThirdJoint) {
  connect();
  m_answers[1].data = 0;
  m_answers[2].data = 1023;
  m_answers[3].data = 706;
  Joints angles{42.0f};
  EXPECT_TRUE(m_bus.readCurrentJointPosition(angles));
  // ASSERT, because the lines below index the vector and would read past its end if the size were
  // wrong.
  ASSERT_EQ(angles.size(), 4u);
  EXPECT_EQ(angles[0], 42.0f);
  EXPECT_FLOAT_EQ(angles[1], -2.6179938f);
  EXPECT_FLOAT_EQ(angles[2], 2.6179938f);
  // Command 706 is the angle 0.9955032, and the third joint reports it with the sign turned.
  // Sending and reading mirror the same joint, so an angle that was sent reads back with its own
  // sign.
  EXPECT_NEAR(angles[3], -0.9955032f, 1e-6f);
}

// The mirroring of the third joint has to happen on a copy. If it changed the caller's vector,
// sending the same vector twice would reverse the joint.
TEST_F(JointBus, SendsLeaveTheirInputUnchanged) {
  connect();
  CapturedStdout quiet;
  Cmds cmds{1, 2, 3};
  Joints joints{0.5f, -0.5f, 1.0f};
  EXPECT_TRUE(m_bus.sendTargetJointPosition(cmds));
  EXPECT_TRUE(m_bus.sendTargetJointVelocity(cmds));
  EXPECT_TRUE(m_bus.sendTargetJointPosition(joints));
  EXPECT_TRUE(m_bus.sendTargetJointVelocity(joints));
  EXPECT_THAT(cmds, ElementsAre(1, 2, 3));
  EXPECT_THAT(joints, ElementsAre(0.5f, -0.5f, 1.0f));
}

// ---------------------------------------------------------------------------------------------------
// The per-servo loop: one servo failing, in any position and either way, never stops the others and
// always makes the result false.

struct Operation : camarm::test::NamedCase {
  std::function<bool(ServoBus &, Cmds &)> run;  // Cmds receives what a read appended
};

// Reading angles is not in this list, because it appends nothing when one servo fails, while
// reading commands keeps the values of the others. It has its own test further down.
const Operation kLoopOperations[] = {
    {"enableTorque", [](ServoBus &b, Cmds &) { return b.enableTorque(true); }},
    {"setControlMode", [](ServoBus &b, Cmds &) { return b.setControlMode(2); }},
    {"sendPositionCmds",
     [](ServoBus &b, Cmds &) {
       Cmds c{1, 2, 3};
       return b.sendTargetJointPosition(c);
     }},
    {"sendVelocityCmds",
     [](ServoBus &b, Cmds &) {
       Cmds c{1, 2, 3};
       return b.sendTargetJointVelocity(c);
     }},
    {"sendAngles",
     [](ServoBus &b, Cmds &) {
       Joints j{0.0f, 0.0f, 0.0f};
       return b.sendTargetJointPosition(j);
     }},
    {"readCmds", [](ServoBus &b, Cmds &appended) { return b.readCurrentJointPosition(appended); }},
};

// Two different failures: with Timeout the exchange itself fails and no output is written; with
// ErrorByte the exchange succeeds but the servo reports an error along with its data.
enum class Failure { Timeout, ErrorByte };

// GoogleTest finds this function by argument-dependent lookup and prints the words instead of the
// enum's number.
void PrintTo(Failure failure, std::ostream *os) {
  *os << (failure == Failure::Timeout ? "timeout" : "error byte");
}

// The cases are the full product: 6 operations, 3 failing IDs and 2 kinds of failure make 36.
class OneServoFails : public JointBus, public ::testing::WithParamInterface<std::tuple<Operation, int, Failure>> {};

TEST_P(OneServoFails, AllThreeAddressedAndResultFalse) {
  const Operation &op = std::get<0>(GetParam());
  const int failingId = std::get<1>(GetParam());
  if (std::get<2>(GetParam()) == Failure::Timeout) {
    m_answers[failingId].result = camarm::sdk::kCommRxTimeout;
  } else {
    m_answers[failingId].error = 0x07;  // access error, data still delivered as the SDK does
  }
  // Only the data field is set here, so the failure chosen above stays in place. The values 100,
  // 200 and 300 differ, which shows whose answer was kept.
  for (int id = 1; id <= 3; ++id) m_answers[id].data = static_cast<std::uint16_t>(100 * id);
  connect();
  CapturedStdout quiet;
  Cmds appended;
  EXPECT_FALSE(op.run(m_bus, appended));
  // The count must hold before the calls are indexed. Three calls also show that the loop went on
  // after the failure, even when servo 1 was the one that failed.
  ASSERT_EQ(m_vCalls.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m_vCalls[i].id, i + 1);
  // Which servo failed, and how, stays readable afterwards.
  for (int id = 1; id <= 3; ++id) {
    const ServoBus::ServoResult last = m_bus.lastResult(id);
    const bool failed = id == failingId;
    // With an error byte the result code of the failing servo is still success, and only the error
    // field tells it from the others. The code therefore comes from m_answers and not from a fixed
    // failure value.
    EXPECT_EQ(last.commResult, failed ? m_answers[id].result : camarm::sdk::kCommSuccess) << "id " << id;
    EXPECT_EQ(last.error, failed ? m_answers[id].error : 0) << "id " << id;
  }
  // Only this operation fills the vector. The failing servo's value is left out even when it was
  // delivered together with an error byte: with servo 2 failing, 100 and 300 remain.
  if (std::string(op.name) == "readCmds") {
    Cmds expected;
    for (int id = 1; id <= 3; ++id)
      if (id != failingId) expected.push_back(static_cast<unsigned short>(100 * id));
    EXPECT_EQ(appended, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, OneServoFails,
                         ::testing::Combine(::testing::ValuesIn(kLoopOperations), ::testing::Values(1, 2, 3),
                                            ::testing::Values(Failure::Timeout, Failure::ErrorByte)),
                         [](const auto &row) {
                           // Names such as readCmds_id2_timeout. GoogleTest requires them to be
                           // unique and to use only letters, digits and underscores.
                           return std::string(std::get<0>(row.param).name) + "_id" +
                                  std::to_string(std::get<1>(row.param)) +
                                  (std::get<2>(row.param) == Failure::Timeout ? "_timeout" : "_error_byte");
                         });

// Before any request there is nothing to tell; afterwards the SDK's own words for code and error byte.
TEST_F(JointBus, LastResultInTheSdksWords) {
  connect();
  // 0, 4 and 254 address none of the three servos. Asking about them gives the same harmless
  // answer as a servo that was not yet addressed.
  for (int id : {0, 1, 3, 4, 254}) {
    EXPECT_EQ(m_bus.lastResult(id).commResult, camarm::sdk::kCommNotAvailable) << id;
    EXPECT_EQ(m_bus.lastResult(id).error, 0) << id;
  }
  EXPECT_EQ(m_bus.lastResultText(2), "no request yet");
  m_answers[2].result = camarm::sdk::kCommRxTimeout;
  m_answers[3].error = 0x07;
  // The texts are made up here, so finding them in lastResultText shows that the bus passes on the
  // packet handler's wording.
  ON_CALL(m_packet, getTxRxResult(camarm::sdk::kCommRxTimeout)).WillByDefault(Return("no reply"));
  ON_CALL(m_packet, getTxRxResult(camarm::sdk::kCommSuccess)).WillByDefault(Return(""));
  ON_CALL(m_packet, getRxPacketError(0x07)).WillByDefault(Return("access refused"));
  EXPECT_FALSE(m_bus.enableTorque(true));
  EXPECT_EQ(m_bus.lastResultText(1), "");
  EXPECT_EQ(m_bus.lastResultText(2), "no reply");
  // For this servo the exchange itself succeeded, so the text comes from the error byte. For servo
  // 2 the result code had failed, and its text came from that code.
  EXPECT_EQ(m_bus.lastResultText(3), "access refused");
}

TEST_F(JointBus, AngleReadAppendsNothingUnlessAllThreeAnswered) {
  connect();
  m_answers[2].result = camarm::sdk::kCommRxCorrupt;
  Joints angles{1.5f};
  EXPECT_FALSE(m_bus.readCurrentJointPosition(angles));
  // Servo 3 is still asked after servo 2 has failed; only the appending is dropped. The 1.5 that
  // was there before must survive.
  EXPECT_EQ(m_vCalls.size(), 3u);
  EXPECT_THAT(angles, ElementsAre(1.5f));
}

// ---------------------------------------------------------------------------------------------------
// Size checks: one line, false, nothing converted, logged otherwise or sent.

struct SizeCase : camarm::test::NamedCase {
  std::function<bool(ServoBus &)> run;
  const char *line;
};

class WrongSize : public JointBus, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(WrongSize, LogsAndSendsNothing) {
  // Both handlers are set, so the wrong size is the only reason left for the result to be false.
  connect();
  CapturedStdout out;
  EXPECT_FALSE(GetParam().run(m_bus));
  EXPECT_TRUE(m_vCalls.empty());
  EXPECT_THAT(out.lines(), ElementsAre(GetParam().line));
}

// The command overloads name the size they found, while the float overloads have one fixed text.
// The velocity rows for floats also show that the size is checked before conversion: the line with
// the converted commands does not appear.
INSTANTIATE_TEST_SUITE_P(
    Table, WrongSize,
    ::testing::Values(
        SizeCase{"position_cmds_two", sendPosition(Cmds{1, 2}),
                 "[ERROR] (ServoBus::sendTargetJointPosition): Size of command vector is not correct: 2 instead of 3!"},
        SizeCase{"position_cmds_empty", sendPosition(Cmds{}),
                 "[ERROR] (ServoBus::sendTargetJointPosition): Size of command vector is not correct: 0 instead of 3!"},
        SizeCase{"position_cmds_four", sendPosition(Cmds{1, 2, 3, 4}),
                 "[ERROR] (ServoBus::sendTargetJointPosition): Size of command vector is not correct: 4 instead of 3!"},
        SizeCase{"velocity_cmds_two", sendVelocity(Cmds{1, 2}),
                 "[ERROR] (ServoBus::sendTargetJointVelocity): Size of command vector is not correct: 2 instead of 3!"},
        SizeCase{"angles_two", sendPosition(Joints{0.0f, 0.0f}),
                 "[ERROR] (sendTargetJointPosition) Input vector has not the right size!"},
        SizeCase{"angles_four", sendPosition(Joints{0.0f, 0.0f, 0.0f, 0.0f}),
                 "[ERROR] (sendTargetJointPosition) Input vector has not the right size!"},
        SizeCase{"velocities_two_no_velocity_line", sendVelocity(Joints{1.0f, 1.0f}),
                 "[ERROR] (sendTargetJointVelocity) Input vector has not the right size!"},
        SizeCase{"velocities_four_no_velocity_line", sendVelocity(Joints{1.0f, 1.0f, 1.0f, 1.0f}),
                 "[ERROR] (sendTargetJointVelocity) Input vector has not the right size!"}),
    camarm::test::caseName);

// ---------------------------------------------------------------------------------------------------
// Missing handlers: one line naming the handler, false, no call through a null pointer.

struct MissingCase : camarm::test::NamedCase {
  bool nameSet;
  bool versionSet;
  // Gets both kinds of vector, so that the test can see whether a read appended something although
  // it failed.
  std::function<bool(ServoBus &, Cmds &, Joints &)> run;
  std::vector<std::string> lines;
};

class MissingHandler : public JointBus, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingHandler, ReportsAndFails) {
  connect(GetParam().nameSet, GetParam().versionSet);
  CapturedStdout out;
  Cmds cmds;
  Joints joints;
  EXPECT_FALSE(GetParam().run(m_bus, cmds, joints));
  EXPECT_TRUE(m_vCalls.empty());
  EXPECT_TRUE(cmds.empty());
  EXPECT_TRUE(joints.empty());
  EXPECT_EQ(out.lines(), GetParam().lines);
}

// Builds the expected line from the method's name and the handler's member name, both spelled as
// the log prints them.
std::string nullLine(const char *operation, const char *member) {
  return std::string("[ERROR](ServoBus::") + operation + ") " + member + " is null!";
}

// The port handler is checked before the packet handler: with both missing, only the port handler
// is named. The last row fixes another order, in which joint velocities are converted and logged
// before the handlers are checked, so two lines appear.
const MissingCase kMissingCases[] = {
    {"torque_without_packet_handler",
     true,
     false,
     [](ServoBus &b, Cmds &, Joints &) { return b.enableTorque(true); },
     {nullLine("enableTorque", "m_pPacketHandler")}},
    {"torque_without_port_handler",
     false,
     true,
     [](ServoBus &b, Cmds &, Joints &) { return b.enableTorque(true); },
     {nullLine("enableTorque", "m_pPortHandler")}},
    {"port_handler_named_first",
     false,
     false,
     [](ServoBus &b, Cmds &, Joints &) { return b.setControlMode(1); },
     {nullLine("setControlMode", "m_pPortHandler")}},
    {"read_cmds",
     true,
     false,
     [](ServoBus &b, Cmds &c, Joints &) { return b.readCurrentJointPosition(c); },
     {nullLine("readCurrentJointPosition", "m_pPacketHandler")}},
    {"read_angles",
     false,
     true,
     [](ServoBus &b, Cmds &, Joints &j) { return b.readCurrentJointPosition(j); },
     {nullLine("readCurrentJointPosition", "m_pPortHandler")}},
    {"position_cmds",
     true,
     false,
     [](ServoBus &b, Cmds &, Joints &) {
       Cmds c{1, 2, 3};
       return b.sendTargetJointPosition(c);
     },
     {nullLine("sendTargetJointPosition", "m_pPacketHandler")}},
    {"angles",
     false,
     true,
     [](ServoBus &b, Cmds &, Joints &) {
       Joints j{0.0f, 0.0f, 0.0f};
       return b.sendTargetJointPosition(j);
     },
     {nullLine("sendTargetJointPosition", "m_pPortHandler")}},
    {"velocities_log_their_line_first",
     true,
     false,
     [](ServoBus &b, Cmds &, Joints &) {
       Joints j{0.0f, 0.0f, 0.0f};
       return b.sendTargetJointVelocity(j);
     },
     {"l_vTargetJointVelocity= 0, 0, 0", nullLine("sendTargetJointVelocity", "m_pPacketHandler")}},
};

INSTANTIATE_TEST_SUITE_P(Table, MissingHandler, ::testing::ValuesIn(kMissingCases), camarm::test::caseName);

// ---------------------------------------------------------------------------------------------------
// Group transactions do what their per-servo counterparts do (values per servo, clamps, log lines,
// result, appended angles, per-servo outcomes), in one transaction.

using JointOperation = std::function<bool(ServoBus &, Joints &)>;

struct SyncCase : camarm::test::NamedCase {
  // The one-servo-at-a-time form. Its outcome is the reference that the sync form is compared
  // with, so a row needs no expected values of its own.
  JointOperation perServo;
  JointOperation sync;
  // For a send these are the joint values; for a read it is what the vector holds beforehand,
  // which has to stay in front.
  Joints input;
  struct {
    int id;  // 0: every servo answers well
    int result;
    std::uint8_t error;
  } answer;
  bool named = true;  // device name and protocol set
  float protocol = 2.0f;
  // Counted as the mock records them: a sync write gives one 'W' per servo entry although it is a
  // single transaction. An empty list means that nothing may be sent.
  std::vector<char> syncKinds;  // the calls the sync operation makes, by kind
};

// What one run of an operation left behind.
struct RunResult {
  bool result = false;
  Joints joints;
  std::vector<std::string> lines;
  std::vector<Call> calls;
  std::vector<std::pair<int, int>> outcomes;  // per servo: result code, error byte
};

class SyncLikePerServo : public JointBus, public ::testing::WithParamInterface<SyncCase> {
 protected:
  // Clears the recorded calls and starts from a fresh copy of the input, so the second run sees
  // nothing of the first. The outcomes are fetched straight away because the next run on the same
  // bus overwrites them.
  RunResult runOnce(const JointOperation &operation) {
    m_vCalls.clear();
    RunResult r;
    r.joints = GetParam().input;
    CapturedStdout out;
    r.result = operation(m_bus, r.joints);
    r.lines = out.lines();
    r.calls = m_vCalls;
    for (int id = 1; id <= 3; ++id)
      r.outcomes.emplace_back(m_bus.lastResult(id).commResult, m_bus.lastResult(id).error);
    return r;
  }
};

TEST_P(SyncLikePerServo, SameOutcomeInOneTransaction) {
  const SyncCase &c = GetParam();
  // Positions 400, 500 and 600, so that values assigned to the wrong servo would show.
  for (int id = 1; id <= 3; ++id) m_answers[id].data = static_cast<std::uint16_t>(300 + 100 * id);
  // Replaces the whole answer, including the position set above, which becomes 0.
  if (c.answer.id != 0) m_answers[c.answer.id] = Answer{c.answer.result, c.answer.error, 0};
  connect(c.named, c.named, c.protocol);
  const RunResult perServo = runOnce(c.perServo);
  const RunResult sync = runOnce(c.sync);

  EXPECT_EQ(sync.result, perServo.result);
  // Reads start with 'S', or with 'r' where protocol 1 is read servo by servo. For a send the
  // vector is input, so comparing it afterwards would show nothing about the transaction.
  const bool isRead = !c.syncKinds.empty() && c.syncKinds[0] != 'W';
  if (isRead) {
    EXPECT_EQ(sync.joints, perServo.joints);
  }
  EXPECT_EQ(sync.lines, perServo.lines);
  std::vector<char> kinds;
  for (const Call &call : sync.calls) kinds.push_back(call.kind);
  EXPECT_EQ(kinds, c.syncKinds);
  // A sync write carries, servo by servo, what the per-servo writes sent.
  std::vector<Call> written;
  for (Call call : sync.calls) {
    // Rewritten as kind '2', the single-servo write, so that the two lists can be compared
    // directly for ID, register, value and order.
    if (call.kind == 'W') written.push_back(Call{'2', call.id, call.address, call.value});
  }
  if (!written.empty()) {
    EXPECT_EQ(written, perServo.calls);
  }
  // Statuses of a sync read in ID order, after one request for all three.
  if (!kinds.empty() && kinds[0] == 'S') {
    // The same register as the per-servo read of the position uses. Entry 0 is the request itself,
    // so the status at index i must come from servo i.
    EXPECT_EQ(sync.calls[0].address, 37);
    EXPECT_THAT(m_vGroupIds, ElementsAre(1, 2, 3));
    for (std::size_t i = 1; i < sync.calls.size(); ++i) EXPECT_EQ(sync.calls[i].id, static_cast<int>(i));
  }
  // The servos after one whose status did not arrive were not heard: they share its result.
  std::vector<std::pair<int, int>> expected = perServo.outcomes;
  if (c.syncKinds.size() > 1 && c.syncKinds[0] == 'S' && c.syncKinds.size() < 4) {
    // For S, R, R the read ended at servo 2, so the loop starts at index 2 and gives servo 3 the
    // same result code with error 0. For S, R it starts at index 1 and covers servos 2 and 3. In
    // the per-servo run these servos were asked and answered well, hence the correction.
    for (std::size_t i = c.syncKinds.size() - 1; i < expected.size(); ++i) expected[i] = {c.answer.result, 0};
  }
  if (isRead) {
    EXPECT_EQ(sync.outcomes, expected);
  }
}

// One helper for both forms of the operation: false gives the per-servo call, true the sync call.
// sendAngles and sendVelocities follow the same pattern.
JointOperation readAngles(bool sync) {
  return [sync](ServoBus &b, Joints &j) {
    return sync ? b.syncReadCurrentJointPosition(j) : b.readCurrentJointPosition(j);
  };
}
JointOperation sendAngles(bool sync) {
  return
      [sync](ServoBus &b, Joints &j) { return sync ? b.syncSendTargetJointPosition(j) : b.sendTargetJointPosition(j); };
}
JointOperation sendVelocities(bool sync) {
  return
      [sync](ServoBus &b, Joints &j) { return sync ? b.syncSendTargetJointVelocity(j) : b.sendTargetJointVelocity(j); };
}

// One request followed by one status per servo.
const std::vector<char> kSyncRead{'S', 'R', 'R', 'R'};
const std::vector<char> kSyncWrite{'W', 'W', 'W'};
const float kNan = std::numeric_limits<float>::quiet_NaN();

// Protocol 1 has no sync read, so the bus falls back to three single reads there, while the sync
// write works with both versions. A status with an error byte has still arrived and reading goes
// on; one that is missing or corrupt ends the read. The row with NaN checks that both forms clamp
// alike and send the centre command 511 for NaN.
const SyncCase kSyncCases[] = {
    {"read_all_answer", readAngles(false), readAngles(true), {0.5f}, {0, 0, 0}, true, 2.0f, kSyncRead},
    {"read_second_silent_ends_the_read",
     readAngles(false),
     readAngles(true),
     {0.5f},
     {2, camarm::sdk::kCommRxTimeout, 0},
     true,
     2.0f,
     {'S', 'R', 'R'}},
    {"read_first_corrupt",
     readAngles(false),
     readAngles(true),
     {},
     {1, camarm::sdk::kCommRxCorrupt, 0},
     true,
     2.0f,
     {'S', 'R'}},
    {"read_error_byte_read_on",
     readAngles(false),
     readAngles(true),
     {},
     {3, camarm::sdk::kCommSuccess, 0x07},
     true,
     2.0f,
     kSyncRead},
    {"read_protocol_1_per_servo", readAngles(false), readAngles(true), {}, {0, 0, 0}, true, 1.0f, {'r', 'r', 'r'}},
    {"read_without_handlers", readAngles(false), readAngles(true), {}, {0, 0, 0}, false, 2.0f, {}},
    {"positions", sendAngles(false), sendAngles(true), {1.0f, -1.0f, -1.0f}, {0, 0, 0}, true, 2.0f, kSyncWrite},
    {"positions_clamped_and_nan",
     sendAngles(false),
     sendAngles(true),
     {3.2f, -3.2f, kNan},
     {0, 0, 0},
     true,
     2.0f,
     kSyncWrite},
    {"positions_protocol_1",
     sendAngles(false),
     sendAngles(true),
     {0.0f, 0.0f, 1.0f},
     {0, 0, 0},
     true,
     1.0f,
     kSyncWrite},
    {"positions_wrong_size", sendAngles(false), sendAngles(true), {0.0f, 0.0f}, {0, 0, 0}, true, 2.0f, {}},
    {"positions_without_handlers", sendAngles(false), sendAngles(true), {0.0f, 0.0f, 0.0f}, {0, 0, 0}, false, 2.0f, {}},
    {"velocities",
     sendVelocities(false),
     sendVelocities(true),
     {43.0f, -43.0f, 42976.988f},
     {0, 0, 0},
     true,
     2.0f,
     kSyncWrite},
    {"velocities_third_inverted",
     sendVelocities(false),
     sendVelocities(true),
     {0.0f, 0.0f, 1.0f},
     {0, 0, 0},
     true,
     2.0f,
     kSyncWrite},
    {"velocities_wrong_size",
     sendVelocities(false),
     sendVelocities(true),
     {1.0f, 1.0f, 1.0f, 1.0f},
     {0, 0, 0},
     true,
     2.0f,
     {}},
    {"velocities_without_handlers",
     sendVelocities(false),
     sendVelocities(true),
     {0.0f, 0.0f, 0.0f},
     {0, 0, 0},
     false,
     2.0f,
     {}},
};

INSTANTIATE_TEST_SUITE_P(Table, SyncLikePerServo, ::testing::ValuesIn(kSyncCases), camarm::test::caseName);

// A sync write has no status: every servo's outcome is the transmission's.
TEST_F(JointBus, SyncWriteOutcomeIsTheTransmissions) {
  connect();
  CapturedStdout quiet;
  Joints joints{0.0f, 0.0f, 0.0f};
  m_answers[2].result = camarm::sdk::kCommRxTimeout;  // never asked
  EXPECT_TRUE(m_bus.syncSendTargetJointPosition(joints));
  for (int id = 1; id <= 3; ++id) EXPECT_EQ(m_bus.lastResult(id).commResult, camarm::sdk::kCommSuccess);
  // Only the second transmission fails, so the outcomes below also show that the success left by
  // the first one is replaced.
  m_iGroupResult = camarm::sdk::kCommTxFail;
  EXPECT_FALSE(m_bus.syncSendTargetJointVelocity(joints));
  for (int id = 1; id <= 3; ++id) {
    EXPECT_EQ(m_bus.lastResult(id).commResult, camarm::sdk::kCommTxFail);
    EXPECT_EQ(m_bus.lastResult(id).error, 0);
  }
  // Two transactions with three entries each; the failed one is counted too, because the mock
  // records the entries before it returns its result.
  EXPECT_EQ(m_vCalls.size(), 6u);
}

// A sync read that could not be sent reads no status.
TEST_F(JointBus, SyncReadNotSentReadsNothing) {
  connect();
  // The request itself is refused, before any servo could answer.
  m_iGroupResult = camarm::sdk::kCommPortBusy;
  Joints angles;
  EXPECT_FALSE(m_bus.syncReadCurrentJointPosition(angles));
  EXPECT_TRUE(angles.empty());
  // The single call is the request. Waiting for statuses after it would only run into timeouts,
  // since no servo was asked.
  ASSERT_EQ(m_vCalls.size(), 1u);
  // None of the servos was reached, so all three carry the result of the request.
  for (int id = 1; id <= 3; ++id) EXPECT_EQ(m_bus.lastResult(id).commResult, camarm::sdk::kCommPortBusy);
}

}  // namespace
