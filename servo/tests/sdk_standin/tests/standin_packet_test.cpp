// SPDX-License-Identifier: Apache-2.0
// The stand-in's packet handlers on a scripted line: the wire form of requests, and what the handlers
// make of the faults a line has, where the maker's SDK fails as well (a test that fails on the maker's
// SDK must fail on the stand-in).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "camarm/wire/packet_codec.hpp"
#include "dynamixel_sdk/dynamixel_sdk.h"
#include "line_port.hpp"

namespace {

using camarm::sdk_standin_test::Bytes;
using camarm::sdk_standin_test::LinePort;
using camarm::wire::Protocol;

dynamixel::PacketHandler *handler(Protocol protocol) {
  return dynamixel::PacketHandler::getPacketHandler(protocol == Protocol::V2 ? 2.0f : 1.0f);
}

Bytes status(Protocol protocol, uint8_t id, uint8_t error, const Bytes &params) {
  return camarm::wire::encodeStatus(protocol, id, error, params);
}

Bytes damaged(Bytes packet) {
  packet.back() = static_cast<uint8_t>(packet.back() ^ 0x5A);
  return packet;
}

Bytes longStatus(Protocol protocol, uint8_t id) {
  return status(protocol, id, 0, Bytes(40, 0x11));
}

Bytes pingStatus(Protocol protocol, uint8_t id) {
  return protocol == Protocol::V2 ? status(protocol, id, 0, {0x5E, 0x01, 0x07}) : status(protocol, id, 0, {});
}

Bytes concat(const std::vector<Bytes> &parts) {
  Bytes out;
  for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes hex(const std::string &text) {
  Bytes out;
  for (size_t at = 0; at + 1 < text.size(); at += 3)
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(at, 2), nullptr, 16)));
  return out;
}

enum class Call { Ping, Write1, Write2, Read2 };

struct Outcome {
  int result;
  uint8_t error;
  uint16_t value;
};

// The call on ID `id`: a ping, a write of `value` (1 or 2 bytes) at `address`, or a 2-byte read there.
Outcome run(Protocol protocol, LinePort &port, Call call, uint8_t id = 1, uint16_t address = 37, uint16_t value = 0) {
  dynamixel::PacketHandler *ph = handler(protocol);
  Outcome out{0, 0xEE, 0xEEEE};
  switch (call) {
    case Call::Ping:
      out.result = ph->ping(&port, id, &out.error);
      break;
    case Call::Write1:
      out.result = ph->write1ByteTxRx(&port, id, address, static_cast<uint8_t>(value), &out.error);
      break;
    case Call::Write2:
      out.result = ph->write2ByteTxRx(&port, id, address, value, &out.error);
      break;
    case Call::Read2:
      out.result = ph->read2ByteTxRx(&port, id, address, &out.value, &out.error);
      break;
  }
  return out;
}

// --- The wire form ---------------------------------------------------------------------------------

struct VectorCase {
  const char *name;
  Protocol protocol;
  Call call;
  uint8_t id;
  uint16_t address, value;
  const char *request, *reply;
  uint16_t readBack;
};

class WireForm : public testing::TestWithParam<VectorCase> {};

TEST_P(WireForm, RequestAndReplyAsTheServosSpeak) {
  const VectorCase &c = GetParam();
  LinePort port;
  port.script({hex(c.reply)});
  const Outcome out = run(c.protocol, port, c.call, c.id, c.address, c.value);
  EXPECT_EQ(port.written(), hex(c.request));
  EXPECT_EQ(out.result, COMM_SUCCESS);
  EXPECT_EQ(out.error, 0);
  if (c.call == Call::Read2) {
    EXPECT_EQ(out.value, c.readBack);
  }
}

const VectorCase kVectors[] = {
    {"Protocol2Write1", Protocol::V2, Call::Write1, 1, 24, 1, "ff ff fd 00 01 06 00 03 18 00 01 38 e2",
     "ff ff fd 00 01 04 00 55 00 a1 0c", 0},
    {"Protocol2Write2", Protocol::V2, Call::Write2, 2, 30, 511, "ff ff fd 00 02 07 00 03 1e 00 ff 01 5c 77",
     "ff ff fd 00 02 04 00 55 00 29 0c", 0},
    {"Protocol2Read2", Protocol::V2, Call::Read2, 3, 37, 0, "ff ff fd 00 03 07 00 02 25 00 02 00 21 b5",
     "ff ff fd 00 03 06 00 55 00 f7 01 ec eb", 503},
    {"Protocol1Write1", Protocol::V1, Call::Write1, 1, 24, 1, "ff ff 01 04 03 18 01 de", "ff ff 01 02 00 fc", 0},
    {"Protocol1Write2", Protocol::V1, Call::Write2, 2, 30, 511, "ff ff 02 05 03 1e ff 01 d7", "ff ff 02 02 00 fb", 0},
    {"Protocol1Read2", Protocol::V1, Call::Read2, 3, 37, 0, "ff ff 03 04 02 25 02 cf", "ff ff 03 04 00 f7 01 00", 503},
};
INSTANTIATE_TEST_SUITE_P(Vectors, WireForm, testing::ValuesIn(kVectors),
                         [](const testing::TestParamInfo<VectorCase> &row) { return std::string(row.param.name); });

