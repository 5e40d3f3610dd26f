// SPDX-License-Identifier: Apache-2.0
// Connection handling of ServoBus against mocked SDK handlers: log lines, results, SDK calls, and who
// deletes which handler when.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <camarm/ServoBus.hpp>

#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>

#include "camarm/test_support/captured_stdout.hpp"
#include "camarm/test_support/named_case.hpp"
#include "sdk_mocks.hpp"

namespace {

using camarm::test::CapturedStdout;
using ::testing::ElementsAre;
using ::testing::InSequence;
using ::testing::Invoke;
using ::testing::Return;
using ::testing::StrictMock;

const char *const kOpenNull = "[ERROR](ServoBus::openPort) m_pPortHandler is null!";
const char *const kOpenOk = "[INFO](ServoBus::openPort) Succeeded to open the port!";
const char *const kOpenFailed = "[ERROR](ServoBus::openPort) Failed to open the port!";
const char *const kOpenAgain = "[WARNING](ServoBus::openPort) port is already opened!";
const char *const kCloseNull = "[ERROR](ServoBus::closePort) m_pPortHandler is null!";
const char *const kCloseOk = "[INFO](ServoBus::closePort) Succeeded to close the port!";
const char *const kCloseAgain = "[WARNING](ServoBus::closePort) port is already closed!";
const char *const kBaudNull = "[ERROR](ServoBus::setBaudRate) m_pPortHandler is null!";
const char *const kBaudOk = "[INFO](ServoBus::setBaudRate) Succeeded to change the baudrate!";
const char *const kBaudFailed = "[ERROR](ServoBus::setBaudRate) Failed to change the baudrate!";

class Connection : public ::testing::Test {
 protected:
  void SetUp() override { SdkFactory::instance().reset(); }
  void TearDown() override { SdkFactory::instance().reset(); }

  // A strict port handler the next setDeviceName receives; the bus owns (and deletes) it from then on.
  StrictMock<MockPortHandler> *offerPort() {
    auto *port = new StrictMock<MockPortHandler>();
    SdkFactory::instance().portHandlers.push_back(port);
    return port;
  }

  // The bus with a port handler for "/dev/ttyUSB0".
  StrictMock<MockPortHandler> *namedBus(ServoBus &bus) {
    StrictMock<MockPortHandler> *port = offerPort();
    bus.setDeviceName("/dev/ttyUSB0");
    return port;
  }
};

// Without setDeviceName, or when the SDK gave no handler, every connection call reports the missing
// handler and fails; no open port is ever claimed.
TEST_F(Connection, MissingPortHandlerIsReportedByEveryCall) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "factory returned null" : "no setDeviceName");
    ServoBus bus;
    if (named) bus.setDeviceName("/dev/ttyUSB0");  // the factory has nothing to hand out
    CapturedStdout out;
    EXPECT_FALSE(bus.openPort());
    bus.closePort();
    EXPECT_FALSE(bus.setBaudRate(57600));
    EXPECT_FALSE(bus.openPort());
    EXPECT_THAT(out.lines(), ElementsAre(kOpenNull, kCloseNull, kBaudNull, kOpenNull));
  }
}

TEST_F(Connection, DeviceNameGoesToTheFactoryAsGiven) {
  ServoBus bus;
  EXPECT_CALL(*namedBus(bus), Die());
  EXPECT_THAT(SdkFactory::instance().portNames, ElementsAre("/dev/ttyUSB0"));
}

// One scenario per row: what the SDK answers, the calls made, and the lines and results expected.
struct OpenCloseCase : camarm::test::NamedCase {
  std::function<void(MockPortHandler &)> expectSdk;
  std::function<std::string(ServoBus &)> calls;  // returns the results as a string of 0/1/-
  std::string results;
  std::vector<std::string> lines;
};

class OpenCloseBaud : public Connection, public ::testing::WithParamInterface<OpenCloseCase> {};

TEST_P(OpenCloseBaud, LogsOneLinePerOutcome) {
  ServoBus bus;
  StrictMock<MockPortHandler> *port = namedBus(bus);
  GetParam().expectSdk(*port);
  std::string results;
  {
    CapturedStdout out;
    results = GetParam().calls(bus);
    EXPECT_EQ(out.lines(), GetParam().lines);
  }
  EXPECT_EQ(results, GetParam().results);
  // The destructor closes a port still open; the expectations above say whether one is.
  ::testing::Mock::VerifyAndClearExpectations(port);
  EXPECT_CALL(*port, closePort()).Times(::testing::AnyNumber());
  EXPECT_CALL(*port, Die());
}

