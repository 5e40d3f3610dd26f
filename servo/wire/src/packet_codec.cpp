// SPDX-License-Identifier: Apache-2.0
#include "camarm/wire/packet_codec.hpp"

#include <cstring>

namespace camarm::wire {
namespace {

constexpr size_t kNotFound = static_cast<size_t>(-1);
constexpr uint8_t kHeaderV2[] = {0xFF, 0xFF, 0xFD, 0x00};
constexpr size_t kLengthFieldEndV2 = 7;  // header, ID, LEN_L, LEN_H
constexpr size_t kLengthFieldEndV1 = 4;  // FF FF ID LEN
// LENGTH counts what follows it, checksum included: one body byte and two CRC bytes make 3, and in
// protocol 1.0 one body byte and one checksum byte make 2.
constexpr size_t kMinLengthV2 = 3;       // instruction + CRC
constexpr size_t kMinLengthV1 = 2;       // instruction + checksum

// True when in[i] is the FD that a sender inserted after FF FF FD.
bool isStuffingByte(const uint8_t *in, size_t i) {
  // This must look at the bytes as received, before any are removed. In FF FF FD FD FD only the
  // fourth byte matches; the fifth has FD, not FF, two places before it and stays as data.
  return i >= 3 && in[i] == 0xFD && in[i - 1] == 0xFD && in[i - 2] == 0xFF && in[i - 3] == 0xFF;
}

// Copies `body` to `out` with an FD after every FF FF FD. Returns the stuffed length, or kNotFound when
// it exceeds `capacity`.
size_t stuff(const uint8_t *body, size_t length, uint8_t *out, size_t capacity) {
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    if (n >= capacity) return kNotFound;
    out[n++] = body[i];
    // The match runs over the body, not over the output, so an inserted FD never counts towards a
    // pattern. FF FF FD FD goes out as FF FF FD FD FD.
    if (i >= 2 && body[i] == 0xFD && body[i - 1] == 0xFF && body[i - 2] == 0xFF) {
      if (n >= capacity) return kNotFound;
      out[n++] = 0xFD;
    }
  }
  return n;
}

}  // namespace

Protocol protocolFromVersion(float version) {
  return version == 1.0f ? Protocol::V1 : Protocol::V2;
}

uint16_t crc16(const uint8_t *data, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      // The bit about to leave at the top decides whether the polynomial is folded in, so bytes
      // are taken most significant bit first.
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x8005) : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

uint8_t checksum8(const uint8_t *data, size_t length) {
  unsigned sum = 0;
  for (size_t i = 0; i < length; ++i) sum += data[i];
  return static_cast<uint8_t>(~sum & 0xFF);
}

size_t packetOverhead(Protocol protocol) {
  return protocol == Protocol::V2 ? kOverheadV2 : kOverheadV1;
}

size_t encodePacket(Protocol protocol, uint8_t id, const uint8_t *body, size_t bodyLength, uint8_t *out,
                    size_t capacity) {
  // Capping the capacity first lets the single size check below enforce both limits, and no sender
  // can build a packet that the receiver would reject as too long.
  if (capacity > kMaxPacketLength) capacity = kMaxPacketLength;
  const size_t overhead = packetOverhead(protocol);
  if (capacity < overhead) return 0;
  if (protocol == Protocol::V2) {
    // The body is stuffed straight into its final place, since LENGTH and the CRC position depend
    // on the stuffed size. On a refusal `out` may already hold part of the body.
    const size_t stuffed = stuff(body, bodyLength, out + kLengthFieldEndV2, capacity - overhead);
    if (stuffed == kNotFound) return 0;
    std::memcpy(out, kHeaderV2, sizeof kHeaderV2);
    out[4] = id;
    // LENGTH covers the stuffed body and the two CRC bytes: four body bytes with nothing inserted
    // give 6.
    const size_t lengthField = stuffed + 2;
    out[5] = static_cast<uint8_t>(lengthField & 0xFF);
    out[6] = static_cast<uint8_t>(lengthField >> 8);
    const size_t crcAt = kLengthFieldEndV2 + stuffed;
    // The CRC runs from the first header byte to the last body byte, so the header, ID and LENGTH
    // must be in place before it is computed.
    const uint16_t crc = crc16(out, crcAt);
    out[crcAt] = static_cast<uint8_t>(crc & 0xFF);
    out[crcAt + 1] = static_cast<uint8_t>(crc >> 8);
    return crcAt + 2;
  }
  // The capacity is at least the overhead here, so the subtraction cannot wrap. The largest body
  // is 251 bytes, whose LENGTH of 252 still fits into one byte.
  if (bodyLength > capacity - overhead) return 0;
  out[0] = 0xFF;
  out[1] = 0xFF;
  out[2] = id;
  out[3] = static_cast<uint8_t>(bodyLength + 1);
  if (bodyLength > 0) std::memcpy(out + kLengthFieldEndV1, body, bodyLength);
  const size_t checksumAt = kLengthFieldEndV1 + bodyLength;
  // The sum leaves out the two FF bytes and starts at the ID. For ID 1 with body 03 18 01 it is
  // 01+04+03+18+01 = 0x21, inverted 0xDE.
  out[checksumAt] = checksum8(out + 2, checksumAt - 2);
  return checksumAt + 1;
}