// --- Faults of the line ----------------------------------------------------------------------------

struct FaultCase {
  const char *name;
  Protocol protocol;
  Call call;
  bool echo;
  std::vector<Bytes> replies;  // to each write in turn
  int result;
  uint8_t error;   // when the call succeeds
  uint16_t value;  // of a read that succeeds
  bool warnsOfACrash;
};

constexpr Protocol V1 = Protocol::V1;
constexpr Protocol V2 = Protocol::V2;

class LineFault : public testing::TestWithParam<FaultCase> {};

TEST_P(LineFault, EndsTheCallAsTheMakersSdkDoes) {
  const FaultCase &c = GetParam();
  LinePort port;
  port.setEcho(c.echo);
  port.script(c.replies);
  testing::internal::CaptureStderr();
  const Outcome out = run(c.protocol, port, c.call);
  const std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.result, c.result);
  if (c.result == COMM_SUCCESS) {
    EXPECT_EQ(out.error, c.error);
    if (c.call == Call::Read2) {
      EXPECT_EQ(out.value, c.value);
    }
  } else {
    // Left as they were on a failure.
    EXPECT_EQ(out.error, 0xEE);
    EXPECT_EQ(out.value, 0xEEEE);
  }
  if (c.warnsOfACrash) {
    EXPECT_NE(warning.find("the maker's SDK would crash here"), std::string::npos) << warning;
    EXPECT_EQ(warning.find('\n'), warning.size() - 1) << warning;
  } else {
    EXPECT_EQ(warning, "");
  }
  EXPECT_FALSE(port.is_using_);
}

const Bytes kPosition = {0xF7, 0x01};  // 503

const FaultCase kFaults[] = {
    {"Protocol2NoReply", V2, Call::Read2, false, {}, COMM_RX_TIMEOUT, 0, 0, false},
    {"Protocol1NoReply", V1, Call::Ping, false, {}, COMM_RX_TIMEOUT, 0, 0, false},
    {"Protocol2OtherIdSkipped",
     V2,
     Call::Read2,
     false,
     {concat({status(V2, 2, 0, {1, 2}), status(V2, 1, 0, kPosition)})},
     COMM_SUCCESS,
     0,
     503,
     false},
    {"Protocol1OtherIdSkipped",
     V1,
     Call::Read2,
     false,
     {concat({status(V1, 2, 0, {1, 2}), status(V1, 1, 0, kPosition)})},
     COMM_SUCCESS,
     0,
     503,
     false},
    {"Protocol2ErrorByteStillSucceeds",
     V2,
     Call::Read2,
     false,
     {status(V2, 1, 0x87, kPosition)},
     COMM_SUCCESS,
     0x87,
     503,
     false},
    // The good copy behind a damaged status is never looked at.
    {"Protocol2DamagedEndsTheCall",
     V2,
     Call::Read2,
     false,
     {concat({damaged(status(V2, 1, 0, kPosition)), status(V2, 1, 0, kPosition)})},
     COMM_RX_CORRUPT,
     0,
     0,
     false},
    {"Protocol1DamagedEndsTheCall",
     V1,
     Call::Ping,
     false,
     {concat({damaged(pingStatus(V1, 1)), pingStatus(V1, 1)})},
     COMM_RX_CORRUPT,
     0,
     0,
     false},
    // Ping and writes receive into a buffer the size of their reply: a long status overruns it.
    {"Protocol2LongStatusOverrunsAPing",
     V2,
     Call::Ping,
     false,
     {concat({longStatus(V2, 2), pingStatus(V2, 1)})},
     COMM_RX_CORRUPT,
     0,
     0,
     true},
    {"Protocol2LongStatusOverrunsAWrite",
     V2,
     Call::Write2,
     false,
     {concat({longStatus(V2, 2), status(V2, 1, 0, {})})},
     COMM_RX_CORRUPT,
     0,
     0,
     true},
    {"Protocol1LongStatusOverrunsAPing",
     V1,
     Call::Ping,
     false,
     {concat({longStatus(V1, 2), pingStatus(V1, 1)})},
     COMM_RX_CORRUPT,
     0,
     0,
     true},
    {"Protocol1LongStatusOverrunsAWrite",
     V1,
     Call::Write1,
     false,
     {concat({longStatus(V1, 2), status(V1, 1, 0, {})})},
     COMM_RX_CORRUPT,
     0,
     0,
     true},
    // A read's buffer takes it: skipped as another ID's.
    {"Protocol2LongStatusSkippedByARead",
     V2,
     Call::Read2,
     false,
     {concat({longStatus(V2, 2), status(V2, 1, 0, kPosition)})},
     COMM_SUCCESS,
     0,
     503,
     false},
    // Protocol 1.0 takes the echo of the instruction for the status: a ping of nobody succeeds with the
    // instruction as its error byte, a read returns the request's address and length.
    {"Protocol1EchoAnswersAPingOfNobody", V1, Call::Ping, true, {}, COMM_SUCCESS, INST_PING, 0, false},
    {"Protocol1EchoIsTheReadsAnswer",
     V1,
     Call::Read2,
     true,
     {status(V1, 1, 0, kPosition)},
     COMM_SUCCESS,
     INST_READ,
     0x0225,
     false},
    // Protocol 2.0's status byte tells the echo from the status.
    {"Protocol2EchoSkipped", V2, Call::Read2, true, {status(V2, 1, 0, kPosition)}, COMM_SUCCESS, 0, 503, false},
    {"Protocol2EchoOfAPingOfNobody", V2, Call::Ping, true, {}, COMM_RX_TIMEOUT, 0, 0, false},
};
INSTANTIATE_TEST_SUITE_P(Table, LineFault, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultCase> &row) { return std::string(row.param.name); });