// The results of the calls in the list, in call order (a braced list is evaluated left to right).
std::string bits(std::initializer_list<bool> results) {
  std::string text;
  for (const bool r : results) text += r ? "1" : "0";
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenCloseBaud,
    ::testing::Values(OpenCloseCase{"open_succeeds",
                                    [](MockPortHandler &p) { EXPECT_CALL(p, openPort()).WillOnce(Return(true)); },
                                    [](ServoBus &b) { return bits({b.openPort()}); },
                                    "1",
                                    {kOpenOk}},
                      OpenCloseCase{"open_again_does_not_reach_the_sdk",
                                    [](MockPortHandler &p) { EXPECT_CALL(p, openPort()).WillOnce(Return(true)); },
                                    [](ServoBus &b) {
                                      return bits({b.openPort(), b.openPort()});
                                    },
                                    "11",
                                    {kOpenOk, kOpenAgain}},
                      OpenCloseCase{"open_refused_then_repeated",
                                    [](MockPortHandler &p) {
                                      EXPECT_CALL(p, openPort()).WillOnce(Return(false)).WillOnce(Return(true));
                                    },
                                    [](ServoBus &b) {
                                      return bits({b.openPort(), b.openPort()});
                                    },
                                    "01",
                                    {kOpenFailed, kOpenOk}},
                      OpenCloseCase{"close_when_never_opened_does_not_reach_the_sdk",
                                    [](MockPortHandler &) {},
                                    [](ServoBus &b) {
                                      b.closePort();
                                      return std::string("-");
                                    },
                                    "-",
                                    {kCloseAgain}},
                      OpenCloseCase{"close_after_open_then_again",
                                    [](MockPortHandler &p) {
                                      InSequence order;
                                      EXPECT_CALL(p, openPort()).WillOnce(Return(true));
                                      EXPECT_CALL(p, closePort());
                                    },
                                    [](ServoBus &b) {
                                      std::string opened = bits({b.openPort()});
                                      b.closePort();
                                      b.closePort();
                                      return opened;
                                    },
                                    "1",
                                    {kOpenOk, kCloseOk, kCloseAgain}},
                      OpenCloseCase{"open_after_close_reaches_the_sdk_again",
                                    [](MockPortHandler &p) {
                                      InSequence order;
                                      EXPECT_CALL(p, openPort()).WillOnce(Return(true));
                                      EXPECT_CALL(p, closePort());
                                      EXPECT_CALL(p, openPort()).WillOnce(Return(false));
                                    },
                                    [](ServoBus &b) {
                                      const bool first = b.openPort();
                                      b.closePort();
                                      return bits({first, b.openPort()});
                                    },
                                    "10",
                                    {kOpenOk, kCloseOk, kOpenFailed}},
                      OpenCloseCase{
                          "baud_rate_on_a_closed_port_still_reaches_the_sdk",
                          [](MockPortHandler &p) { EXPECT_CALL(p, setBaudRate(1000000)).WillOnce(Return(true)); },
                          [](ServoBus &b) { return bits({b.setBaudRate(1000000)}); },
                          "1",
                          {kBaudOk}},
                      OpenCloseCase{"baud_rate_refused_then_accepted",
                                    [](MockPortHandler &p) {
                                      InSequence order;
                                      EXPECT_CALL(p, setBaudRate(12345)).WillOnce(Return(false));
                                      EXPECT_CALL(p, setBaudRate(57600)).WillOnce(Return(true));
                                    },
                                    [](ServoBus &b) {
                                      return bits({b.setBaudRate(12345), b.setBaudRate(57600)});
                                    },
                                    "01",
                                    {kBaudFailed, kBaudOk}}),
    camarm::test::caseName);