std::vector<uint8_t> encodePacket(Protocol protocol, uint8_t id, const std::vector<uint8_t> &body) {
  std::vector<uint8_t> out(kMaxPacketLength);
  // A refused packet has size 0, so the caller gets an empty vector.
  out.resize(encodePacket(protocol, id, body.data(), body.size(), out.data(), out.size()));
  return out;
}

std::vector<uint8_t> encodeStatus(Protocol protocol, uint8_t id, uint8_t error, const std::vector<uint8_t> &params) {
  std::vector<uint8_t> body;
  if (protocol == Protocol::V2) body.push_back(kStatusV2);
  body.push_back(error);
  body.insert(body.end(), params.begin(), params.end());
  return encodePacket(protocol, id, body);
}

size_t statusErrorIndex(Protocol protocol) {
  return protocol == Protocol::V2 ? 1 : 0;
}

bool isStatusPacket(Protocol protocol, const Packet &packet) {
  // Protocol 1.0 has no status marker: any packet counts, its first body byte is the error.
  if (protocol == Protocol::V1) return packet.bodyLength >= 1;
  return packet.bodyLength >= 2 && packet.body[0] == kStatusV2;
}

size_t PacketReceiver::append(const uint8_t *data, size_t length) {
  // Bytes that do not fit are left to the caller, who must go on from the returned count, after
  // next() has made room.
  const size_t n = length < room() ? length : room();
  if (n > 0) std::memcpy(m_vBuffer.data() + m_uSize, data, n);
  m_uSize += n;
  return n;
}

void PacketReceiver::reset() {
  m_uSize = 0;
  m_bSawCorrupt = false;
  m_iCorruptStatusId = -1;
}

size_t PacketReceiver::findHeader(size_t from) const {
  const uint8_t *b = m_vBuffer.data();
  if (m_protocol == Protocol::V2) {
    // Adding to i, instead of subtracting from the size, keeps the test right when the buffer is
    // shorter than a header.
    for (size_t i = from; i + sizeof kHeaderV2 <= m_uSize; ++i) {
      if (std::memcmp(b + i, kHeaderV2, sizeof kHeaderV2) == 0) return i;
    }
    return kNotFound;
  }
  // Protocol 1.0: FF FF and an ID that is not FF (so FF FF FF is stray FF before a header).
  for (size_t i = from; i + 3 <= m_uSize; ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xFF && b[i + 2] != 0xFF) return i;
  }
  return kNotFound;
}

// Start of the longest tail of the buffer that a header could still grow from.
size_t PacketReceiver::partialHeaderTail() const {
  const size_t headerLength = m_protocol == Protocol::V2 ? sizeof kHeaderV2 : 2;
  const size_t longest = headerLength < m_uSize ? headerLength : m_uSize;
  // The longest match wins, so no usable header byte is lost. With 13 FF FF FF at the end in
  // protocol 2.0, tails of four and three bytes fail and the last two FF are kept.
  for (size_t tail = longest; tail > 0; --tail) {
    const size_t start = m_uSize - tail;
    bool prefix = true;
    for (size_t k = 0; k < tail && prefix; ++k) {
      const uint8_t expected = m_protocol == Protocol::V2 ? kHeaderV2[k] : 0xFF;
      prefix = m_vBuffer[start + k] == expected;
    }
    if (prefix) return start;
  }
  return m_uSize;
}