class EitherProtocol : public testing::TestWithParam<Protocol> {};

std::string protocolName(const testing::TestParamInfo<Protocol> &row) {
  return row.param == V2 ? "Protocol2" : "Protocol1";
}

// Nothing is flushed before a request: a reply that came too late answers the next request.
TEST_P(EitherProtocol, ALateReplyAnswersTheNextRequest) {
  const Protocol protocol = GetParam();
  LinePort port;
  port.script({{}, status(protocol, 1, 0, {200, 0})});
  EXPECT_EQ(run(protocol, port, Call::Read2).result, COMM_RX_TIMEOUT);
  port.put(status(protocol, 1, 0, {100, 0}));
  const Outcome second = run(protocol, port, Call::Read2);
  EXPECT_EQ(second.result, COMM_SUCCESS);
  EXPECT_EQ(second.value, 100);
  // The second request's own reply is still on the line.
  EXPECT_EQ(port.bytesLeft(), status(protocol, 1, 0, {200, 0}).size());
}

// Protocol 2.0 looks at its deadline only while no byte comes, so a flooding line holds a ping past it
// (for as long as the stand-in allows, and then the call ends still receiving); protocol 1.0 looks at it
// on every round and times out.
TEST_P(EitherProtocol, AFloodingLineHoldsOnlyAProtocol2Call) {
  const Protocol protocol = GetParam();
  LinePort port;
  port.setFlood(true);
  EXPECT_EQ(run(protocol, port, Call::Ping).result, protocol == V2 ? COMM_RX_WAITING : COMM_RX_TIMEOUT);
  if (protocol == V2) {
    EXPECT_GT(port.bytesRead(), 1000u);
  } else {
    EXPECT_LE(port.bytesRead(), 6u);
  }
}

TEST_P(EitherProtocol, BroadcastReadsAndPingsAreNotAvailable) {
  LinePort port;
  dynamixel::PacketHandler *ph = handler(GetParam());
  uint16_t value = 0;
  EXPECT_EQ(ph->ping(&port, BROADCAST_ID), COMM_NOT_AVAILABLE);
  EXPECT_EQ(ph->read2ByteTxRx(&port, BROADCAST_ID, 37, &value), COMM_NOT_AVAILABLE);
  EXPECT_TRUE(port.written().empty());
}

