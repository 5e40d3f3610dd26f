// SPDX-License-Identifier: Apache-2.0
// The wire codec: checksums, the reference packets of both protocols, byte stuffing, and the receiver
// against stray, corrupt, truncated and oversized input.
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "camarm/test_support/named_case.hpp"
#include "camarm/wire/packet_codec.hpp"

namespace {

using camarm::wire::Packet;
using camarm::wire::PacketReceiver;
using camarm::wire::Protocol;
using Bytes = std::vector<uint8_t>;

// The array is longer than the body and may hold bytes of an earlier packet, so only the first
// bodyLength bytes are compared.
Bytes bodyOf(const Packet &packet) {
  return Bytes(packet.body.begin(), packet.body.begin() + packet.bodyLength);
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Feeds `stream` in chunks of `chunk` bytes and collects every packet handed out.
std::vector<Packet> receiveAll(Protocol protocol, const Bytes &stream, size_t chunk, PacketReceiver *out = nullptr) {
  PacketReceiver local(protocol);
  // A caller that passes its own receiver can examine its corruption and partial state once the
  // stream has ended.
  PacketReceiver &receiver = out ? *out : local;
  std::vector<Packet> packets;
  Packet packet;
  for (size_t at = 0; at < stream.size();) {
    const size_t n = std::min(chunk, stream.size() - at);
    // The position moves by what was accepted, not by what was offered. Draining all packets after
    // each append makes room, so the loop gets on; `chunk` must not be 0.
    at += receiver.append(stream.data() + at, n);
    while (receiver.next(packet)) packets.push_back(packet);
  }
  return packets;
}

TEST(Checksum, Crc16CheckValue) {
  // The nine ASCII digits are the customary check input for CRC variants, so a wrong polynomial,
  // start value or bit order shows up here.
  const std::string text = "123456789";
  EXPECT_EQ(camarm::wire::crc16(reinterpret_cast<const uint8_t *>(text.data()), text.size()), 0xFEE8);
}

TEST(Checksum, ProtocolOneIsInvertedSum) {
  // These are the bytes of the "v1_write1" instruction from ID to last parameter; their sum is
  // 0x21, and the inverted low byte is 0xDE.
  const Bytes bytes = {0x01, 0x04, 0x03, 0x18, 0x01};
  EXPECT_EQ(camarm::wire::checksum8(bytes.data(), bytes.size()), 0xDE);
}

// The reference exchanges: instruction bytes, and the reply with its error and parameters.
struct Exchange : camarm::test::NamedCase {
  Protocol protocol;
  uint8_t id;
  // The body starts at the instruction byte; ID, LENGTH and checksum appear only in the wire form.
  Bytes instructionBody;
  Bytes instructionWire;
  Bytes replyWire;
  Bytes replyParams;
};

// The bytes are written out by hand so that an error shared by encoder and decoder cannot cancel
// itself out. In the "v2_read2" reply, LENGTH 6 covers 55, the error 00, F7 01 and two CRC bytes.
// In "v1_read2", 03+04+00+F7+01 is 0xFF, so the checksum is 00.
const Exchange kExchanges[] = {
    {"v2_write1",
     Protocol::V2,
     1,
     {0x03, 0x18, 0x00, 0x01},
     {0xff, 0xff, 0xfd, 0x00, 0x01, 0x06, 0x00, 0x03, 0x18, 0x00, 0x01, 0x38, 0xe2},
     {0xff, 0xff, 0xfd, 0x00, 0x01, 0x04, 0x00, 0x55, 0x00, 0xa1, 0x0c},
     {}},
    {"v2_write2",
     Protocol::V2,
     2,
     {0x03, 0x1e, 0x00, 0xff, 0x01},
     {0xff, 0xff, 0xfd, 0x00, 0x02, 0x07, 0x00, 0x03, 0x1e, 0x00, 0xff, 0x01, 0x5c, 0x77},
     {0xff, 0xff, 0xfd, 0x00, 0x02, 0x04, 0x00, 0x55, 0x00, 0x29, 0x0c},
     {}},
    {"v2_read2",
     Protocol::V2,
     3,
     {0x02, 0x25, 0x00, 0x02, 0x00},
     {0xff, 0xff, 0xfd, 0x00, 0x03, 0x07, 0x00, 0x02, 0x25, 0x00, 0x02, 0x00, 0x21, 0xb5},
     {0xff, 0xff, 0xfd, 0x00, 0x03, 0x06, 0x00, 0x55, 0x00, 0xf7, 0x01, 0xec, 0xeb},
     {0xf7, 0x01}},
    {"v1_write1",
     Protocol::V1,
     1,
     {0x03, 0x18, 0x01},
     {0xff, 0xff, 0x01, 0x04, 0x03, 0x18, 0x01, 0xde},
     {0xff, 0xff, 0x01, 0x02, 0x00, 0xfc},
     {}},
    {"v1_write2",
     Protocol::V1,
     2,
     {0x03, 0x1e, 0xff, 0x01},
     {0xff, 0xff, 0x02, 0x05, 0x03, 0x1e, 0xff, 0x01, 0xd7},
     {0xff, 0xff, 0x02, 0x02, 0x00, 0xfb},
     {}},
    {"v1_read2",
     Protocol::V1,
     3,
     {0x02, 0x25, 0x02},
     {0xff, 0xff, 0x03, 0x04, 0x02, 0x25, 0x02, 0xcf},
     {0xff, 0xff, 0x03, 0x04, 0x00, 0xf7, 0x01, 0x00},
     {0xf7, 0x01}},
};

class ReferenceExchange : public testing::TestWithParam<Exchange> {};

TEST_P(ReferenceExchange, InstructionEncodesToReferenceBytes) {
  const Exchange &e = GetParam();
  EXPECT_EQ(camarm::wire::encodePacket(e.protocol, e.id, e.instructionBody), e.instructionWire);
}

TEST_P(ReferenceExchange, InstructionDecodesBackToItsBody) {
  const Exchange &e = GetParam();
  // The packet arrives in one piece here, whereas the reply test below delivers single bytes.
  const auto packets = receiveAll(e.protocol, e.instructionWire, e.instructionWire.size());
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].id, e.id);
  EXPECT_EQ(bodyOf(packets[0]), e.instructionBody);
}