PacketReceiver::Candidate PacketReceiver::examine(size_t start, size_t &length) const {
  const uint8_t *p = m_vBuffer.data() + start;
  const size_t available = m_uSize - start;
  const bool v2 = m_protocol == Protocol::V2;
  const size_t fieldEnd = v2 ? kLengthFieldEndV2 : kLengthFieldEndV1;
  if (available < fieldEnd) return Candidate::Incomplete;
  const size_t lengthField = v2 ? static_cast<size_t>(p[5] | (p[6] << 8)) : p[3];
  length = fieldEnd + lengthField;
  // The claimed size is judged before the bytes are awaited, so an impossible LENGTH is rejected
  // at once instead of holding up the stream. The largest accepted LENGTH is 249 in protocol 2.0
  // (7 + 249 = 256) and 252 in 1.0.
  if (lengthField < (v2 ? kMinLengthV2 : kMinLengthV1) || length > kMaxPacketLength) {
    return Candidate::NotAPacket;
  }
  if (available < length) return Candidate::Incomplete;
  bool good = false;
  if (v2) {
    const uint16_t crc = static_cast<uint16_t>(p[length - 2] | (p[length - 1] << 8));
    good = crc16(p, length - 2) == crc;
  } else {
    // Of the whole packet, the two FF bytes and the checksum itself are left out, hence length - 3
    // bytes from the ID on.
    good = checksum8(p + 2, length - 3) == p[length - 1];
  }
  return good ? Candidate::Valid : Candidate::BadChecksum;
}

void PacketReceiver::decode(size_t start, size_t length, Packet &packet) const {
  const uint8_t *p = m_vBuffer.data() + start;
  const bool v2 = m_protocol == Protocol::V2;
  packet.id = p[v2 ? 4 : 2];
  const uint8_t *body = p + (v2 ? kLengthFieldEndV2 : kLengthFieldEndV1);
  const size_t stuffedLength = length - (v2 ? kOverheadV2 : kOverheadV1);
  size_t n = 0;
  for (size_t i = 0; i < stuffedLength; ++i) {
    if (v2 && isStuffingByte(body, i)) continue;
    // Only the first bodyLength bytes are written; what an earlier packet left further back in the
    // array stays there.
    packet.body[n++] = body[i];
  }
  packet.bodyLength = n;
}

void PacketReceiver::drop(size_t count) {
  if (count >= m_uSize) {
    m_uSize = 0;
    return;
  }
  // Source and destination can overlap, which memcpy does not allow.
  std::memmove(m_vBuffer.data(), m_vBuffer.data() + count, m_uSize - count);
  m_uSize -= count;
}

// The search tries every header in the buffer and stops at the first valid packet. Corruption
// marks last until reset(), even when a later packet is good.
bool PacketReceiver::next(Packet &packet) {
  size_t keepFrom = kNotFound;  // first header whose packet may still complete
  for (size_t pos = 0;;) {
    const size_t start = findHeader(pos);
    if (start == kNotFound) break;
    size_t length = 0;
    switch (examine(start, length)) {
      case Candidate::Valid:
        decode(start, length, packet);
        // An incomplete header before this packet is discarded with it.
        drop(start + length);
        return true;
      case Candidate::BadChecksum:
        m_bSawCorrupt = true;
        // A bad checksum is only reported for a packet that is completely buffered, so the byte
        // after LENGTH can be read.
        if (m_protocol == Protocol::V1 || m_vBuffer[start + kLengthFieldEndV2] == kStatusV2) {
          m_iCorruptStatusId = m_vBuffer[start + (m_protocol == Protocol::V2 ? 4 : 2)];
        }
        break;
      case Candidate::Incomplete:
        // Only the earliest open header is remembered: keeping the buffer from there also keeps
        // the later ones.
        if (keepFrom == kNotFound) keepFrom = start;
        break;
      case Candidate::NotAPacket:
      case Candidate::None:
        break;
    }
    // The search resumes one byte after the header, not after the claimed length, since a damaged
    // or false LENGTH could otherwise skip a good packet.
    pos = start + 1;
  }
  // An open packet holds at most 255 bytes, as its claimed length is at most 256, so at least 257
  // of the 512 bytes are free afterwards. Without one, only a possible header start is kept.
  drop(keepFrom != kNotFound ? keepFrom : partialHeaderTail());
  return false;
}

}  // namespace camarm::wire