TEST_P(EitherProtocol, ResultAndErrorTextsAreOneLineEach) {
  dynamixel::PacketHandler *ph = handler(GetParam());
  EXPECT_STREQ(ph->getTxRxResult(COMM_SUCCESS), "[TxRxResult] Communication success.");
  std::vector<std::string> seen;
  for (int code : {COMM_SUCCESS, COMM_PORT_BUSY, COMM_TX_FAIL, COMM_RX_FAIL, COMM_TX_ERROR, COMM_RX_WAITING,
                   COMM_RX_TIMEOUT, COMM_RX_CORRUPT, COMM_NOT_AVAILABLE}) {
    const std::string text = ph->getTxRxResult(code);
    EXPECT_FALSE(text.empty()) << code;
    EXPECT_EQ(text.find('\n'), std::string::npos) << code;
    for (const std::string &other : seen) EXPECT_NE(text, other) << code;
    seen.push_back(text);
  }
  EXPECT_STREQ(ph->getRxPacketError(0), "");
  for (int error : {0x01, 0x02, 0x04, 0x07, 0x40, 0x80}) {
    const std::string text = ph->getRxPacketError(static_cast<uint8_t>(error));
    EXPECT_FALSE(text.empty()) << error;
    EXPECT_EQ(text.find('\n'), std::string::npos) << error;
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, EitherProtocol, testing::Values(V2, V1), protocolName);

TEST(Protocol1Handler, AnswersWhatProtocol1LacksWithNotAvailable) {
  LinePort port;
  dynamixel::PacketHandler *ph = handler(V1);
  std::vector<uint8_t> ids{9};
  uint8_t param[5] = {1, 37, 0, 2, 0};
  EXPECT_EQ(ph->broadcastPing(&port, ids), COMM_NOT_AVAILABLE);
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(ph->reboot(&port, 1), COMM_NOT_AVAILABLE);
  EXPECT_EQ(ph->clearMultiTurn(&port, 1), COMM_NOT_AVAILABLE);
  EXPECT_EQ(ph->clearError(&port, 1), COMM_NOT_AVAILABLE);
  EXPECT_EQ(ph->syncReadTx(&port, 37, 2, param, 1), COMM_NOT_AVAILABLE);
  EXPECT_EQ(ph->bulkWriteTxOnly(&port, param, 5), COMM_NOT_AVAILABLE);
  EXPECT_EQ(ph->fastSyncReadTx(&port, 37, 2, param, 1), COMM_NOT_AVAILABLE);
  EXPECT_EQ(ph->fastBulkReadTx(&port, param, 5), COMM_NOT_AVAILABLE);
  EXPECT_TRUE(port.written().empty());
}

TEST(PacketHandlers, OneSharedInstancePerProtocolAndTwoPointOhForAnythingElse) {
  EXPECT_EQ(handler(V2), dynamixel::PacketHandler::getPacketHandler());
  EXPECT_EQ(dynamixel::PacketHandler::getPacketHandler(3.0f), handler(V2));
  EXPECT_NE(handler(V1), handler(V2));
  EXPECT_EQ(handler(V1)->getProtocolVersion(), 1.0f);
  EXPECT_EQ(handler(V2)->getProtocolVersion(), 2.0f);
}

TEST(PacketHandlers, BroadcastPingListsEveryIdThatAnswered) {
  LinePort port;
  port.script({concat({pingStatus(V2, 3), damaged(pingStatus(V2, 4)), pingStatus(V2, 7)})});
  std::vector<uint8_t> ids;
  EXPECT_EQ(handler(V2)->broadcastPing(&port, ids), COMM_SUCCESS);
  EXPECT_EQ(ids, (std::vector<uint8_t>{3, 7}));
}

// The macros are written so that they can stand anywhere in an expression.
TEST(SdkMacros, ResultCodesAndByteHelpers) {
  // clang-format off
  static_assert(2-COMM_PORT_BUSY == 1002, "parenthesised");
  static_assert(-COMM_NOT_AVAILABLE == 9000, "parenthesised");
  // clang-format on
  EXPECT_EQ(DXL_MAKEWORD(0x34, 0x12), 0x1234);
  EXPECT_EQ(DXL_MAKEDWORD(0x5678, 0x1234), 0x12345678u);
  EXPECT_EQ(DXL_LOWORD(0x12345678u), 0x5678);
  EXPECT_EQ(DXL_HIWORD(0x12345678u), 0x1234);
  EXPECT_EQ(DXL_LOBYTE(0x1234), 0x34);
  EXPECT_EQ(DXL_HIBYTE(0x1234), 0x12);
  EXPECT_EQ(MAX_ID, 252);
  EXPECT_EQ(BROADCAST_ID, 0xFE);
  EXPECT_EQ(INST_SYNC_READ, 0x82);
  EXPECT_EQ(INST_SYNC_WRITE, 0x83);
  EXPECT_EQ(INST_BULK_READ, 0x92);
  EXPECT_EQ(INST_BULK_WRITE, 0x93);
}

}  // namespace