TEST_P(ReferenceExchange, ReplyParsesAndReencodes) {
  const Exchange &e = GetParam();
  // Single bytes force the receiver to hold on to a half-received header, LENGTH and body between
  // calls.
  const auto packets = receiveAll(e.protocol, e.replyWire, 1);
  ASSERT_EQ(packets.size(), 1u);
  const Packet &reply = packets[0];
  ASSERT_TRUE(camarm::wire::isStatusPacket(e.protocol, reply));
  // The index is 1 in protocol 2.0, after the 0x55 byte, and 0 in 1.0; the parameters start one
  // byte later in both.
  const size_t errorAt = camarm::wire::statusErrorIndex(e.protocol);
  EXPECT_EQ(reply.id, e.id);
  EXPECT_EQ(reply.body[errorAt], 0);
  EXPECT_EQ(Bytes(reply.body.begin() + errorAt + 1, reply.body.begin() + reply.bodyLength), e.replyParams);
  // Encoding the same fields again must reproduce the wire bytes, which ties encodeStatus to the
  // layout that was just parsed.
  EXPECT_EQ(camarm::wire::encodeStatus(e.protocol, e.id, 0, e.replyParams), e.replyWire);
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, ReferenceExchange, testing::ValuesIn(kExchanges), camarm::test::caseName);

struct StuffingCase : camarm::test::NamedCase {
  Bytes body;
  // FD bytes the sender must add; each one lengthens the packet and its LENGTH field by one.
  size_t insertedBytes;
};

class ByteStuffing : public testing::TestWithParam<StuffingCase> {};

TEST_P(ByteStuffing, SenderInsertsFdAndReceiverRemovesIt) {
  const StuffingCase &c = GetParam();
  const Bytes wire = camarm::wire::encodePacket(Protocol::V2, 7, c.body);
  ASSERT_EQ(wire.size(), camarm::wire::kOverheadV2 + c.body.size() + c.insertedBytes);
  EXPECT_EQ(wire[5] | (wire[6] << 8), static_cast<int>(c.body.size() + c.insertedBytes + 2));  // LENGTH counts them
  // Chunks of three bytes cut through the packet, in "header_in_params" right between the FD of
  // the pattern and the inserted FD.
  const auto packets = receiveAll(Protocol::V2, wire, 3);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(bodyOf(packets[0]), c.body);
}

// "plain" has FF FF without FD and must stay unchanged. "fd_after_pattern" carries a genuine FD
// behind the pattern: three FD go out, and exactly one must be removed. "at_end" needs the
// insertion even though no body byte follows.
INSTANTIATE_TEST_SUITE_P(Patterns, ByteStuffing,
                         testing::Values(StuffingCase{"plain", {0x55, 0x00, 0xFF, 0xFF, 0x00}, 0},
                                         StuffingCase{"header_in_params", {0x55, 0x00, 0xFF, 0xFF, 0xFD, 0x00}, 1},
                                         StuffingCase{"fd_after_pattern", {0x55, 0xFF, 0xFF, 0xFD, 0xFD}, 1},
                                         StuffingCase{"twice", {0x55, 0xFF, 0xFF, 0xFD, 0xFF, 0xFF, 0xFD}, 2},
                                         StuffingCase{"at_end", {0x55, 0x00, 0xFF, 0xFF, 0xFD}, 1}),
                         camarm::test::caseName);

