// SPDX-License-Identifier: Apache-2.0
// Framing of the servos' two wire protocols: checksums, byte stuffing, packet building and a receiver
// that picks valid packets out of an untrusted byte stream. Shared by the serial layer (status packets)
// and the simulated servo chain (instruction packets), so both sides frame bytes the same way.
#ifndef CAMARM_WIRE_PACKET_CODEC_HPP
#define CAMARM_WIRE_PACKET_CODEC_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace camarm::wire {

enum class Protocol { V1, V2 };

// Protocol 1.0 for version 1.0, 2.0 for anything else (as the SDK's packet handlers do).
Protocol protocolFromVersion(float version);

// CRC-16 of protocol 2.0: polynomial 0x8005, initial 0, not reflected, no final XOR.
uint16_t crc16(const uint8_t *data, size_t length);
// Checksum of protocol 1.0: the inverted low byte of the sum.
uint8_t checksum8(const uint8_t *data, size_t length);

// The largest packet either side accepts, header to checksum. A LENGTH field that would make a packet
// longer than this is taken as noise, never as a size to read.
constexpr size_t kMaxPacketLength = 256;

// Bytes on the wire around the body (everything after LENGTH, before the checksum).
constexpr size_t kOverheadV2 = 9;  // FF FF FD 00 ID LEN_L LEN_H ... CRC_L CRC_H
constexpr size_t kOverheadV1 = 5;  // FF FF ID LEN ... CHK
size_t packetOverhead(Protocol protocol);

// Instruction and status bytes.
constexpr uint8_t kPing = 0x01;
constexpr uint8_t kRead = 0x02;
constexpr uint8_t kWrite = 0x03;
// Group instructions, sent to the broadcast ID: one packet addresses several servos.
constexpr uint8_t kSyncRead = 0x82;
constexpr uint8_t kSyncWrite = 0x83;
constexpr uint8_t kBulkRead = 0x92;
constexpr uint8_t kBulkWrite = 0x93;
constexpr uint8_t kStatusV2 = 0x55;

// One decoded packet. `body` holds the bytes between LENGTH and the checksum, unstuffed: the instruction
// and its parameters; for a status packet of 2.0 the 0x55 byte, the error byte and the parameters; for a
// status packet of 1.0 the error byte and the parameters.
struct Packet {
  uint8_t id = 0;
  size_t bodyLength = 0;
  std::array<uint8_t, kMaxPacketLength> body{};
};

// Writes the wire form of a packet with `body` into `out` (header, LENGTH, stuffing for 2.0, checksum).
// Returns the number of bytes, or 0 when it would not fit into `capacity` or kMaxPacketLength.
size_t encodePacket(Protocol protocol, uint8_t id, const uint8_t *body, size_t bodyLength, uint8_t *out,
                    size_t capacity);
std::vector<uint8_t> encodePacket(Protocol protocol, uint8_t id, const std::vector<uint8_t> &body);

// Status packets as a servo sends them: protocol 2.0 adds the 0x55 byte before the error byte.
std::vector<uint8_t> encodeStatus(Protocol protocol, uint8_t id, uint8_t error, const std::vector<uint8_t> &params);

// Where the error byte and the parameters of a status packet start in Packet::body.
size_t statusErrorIndex(Protocol protocol);
bool isStatusPacket(Protocol protocol, const Packet &packet);

// Collects bytes from a stream and hands out the complete packets whose checksum is right, in order.
// Stray bytes are skipped, a header whose LENGTH is out of range is taken as stray, a packet with a bad
// checksum is dropped (and remembered), and a header that is still incomplete does not hide a complete
// packet that starts inside it. The buffer is fixed: after next() returned false there is always room for
// at least kMaxPacketLength more bytes.
class PacketReceiver {
 public:
  explicit PacketReceiver(Protocol protocol) : m_protocol(protocol) {}

  // Copies as many bytes as fit; returns how many.
  size_t append(const uint8_t *data, size_t length);
  size_t room() const { return m_vBuffer.size() - m_uSize; }

  // The next valid packet, removing it and every byte before it from the buffer.
  bool next(Packet &packet);

  // A packet with a wrong checksum was seen and dropped.
  bool sawCorrupt() const { return m_bSawCorrupt; }
  // ID of the last dropped packet that was shaped like a status packet (protocol 2.0: the status byte
  // after LENGTH; protocol 1.0: any), or -1. Lets a client tell its own servo's damaged reply from noise.
  int corruptStatusId() const { return m_iCorruptStatusId; }
  // The buffer holds the start of a packet that has not completed.
  bool hasPartialPacket() const { return m_uSize > 0; }
  // The bytes still held: those after the last packet handed out.
  const uint8_t *buffered() const { return m_vBuffer.data(); }
  size_t bufferedLength() const { return m_uSize; }
  void reset();

 private:
  enum class Candidate { None, Incomplete, NotAPacket, BadChecksum, Valid };
  Candidate examine(size_t start, size_t &length) const;
  size_t findHeader(size_t from) const;
  size_t partialHeaderTail() const;
  void decode(size_t start, size_t length, Packet &packet) const;
  void drop(size_t count);

  Protocol m_protocol;
  std::array<uint8_t, 2 * kMaxPacketLength> m_vBuffer{};
  size_t m_uSize = 0;
  bool m_bSawCorrupt = false;
  int m_iCorruptStatusId = -1;
};

}  // namespace camarm::wire

#endif  // CAMARM_WIRE_PACKET_CODEC_HPP
