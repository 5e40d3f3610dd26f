// SPDX-License-Identifier: Apache-2.0
// libFuzzer target for the status-packet receiver: the wire receiver on its own, and a whole read or
// write transaction of the packet handler on a port that delivers the fuzz input in odd-sized pieces.
// Aborts when a result breaks the layer's promises (data or error written on failure, a packet larger
// than the buffer, a full receive buffer).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "camarm/builtin_sdk/builtin_sdk.hpp"
#include "camarm/wire/packet_codec.hpp"
#include "scripted_port.hpp"

namespace {

using namespace camarm::builtin_sdk;  // the layer's result codes

void require(bool condition) {
  if (!condition) std::abort();
}

void fuzzReceiver(camarm::wire::Protocol protocol, const uint8_t *data, size_t size, size_t chunk) {
  camarm::wire::PacketReceiver receiver(protocol);
  camarm::wire::Packet packet;
  for (size_t at = 0; at < size;) {
    const size_t n = size - at < chunk ? size - at : chunk;
    const size_t taken = receiver.append(data + at, n);
    require(taken > 0 || receiver.room() == 0);
    at += taken;
    while (receiver.next(packet)) {
      require(packet.bodyLength + camarm::wire::packetOverhead(protocol) <= camarm::wire::kMaxPacketLength);
      // What was received re-encodes to something that decodes to the same body.
      uint8_t wire[camarm::wire::kMaxPacketLength];
      const size_t length =
          camarm::wire::encodePacket(protocol, packet.id, packet.body.data(), packet.bodyLength, wire, sizeof wire);
      if (length == 0) continue;  // stuffing made it longer than the limit
      camarm::wire::PacketReceiver again(protocol);
      camarm::wire::Packet copy;
      again.append(wire, length);
      require(again.next(copy) && copy.id == packet.id && copy.bodyLength == packet.bodyLength &&
              std::memcmp(copy.body.data(), packet.body.data(), packet.bodyLength) == 0);
    }
    require(receiver.room() >= camarm::wire::kMaxPacketLength);
  }
}

void fuzzTransaction(float version, uint8_t operation, uint8_t id, const uint8_t *data, size_t size, size_t chunk) {
  // The input as the bytes arriving from the bus; the deadline passes when it is used up.
  ScriptedPort port(data, size, chunk);
  camarm::builtin_sdk::PacketHandler *handler = camarm::builtin_sdk::PacketHandler::getPacketHandler(version);
  const uint8_t kError = 0xA7;
  uint8_t error = kError;
  int result = 0;
  switch (operation % 4) {
    case 0: {
      uint16_t value = 0xBEEF;
      result = handler->read2ByteTxRx(&port, id, 37, &value, &error);
      if (result != kCommSuccess) require(value == 0xBEEF);
      break;
    }
    case 1: {
      uint8_t value = 0x5A;
      result = handler->read1ByteTxRx(&port, id, 24, &value, &error);
      if (result != kCommSuccess) require(value == 0x5A);
      break;
    }
    case 2: {
      uint8_t block[64];
      std::memset(block, 0x33, sizeof block);
      result = handler->readTxRx(&port, id, 10, static_cast<uint16_t>(operation % 60), block, &error);
      if (result != kCommSuccess) {
        for (uint8_t byte : block) require(byte == 0x33);
      }
      break;
    }
    default:
      result = handler->write2ByteTxRx(&port, id, 30, 511, &error);
      break;
  }
  if (result != kCommSuccess) require(error == kError);
  require(!port.is_using_);
}

}  // namespace

// Input: [flags][chunk][id][operation] then the bytes on the bus.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  const bool v2 = (data[0] & 1) != 0;
  const size_t chunk = static_cast<size_t>(data[1] % 32) + 1;
  const uint8_t id = static_cast<uint8_t>(data[2] % 8);
  fuzzReceiver(v2 ? camarm::wire::Protocol::V2 : camarm::wire::Protocol::V1, data + 4, size - 4, chunk);
  fuzzTransaction(v2 ? 2.0f : 1.0f, data[3], id, data + 4, size - 4, chunk);
  return 0;
}