TEST(Encoding, RefusesPacketsBeyondTheLimit) {
  // The body alone fills the 256 bytes, so header and checksum no longer fit in either protocol.
  const Bytes tooLong(camarm::wire::kMaxPacketLength, 0x11);
  EXPECT_TRUE(camarm::wire::encodePacket(Protocol::V2, 1, tooLong).empty());
  EXPECT_TRUE(camarm::wire::encodePacket(Protocol::V1, 1, tooLong).empty());
  uint8_t small[8];
  const Bytes body = {0x02, 0x25, 0x02};
  // Three body bytes and five of overhead fill the eight bytes exactly; one byte less must be
  // refused, not cut short.
  EXPECT_EQ(camarm::wire::encodePacket(Protocol::V1, 1, body.data(), body.size(), small, sizeof small), 8u);
  EXPECT_EQ(camarm::wire::encodePacket(Protocol::V1, 1, body.data(), body.size(), small, 7), 0u);
}

// Streams for the receiver. `expectedIds`: the packets it must hand out, in order.
struct StreamCase : camarm::test::NamedCase {
  Protocol protocol;
  Bytes stream;
  std::vector<uint8_t> expectedIds;
  // Whether a bad checksum must have been seen by the end of the stream, even if a good packet
  // came after it.
  bool corrupt;
  // Whether bytes must still be waiting in the buffer once the whole stream has been fed.
  bool partial;
};

Bytes statusV2(uint8_t id) {
  return camarm::wire::encodeStatus(Protocol::V2, id, 0, {0xf7, 0x01});
}
Bytes statusV1(uint8_t id) {
  return camarm::wire::encodeStatus(Protocol::V1, id, 0, {0xf7, 0x01});
}
Bytes withBadChecksum(Bytes packet) {
  // Flipping one bit of the last byte damages only the checksum, so header and LENGTH still mark
  // out a complete packet.
  packet.back() ^= 0x01;
  return packet;
}
Bytes truncated(Bytes packet) {
  // Without its last checksum byte the packet stays open: it is neither handed out nor counted as
  // corrupt.
  packet.pop_back();
  return packet;
}
// A header whose LENGTH claims more than any buffer holds, followed by filler.
Bytes oversizedV2() {
  // LENGTH is 0x03E8 = 1000, far above the limit of 256, so the header is skipped at once. The
  // filler 0x11 cannot start a header.
  return concat({{0xff, 0xff, 0xfd, 0x00, 0x05, 0xe8, 0x03, 0x55, 0x00}, Bytes(40, 0x11)});
}
Bytes oversizedV1() {
  // LENGTH 0xFF makes 4 + 255 = 259 bytes, just over the limit of 256.
  return concat({{0xff, 0xff, 0x05, 0xff, 0x00}, Bytes(40, 0x11)});
}

// The "long_claim" rows stay within the limit (0xF0 = 240, so 247 or 244 bytes in all): the header
// counts as incomplete, yet the packet behind it must come out. "v2_stray_before" has a look-alike
// that fails on its fourth byte. "v2_length_below_minimum" claims 1 where 3 is the least. In
// "v1_stray_ff_before" five FF stand in a row, and only the last two belong to the header.
const StreamCase kStreams[] = {
    {"v2_clean", Protocol::V2, statusV2(3), {3}, false, false},
    {"v2_stray_before",
     Protocol::V2,
     concat({{0x00, 0xff, 0x13, 0xff, 0xff, 0xfd, 0x01}, statusV2(3)}),
     {3},
     false,
     false},
    {"v2_bad_crc", Protocol::V2, withBadChecksum(statusV2(3)), {}, true, false},
    {"v2_bad_crc_then_good", Protocol::V2, concat({withBadChecksum(statusV2(2)), statusV2(3)}), {3}, true, false},
    {"v2_truncated", Protocol::V2, truncated(statusV2(3)), {}, false, true},
    {"v2_oversized_then_good", Protocol::V2, concat({oversizedV2(), statusV2(3)}), {3}, false, false},
    {"v2_long_claim_hides_nothing",
     Protocol::V2,
     concat({{0xff, 0xff, 0xfd, 0x00, 0x07, 0xf0, 0x00}, statusV2(3)}),
     {3},
     false,
     false},
    {"v2_two_packets", Protocol::V2, concat({statusV2(2), statusV2(3)}), {2, 3}, false, false},
    {"v2_length_below_minimum",
     Protocol::V2,
     concat({{0xff, 0xff, 0xfd, 0x00, 0x01, 0x01, 0x00}, statusV2(3)}),
     {3},
     false,
     false},
    {"v1_clean", Protocol::V1, statusV1(3), {3}, false, false},
    {"v1_stray_ff_before",
     Protocol::V1,
     concat({{0x00, 0xff, 0x55, 0xff, 0xff, 0xff}, statusV1(3)}),
     {3},
     false,
     false},
    {"v1_bad_checksum", Protocol::V1, withBadChecksum(statusV1(3)), {}, true, false},
    {"v1_truncated", Protocol::V1, truncated(statusV1(3)), {}, false, true},
    {"v1_oversized_then_good", Protocol::V1, concat({oversizedV1(), statusV1(3)}), {3}, false, false},
    {"v1_long_claim_hides_nothing", Protocol::V1, concat({{0xff, 0xff, 0x07, 0xf0}, statusV1(3)}), {3}, false, false},
    {"v1_two_packets", Protocol::V1, concat({statusV1(2), statusV1(3)}), {2, 3}, false, false},
};