// A second setDeviceName on an open port closes it through the old handler, deletes that handler, and
// only then asks for the new one; the new device is then really opened.
TEST_F(Connection, RenamingAnOpenPortClosesTheOldHandlerFirst) {
  ServoBus bus;
  StrictMock<MockPortHandler> *first = offerPort();
  bus.setDeviceName("/dev/ttyUSB0");
  EXPECT_CALL(*first, openPort()).WillOnce(Return(true));
  {
    CapturedStdout quiet;
    ASSERT_TRUE(bus.openPort());
  }
  StrictMock<MockPortHandler> *second = offerPort();
  std::vector<std::string> &events = SdkFactory::instance().events;
  {
    InSequence order;
    EXPECT_CALL(*first, closePort()).WillOnce(Invoke([&] { events.emplace_back("close first"); }));
    EXPECT_CALL(*first, Die()).WillOnce(Invoke([&] { events.emplace_back("delete first"); }));
  }
  events.clear();
  CapturedStdout out;
  bus.setDeviceName("/dev/ttyUSB1");
  EXPECT_THAT(events, ElementsAre("close first", "delete first", "getPortHandler"));
  EXPECT_TRUE(out.lines().empty());  // setDeviceName logs nothing

  EXPECT_CALL(*second, openPort()).WillOnce(Return(true));
  EXPECT_TRUE(bus.openPort());
  EXPECT_THAT(out.lines(), ElementsAre(kOpenOk));
  EXPECT_THAT(SdkFactory::instance().portNames, ElementsAre("/dev/ttyUSB0", "/dev/ttyUSB1"));
  EXPECT_CALL(*second, closePort());
  EXPECT_CALL(*second, Die());
}

TEST_F(Connection, RenamingAClosedPortDeletesTheOldHandlerWithoutClosing) {
  ServoBus bus;
  StrictMock<MockPortHandler> *first = offerPort();
  bus.setDeviceName("/dev/ttyUSB0");
  StrictMock<MockPortHandler> *second = offerPort();
  EXPECT_CALL(*first, Die());  // a strict mock: a closePort call would fail the test
  bus.setDeviceName("/dev/ttyUSB1");
  ::testing::Mock::VerifyAndClearExpectations(first);
  EXPECT_CALL(*second, Die());
}

// Renaming to a device whose handler the SDK cannot make leaves no handler and no open port behind.
TEST_F(Connection, RenamingToAMissingHandlerLeavesTheBusClosed) {
  ServoBus bus;
  StrictMock<MockPortHandler> *first = offerPort();
  bus.setDeviceName("/dev/ttyUSB0");
  EXPECT_CALL(*first, openPort()).WillOnce(Return(true));
  EXPECT_CALL(*first, closePort());
  EXPECT_CALL(*first, Die());
  CapturedStdout out;
  ASSERT_TRUE(bus.openPort());
  bus.setDeviceName("/dev/missing");
  EXPECT_FALSE(bus.openPort());
  EXPECT_THAT(out.lines(), ElementsAre(kOpenOk, kOpenNull));
}

TEST_F(Connection, DestructorClosesAnOpenPortAndDeletesTheHandler) {
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "port open" : "port closed");
    auto bus = std::make_unique<ServoBus>();
    StrictMock<MockPortHandler> *port = offerPort();
    bus->setDeviceName("/dev/ttyUSB0");
    if (open) {
      EXPECT_CALL(*port, openPort()).WillOnce(Return(true));
      CapturedStdout quiet;
      ASSERT_TRUE(bus->openPort());
    }
    bool deleted = false;
    {
      InSequence order;
      if (open) EXPECT_CALL(*port, closePort());
      EXPECT_CALL(*port, Die()).WillOnce([&deleted] { deleted = true; });
    }
    CapturedStdout out;
    bus.reset();
    EXPECT_TRUE(deleted);
    EXPECT_TRUE(out.lines().empty());
  }
}

// Packet handlers are shared by the SDK: the bus replaces its pointer and never deletes one, neither
// on a new protocol version nor in its destructor.
TEST_F(Connection, PacketHandlersAreNeverDeleted) {
  StrictMock<MockPacketHandler> v1;
  StrictMock<MockPacketHandler> v2;
  EXPECT_CALL(v1, Die()).Times(0);
  EXPECT_CALL(v2, Die()).Times(0);
  SdkFactory::instance().packetHandlers = {{1.0f, &v1}, {2.0f, &v2}};
  {
    ServoBus bus;
    bus.setProtocolVersion(1.0f);
    bus.setProtocolVersion(2.0f);
    bus.setProtocolVersion(2.0f);
  }
  EXPECT_THAT(SdkFactory::instance().versions, ElementsAre(1.0f, 2.0f, 2.0f));
  ::testing::Mock::VerifyAndClearExpectations(&v1);
  ::testing::Mock::VerifyAndClearExpectations(&v2);
  EXPECT_CALL(v1, Die());  // the test's own objects go out of scope now
  EXPECT_CALL(v2, Die());
}

TEST_F(Connection, ConstructionTouchesNoSdk) {
  const ServoBus bus;
  EXPECT_TRUE(SdkFactory::instance().events.empty());
}

}  // namespace