class ReceiverStream : public testing::TestWithParam<std::tuple<StreamCase, size_t>> {};

TEST_P(ReceiverStream, HandsOutExactlyTheValidPackets) {
  const StreamCase &c = std::get<0>(GetParam());
  PacketReceiver receiver(c.protocol);
  // Passing the receiver in keeps its state for the checks on corruption and leftovers below.
  const auto packets = receiveAll(c.protocol, c.stream, std::get<1>(GetParam()), &receiver);
  std::vector<uint8_t> ids;
  ids.reserve(packets.size());
  for (const Packet &p : packets) ids.push_back(p.id);
  EXPECT_EQ(ids, c.expectedIds);
  // Every packet in these streams carries error 0 and parameters F7 01; only protocol 2.0 puts
  // 0x55 in front.
  const Bytes statusBody = c.protocol == Protocol::V2 ? Bytes{0x55, 0x00, 0xf7, 0x01} : Bytes{0x00, 0xf7, 0x01};
  for (const Packet &p : packets) EXPECT_EQ(bodyOf(p), statusBody);
  EXPECT_EQ(receiver.sawCorrupt(), c.corrupt);
  EXPECT_EQ(receiver.hasPartialPacket(), c.partial);
}

// Each of the 16 streams runs with three chunk sizes, 48 tests in all. The result must not depend
// on where the stream is cut: byte by byte, in pieces that straddle packet borders, or all at
// once, as no stream reaches 512 bytes.
INSTANTIATE_TEST_SUITE_P(Streams, ReceiverStream,
                         testing::Combine(testing::ValuesIn(kStreams),
                                          testing::Values(size_t{1}, size_t{7}, size_t{512})),
                         [](const testing::TestParamInfo<std::tuple<StreamCase, size_t>> &test) {
                           // The chunk size is part of the name because GoogleTest needs a unique
                           // name for each parameter combination.
                           return std::string(std::get<0>(test.param).name) + "_chunk" +
                                  std::to_string(std::get<1>(test.param));
                         });

// A stream of header look-alikes with maximal LENGTH never fills the buffer: there is always room for a
// whole packet, so a reader can never stall on a full buffer.
TEST(ReceiverBuffer, LongClaimsNeverFillTheBuffer) {
  for (Protocol protocol : {Protocol::V1, Protocol::V2}) {
    PacketReceiver receiver(protocol);
    // The claims come to 7 + 245 = 252 and 4 + 251 = 255 bytes, within the limit, so the receiver
    // has to wait for them rather than reject them.
    const Bytes claim =
        protocol == Protocol::V2 ? Bytes{0xff, 0xff, 0xfd, 0x00, 0x01, 0xf5, 0x00} : Bytes{0xff, 0xff, 0x01, 0xfb};
    Packet packet;
    // 200 rounds bring 1400 or 800 bytes, more than the 512-byte buffer, so old claims have to be
    // given up along the way.
    for (int i = 0; i < 200; ++i) {
      ASSERT_EQ(receiver.append(claim.data(), claim.size()), claim.size());
      EXPECT_FALSE(receiver.next(packet));
      // Checked after next() returned false, the moment from which the room is guaranteed.
      ASSERT_GE(receiver.room(), camarm::wire::kMaxPacketLength);
    }
  }
}

}  // namespace
