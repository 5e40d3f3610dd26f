// SPDX-License-Identifier: Apache-2.0
#include "wire_packet_handler.hpp"

#include <time.h>

#include <algorithm>
#include <cstring>

#include "camarm/builtin_sdk/byte_order.hpp"
#include "line_port.hpp"

namespace camarm::builtin_sdk {
namespace {

using camarm::wire::Packet;
using camarm::wire::Protocol;

// Builds protocol 1.0 and 2.0 instruction packets, sends them through a PortHandler and matches
// the status packets that come back. Requests are laid out in a Body; sendLocked encodes and
// writes it, and receiveLocked reads until a fitting status, damage, a port failure or the
// deadline. transact runs both under one PortClaim, while the separate Tx and Rx calls claim the
// port for each half, so a read's Tx call must come first to set the deadline. What has to outlast
// a call (echo, surplus bytes, a possible late reply) lives in the port's LineState, not in the
// handler.
constexpr uint8_t kInstructionRegWrite = 0x04;
constexpr uint8_t kInstructionAction = 0x05;
constexpr uint8_t kInstructionFactoryReset = 0x06;
constexpr uint8_t kInstructionReboot = 0x08;
constexpr uint8_t kInstructionClear = 0x10;
constexpr uint8_t kInstructionFastSyncRead = 0x8A;
constexpr uint8_t kInstructionFastBulkRead = 0x9A;
// The clear instruction's first parameter and the key that must follow it.
constexpr uint8_t kClearMultiTurn = 0x01;
constexpr uint8_t kClearError = 0x02;
constexpr uint8_t kClearKey[] = {0x44, 0x58, 0x4C, 0x22};

// Protocol 2.0 ping status parameters: model number (2 bytes) and firmware version.
constexpr size_t kPingParamsV2 = 3;
// Broadcast ping: every ID may answer, one 14-byte status after the other, each after up to 3 ms.
constexpr double kBroadcastAnswerMs = 3.0;
constexpr int kBroadcastAnswerers = 252;

// Between reads on a port that offers no wait (no LinePort): short sleeps, never a spin.
void napBetweenReads() {
  // 0.2 ms, a little more than two byte times at 115200 baud, so the receive loop reacts quickly
  // without keeping a core busy.
  const timespec pause{0, 200L * 1000};
  nanosleep(&pause, nullptr);
}

// Marks the port in use for the lifetime of the object, unless another transaction holds it.
class PortClaim {
 public:
  explicit PortClaim(PortHandler *port) : m_pPort(port), m_bClaimed(!port->is_using_) {
    if (m_bClaimed) m_pPort->is_using_ = true;
  }
  ~PortClaim() {
    // An object that found the port taken leaves the flag alone; otherwise a refused call would
    // release the claim of the transaction still running.
    if (m_bClaimed) m_pPort->is_using_ = false;
  }
  // A copy would clear the flag when it dies, while the first object still counts on holding the
  // port.
  PortClaim(const PortClaim &) = delete;
  PortClaim &operator=(const PortClaim &) = delete;
  bool claimed() const { return m_bClaimed; }

 private:
  PortHandler *m_pPort;
  bool m_bClaimed;
};

// An empty list gives an empty string, which is how error byte 0 ends up with no text.
std::string joined(const std::vector<const char *> &parts) {
  std::string text;
  for (const char *part : parts) {
    if (!text.empty()) text += "; ";
    text += part;
  }
  return text;
}

// The low seven bits are one code number and bit 7 is a separate alert, so at most two parts are
// joined. 0x84 gives code 4, "the value is outside the register's range", followed by the hardware
// alert. Codes from 8 up have no entry and read as unknown.
std::string errorTextV2(uint8_t error) {
  static const char *const kCodes[] = {nullptr,
                                       "the servo could not process the instruction",
                                       "the servo does not know the instruction",
                                       "the servo received a packet with a wrong CRC",
                                       "the value is outside the register's range",
                                       "the data is too short for the register",
                                       "the value is beyond the register's limit",
                                       "access refused (a read-only register, or EEPROM while the torque is on)"};
  std::vector<const char *> parts;
  const unsigned code = error & 0x7F;
  if (code != 0) parts.push_back(code < sizeof kCodes / sizeof kCodes[0] ? kCodes[code] : "unknown error code");
  if (error & 0x80) parts.push_back("hardware alert (see the servo's hardware error status)");
  return joined(parts);
}

// Here each bit is an error of its own and several may be set together: 0x24 has bits 2 and 5 and
// gives "overheating; overload".
std::string errorTextV1(uint8_t error) {
  static const char *const kBits[] = {"input voltage out of range",
                                      "goal beyond the angle limits",
                                      "overheating",
                                      "value out of range",
                                      "the servo received a packet with a wrong checksum",
                                      "overload",
                                      "the servo does not know the instruction",
                                      "unknown error bit 7"};
  std::vector<const char *> parts;
  for (unsigned bit = 0; bit < 8; ++bit) {
    if (error & (1u << bit)) parts.push_back(kBits[bit]);
  }
  return joined(parts);
}

}  // namespace

// Shared, never deleted: a user that deletes nothing and a user that calls during static destruction
// both keep a valid object.
PacketHandler *PacketHandler::getPacketHandler(float protocolVersion) {
  static WirePacketHandler *const v1 = new WirePacketHandler(Protocol::V1);
  static WirePacketHandler *const v2 = new WirePacketHandler(Protocol::V2);
  // Just the exact value 1.0 selects protocol 1.0; any other number gets the 2.0 handler. Both
  // objects are shared by all ports, so state that belongs to one port must not be put into them.
  return protocolVersion == 1.0f ? static_cast<PacketHandler *>(v1) : static_cast<PacketHandler *>(v2);
}

WirePacketHandler::WirePacketHandler(Protocol protocol) : m_protocol(protocol) {
  // All texts are built once up front, so that getRxPacketError can hand out plain C strings
  // without allocating or using a shared buffer.
  for (unsigned error = 0; error < m_vErrorTexts.size(); ++error) {
    const auto byte = static_cast<uint8_t>(error);
    m_vErrorTexts[error] = v2() ? errorTextV2(byte) : errorTextV1(byte);
  }
}

float WirePacketHandler::getProtocolVersion() {
  return v2() ? 2.0f : 1.0f;
}

const char *WirePacketHandler::getTxRxResult(int result) {
  switch (result) {
    case kCommSuccess:
      return "";
    case kCommPortBusy:
      return "the port is busy: another transaction is running on it";
    case kCommTxFail:
      return "the instruction packet could not be written to the port";
    case kCommRxFail:
      return "the port failed while the status packet was being read";
    case kCommTxError:
      return "the instruction packet could not be built (a parameter is out of range)";
    case kCommRxWaiting:
      return "the status packet has not arrived yet";
    case kCommRxTimeout:
      return "no status packet arrived in time (check the ID, the baud rate, the protocol version, power and "
             "wiring)";
    case kCommRxCorrupt:
      return "the status packet was damaged (wrong CRC/checksum or wrong length)";
    case kCommNotAvailable:
      return "not available with this protocol version or for the broadcast ID";
    default:
      return "unknown result code";
  }
}

const char *WirePacketHandler::getRxPacketError(uint8_t error) {
  // The pointer stays valid as long as the handler lives, and the caller must not free it.
  return m_vErrorTexts[error].c_str();
}

// Whole length on the wire of a status with `params` parameters, the basis of the deadlines and
// size checks. A protocol 2.0 ping status has 3 parameters in 14 bytes, so 11 bytes are fixed and
// a 4-byte read is answered with 15.
size_t WirePacketHandler::statusLength(size_t params) const {
  return camarm::wire::packetOverhead(m_protocol) + camarm::wire::statusErrorIndex(m_protocol) + 1 + params;
}

// The caller holds the port. After a timeout a late reply may still be on its way: wait until the line
// falls quiet (lateReplyWait: for the reply that did not come, at the line's rate and the adapter's
// latency), so that it cannot pass for the answer to this instruction. Otherwise only bytes already
// queued are dropped.
int WirePacketHandler::sendLocked(PortHandler *port, uint8_t id, const uint8_t *body, size_t bodyLength) {
  uint8_t wire[camarm::wire::kMaxPacketLength];
  const size_t length = camarm::wire::encodePacket(m_protocol, id, body, bodyLength, wire, sizeof wire);
  // The packet is encoded before the line is touched: a request that cannot be built drops no
  // input and leaves the remembered instruction as it was.
  if (length == 0) return kCommTxError;
  if (LinePort *portLine = port->linePort()) {
    LinePort::LineState &line = portLine->lineState();
    if (line.lateReplyPossible) {
      const LateReplyWait wait = lateReplyWait(line.lateReplyBytes, port->getBaudRate(), portLine->latencyTimerMs());
      // The result is not looked at: once limitMs has passed, the instruction goes out even on a
      // line that is still busy, so a noisy line delays the call but cannot block it.
      portLine->drainUntilSilent(wait.quietMs, wait.limitMs);
      line.lateReplyPossible = false;
    } else {
      port->clearPort();
    }
    // Statuses kept from an earlier group read are lost here as well, so they have to be collected
    // before the next instruction is sent.
    line.pendingLength = 0;  // the input was flushed
    // Remembered before the write, so that isEchoOfSent can recognise the copy a half-duplex
    // adapter returns.
    line.sentId = id;
    line.sentLength = bodyLength;
    std::memcpy(line.sentBody.data(), body, bodyLength);
  } else {
    port->clearPort();
  }
  const int written = port->writePort(wire, static_cast<int>(length));
  // A partial write counts as a failure. The rest is not sent later, since the servo would see a
  // packet with a gap in it.
  return written == static_cast<int>(length) ? kCommSuccess : kCommTxFail;
}

int WirePacketHandler::send(PortHandler *port, uint8_t id, const uint8_t *body, size_t bodyLength) {
  // The claim ends with this call. Whoever fetches the reply claims the port again in receive, and
  // another transaction may get in between.
  PortClaim claim(port);
  if (!claim.claimed()) return kCommPortBusy;
  return sendLocked(port, id, body, bodyLength);
}

// A status packet from `id` whose parameter count fits the request. A servo that refuses a request
// answers with its error byte and no parameters; that counts as an answer too.
bool WirePacketHandler::acceptable(const Packet &packet, int id, size_t paramsExpected) const {
  if (id != kAnyId && packet.id != id) return false;
  if (!camarm::wire::isStatusPacket(m_protocol, packet)) return false;
  if (paramsExpected == kAnyParams) return true;
  const size_t errorAt = camarm::wire::statusErrorIndex(m_protocol);
  // The body holds whatever precedes the error byte, the error byte itself and the parameters. In
  // protocol 2.0 a 4-byte read comes back with a 6-byte body: 6 - 1 - 1 = 4. The subtraction is
  // unsigned and needs a body that reaches the error byte, which is why the status check stands
  // before it.
  const size_t params = packet.bodyLength - errorAt - 1;
  // An empty reply passes only with an error set. An empty reply without one, where data was asked
  // for, has the wrong size.
  return params == paramsExpected || (params == 0 && packet.body[errorAt] != 0);
}

// A half-duplex adapter hands back what we sent. In protocol 1.0 that echo has the shape of a status
// packet; the first exact copy of the instruction just sent is therefore not taken as the answer.
bool WirePacketHandler::isEchoOfSent(PortHandler *port, const Packet &packet) const {
  // A protocol 1.0 ping to ID 1 shows the need: its body is the single byte 0x01, which read as a
  // status would be an answer from ID 1 with error bit 0 set. Without a LinePort nothing is
  // remembered, and so no echo is recognised.
  LinePort *portLine = port->linePort();
  if (portLine == nullptr) return false;
  LinePort::LineState &line = portLine->lineState();
  if (line.sentLength == 0 || packet.id != line.sentId || packet.bodyLength != line.sentLength ||
      std::memcmp(packet.body.data(), line.sentBody.data(), line.sentLength) != 0) {
    return false;
  }
  // Forgotten after one match, so that a real status with the very same bytes is taken as the
  // answer when it follows the echo.
  line.sentLength = 0;
  return true;
}

// Waits for the status of `id` until the port's deadline, which holds however many bytes keep coming.
// Starts from the bytes an earlier receive read beyond its status, and keeps what this one reads beyond.
int WirePacketHandler::receiveLocked(PortHandler *port, int id, size_t paramsExpected, Packet &packet) {
  camarm::wire::PacketReceiver receiver(m_protocol);
  LinePort *portLine = port->linePort();
  if (portLine != nullptr) {
    LinePort::LineState &line = portLine->lineState();
    receiver.append(line.pending.data(), line.pendingLength);
    // Emptied at once because the receiver now has these bytes; left in place, they would be
    // parsed a second time by the next call if this one fails.
    line.pendingLength = 0;
  }
  size_t lateRoom = camarm::wire::kMaxPacketLength;
  const int result = receiveLocked(port, id, paramsExpected, packet, receiver, lateRoom);
  // Saved only after a success. After a failure the leftovers go with the receiver, and the next
  // receive starts from new bytes.
  if (portLine != nullptr && result == kCommSuccess) {
    LinePort::LineState &line = portLine->lineState();
    // Cut to the size of the store; surplus beyond 512 bytes is dropped from the end.
    line.pendingLength = std::min(receiver.bufferedLength(), line.pending.size());
    std::memcpy(line.pending.data(), receiver.buffered(), line.pendingLength);
  }
  return result;
}

// Bytes that are in by the deadline count, also when this thread gets to read them only after it (a
// busy machine runs it late): once the deadline has passed, `lateRoom` more bytes are read, which is
// what a status takes, and no more, so that a line that never falls silent cannot hold the call.
int WirePacketHandler::receiveLocked(PortHandler *port, int id, size_t paramsExpected, Packet &packet,
                                     camarm::wire::PacketReceiver &receiver, size_t &lateRoom) {
  LinePort *portLine = port->linePort();
  bool anyBytes = false;
  bool misshapen = false;
  bool timedOut = false;
  int result = kCommRxTimeout;
  for (;;) {
    bool found = false;
    // Packets already buffered are used up before the deadline is looked at, so a status that came
    // in with the previous one counts even if the time has run out since.
    while (!found && receiver.next(packet)) {
      // Has to come before acceptable, which in protocol 1.0 could take the echo for the servo's
      // answer.
      if (isEchoOfSent(port, packet)) continue;
      if (acceptable(packet, id, paramsExpected)) {
        found = true;
        break;
      }
      // Another servo's packet is skipped; a status of the right servo with the wrong size makes the
      // outcome corrupt if nothing better comes.
      if (packet.id == id && camarm::wire::isStatusPacket(m_protocol, packet)) misshapen = true;
    }
    if (found) return kCommSuccess;
    // The addressed servo answered, but its reply was damaged: nothing better will come, and nothing
    // is still on its way.
    if (id != kAnyId && receiver.corruptStatusId() == id) return kCommRxCorrupt;
    // Taken before the read on purpose. An empty read with `late` set then shows that nothing was
    // waiting after the deadline; checking the clock after the read would lose bytes that arrive
    // between the two.
    const bool late = port->isPacketTimeout();
    if (late && lateRoom == 0) {
      timedOut = true;
      break;
    }
    uint8_t chunk[camarm::wire::kMaxPacketLength];
    // The smallest of three limits: free space in the receiver, the chunk, and after the deadline
    // what is left of the late allowance.
    const size_t room = std::min({receiver.room(), sizeof chunk, late ? lateRoom : sizeof chunk});
    const int got = port->readPort(chunk, static_cast<int>(room));
    if (got < 0) {
      result = kCommRxFail;
      break;
    }
    if (got > 0) {
      anyBytes = true;
      receiver.append(chunk, static_cast<size_t>(got));
      // The inner minimum keeps the unsigned allowance from wrapping round to a huge number if a
      // port reports more bytes than were asked for.
      if (late) lateRoom -= std::min(lateRoom, static_cast<size_t>(got));
      continue;
    }
    if (late) {
      timedOut = true;
      break;
    }
    if (portLine == nullptr) {
      napBetweenReads();
    } else if (portLine->waitForBytes() == LinePort::Wait::Error) {
      result = kCommRxFail;
      break;
    }
  }
  if (timedOut) {
    // Tells a damaged answer from none at all. Bytes that formed only an echo or whole packets
    // from other servos still give a timeout; a bad checksum, an unfinished packet or a wrong size
    // gives corrupt.
    const bool corrupt = receiver.sawCorrupt() || receiver.hasPartialPacket() || misshapen;
    result = anyBytes && corrupt ? kCommRxCorrupt : kCommRxTimeout;
  }
  // Gave up at the deadline or on a failing port: a reply may still come.
  if (portLine != nullptr) {
    LinePort::LineState &line = portLine->lineState();
    // The next sendLocked acts on this by draining the line. The length of the missing reply
    // decides how long that drain waits; when the caller could not say what size to expect, the
    // largest packet is assumed.
    line.lateReplyPossible = true;
    line.lateReplyBytes = paramsExpected == kAnyParams ? camarm::wire::kMaxPacketLength : statusLength(paramsExpected);
  }
  return result;
}

// Sets no deadline of its own: it works against the one that the matching Tx call or the caller
// has started on the port.
int WirePacketHandler::receive(PortHandler *port, int id, size_t paramsExpected, Packet &packet) {
  PortClaim claim(port);
  if (!claim.claimed()) return kCommPortBusy;
  return receiveLocked(port, id, paramsExpected, packet);
}

void WirePacketHandler::deliver(const Packet &packet, Reply &reply) const {
  const size_t errorAt = camarm::wire::statusErrorIndex(m_protocol);
  // A servo that refuses a read answers without data: then delivered is false and params stays
  // untouched, but the error byte is still handed over. If no parameters were expected, such a
  // reply counts as delivered.
  reply.delivered = packet.bodyLength - errorAt - 1 == reply.paramsExpected;
  if (reply.delivered && reply.params != nullptr && reply.paramsExpected > 0) {
    std::memcpy(reply.params, packet.body.data() + errorAt + 1, reply.paramsExpected);
  }
  if (reply.error != nullptr) *reply.error = packet.body[errorAt];
}

int WirePacketHandler::receiveReply(PortHandler *port, uint8_t id, Reply &reply) {
  // The cast picks the overload that takes a length in bytes and turns it into time at the line's
  // rate; the other one takes milliseconds.
  port->setPacketTimeout(static_cast<uint16_t>(statusLength(reply.paramsExpected)));
  Packet packet;
  const int result = receiveLocked(port, id, reply.paramsExpected, packet);
  if (result == kCommSuccess) deliver(packet, reply);
  return result;
}

int WirePacketHandler::transact(PortHandler *port, uint8_t id, const uint8_t *body, size_t bodyLength, Reply &reply) {
  // Held from the write to the end of the reply, so that no other user of the flag can slip an
  // instruction in between.
  PortClaim claim(port);
  if (!claim.claimed()) return kCommPortBusy;
  const int result = sendLocked(port, id, body, bodyLength);
  // No single status answers a broadcast, so success then means only that the packet was written,
  // and the reply's fields are left alone.
  if (result != kCommSuccess || id == kBroadcastId) return result;
  return receiveReply(port, id, reply);
}

// The ID, body (instruction and parameters) and body length of a packet the caller laid out; false when
// its LENGTH field cannot be right.
bool WirePacketHandler::rawBody(const uint8_t *txpacket, uint8_t &id, const uint8_t *&body, size_t &length) const {
  // Only the ID, LENGTH and body are taken from the caller's bytes; header and checksum are made
  // anew by sendLocked. `body` points into txpacket, which therefore has to outlive the send.
  id = txpacket[v2() ? 4 : 2];
  const size_t lengthField = v2() ? static_cast<size_t>(txpacket[5] | (txpacket[6] << 8)) : txpacket[3];
  const size_t checksumBytes = v2() ? 2 : 1;
  // LENGTH counts the checksum too. A protocol 2.0 ping has LENGTH 3, which leaves 3 - 2 = 1 body
  // byte; in protocol 1.0 it is 2 - 1 = 1. Refusing anything that leaves no body also guarantees
  // txRxPacket an instruction byte to look at.
  if (lengthField <= checksumBytes || lengthField > camarm::wire::kMaxPacketLength) return false;
  body = txpacket + (v2() ? 7 : 4);
  length = lengthField - checksumBytes;
  return true;
}

// Starts no deadline, so a caller that goes on with rxPacket must call setPacketTimeout in
// between.
int WirePacketHandler::txPacket(PortHandler *port, uint8_t *txpacket) {
  uint8_t id = 0;
  const uint8_t *body = nullptr;
  size_t length = 0;
  if (!rawBody(txpacket, id, body, length)) return kCommTxError;
  return send(port, id, body, length);
}

// Hands a packet back in wire layout, stuffing removed (LENGTH and checksum fit the unstuffed body).
void WirePacketHandler::toWireLayout(const Packet &packet, uint8_t *out) const {
  // The caller's buffer needs room for the body plus 9 bytes in protocol 2.0 or plus 5 in protocol
  // 1.0.
  size_t n = 0;
  out[n++] = 0xFF;
  out[n++] = 0xFF;
  if (v2()) {
    out[n++] = 0xFD;
    out[n++] = 0x00;
  }
  out[n++] = packet.id;
  // The checksum bytes are included, the reverse of rawBody. A protocol 2.0 ping status has a
  // 5-byte body, so the field is 7.
  const unsigned lengthField = static_cast<unsigned>(packet.bodyLength + (v2() ? 2 : 1));
  out[n++] = loByte(lengthField);
  if (v2()) out[n++] = hiByte(lengthField);
  std::memcpy(out + n, packet.body.data(), packet.bodyLength);
  n += packet.bodyLength;
  if (v2()) {
    // The CRC covers everything written so far, header included, and has to be computed before its
    // own two bytes are appended.
    const uint16_t crc = camarm::wire::crc16(out, n);
    out[n++] = loByte(crc);
    out[n] = hiByte(crc);
  } else {
    // The 1.0 checksum starts at the ID, so the two header bytes are left out of both the pointer
    // and the count.
    out[n] = camarm::wire::checksum8(out + 2, n - 2);
  }
}

int WirePacketHandler::rxPacket(PortHandler *port, uint8_t *rxpacket, bool) {
  Packet packet;
  // Takes the next status from any servo with any number of parameters; the caller has to look at
  // the ID in rxpacket.
  const int result = receive(port, kAnyId, kAnyParams, packet);
  if (result == kCommSuccess) toWireLayout(packet, rxpacket);
  return result;
}

int WirePacketHandler::txRxPacket(PortHandler *port, uint8_t *txpacket, uint8_t *rxpacket, uint8_t *error) {
  uint8_t id = 0;
  const uint8_t *body = nullptr;
  size_t length = 0;
  if (!rawBody(txpacket, id, body, length)) return kCommTxError;
  size_t paramsExpected = 0;
  // The size of the answer is read out of the request itself. The protocol 2.0 body 02 84 00 04 00
  // asks for body[3] | body[4] << 8 = 4 bytes; in protocol 1.0 the count is the third byte. The
  // length test keeps a short body from being read past its end. Other instructions are expected
  // to be answered without parameters, except the 2.0 ping.
  if (body[0] == camarm::wire::kRead && length >= (v2() ? 5u : 3u)) {
    paramsExpected = v2() ? static_cast<size_t>(body[3] | (body[4] << 8)) : body[2];
  } else if (body[0] == camarm::wire::kPing && v2()) {
    paramsExpected = kPingParamsV2;
  }
  // Checked before sending, since an answer larger than the largest packet could never be
  // received. It also keeps the length within the 16-bit cast below.
  if (statusLength(paramsExpected) > camarm::wire::kMaxPacketLength) return kCommTxError;
  PortClaim claim(port);
  if (!claim.claimed()) return kCommPortBusy;
  int result = sendLocked(port, id, body, length);
  // After a broadcast rxpacket and error are not written, so the caller must not read them.
  if (result != kCommSuccess || id == kBroadcastId) return result;
  port->setPacketTimeout(static_cast<uint16_t>(statusLength(paramsExpected)));
  Packet packet;
  result = receiveLocked(port, id, paramsExpected, packet);
  if (result != kCommSuccess) return result;
  toWireLayout(packet, rxpacket);
  if (error != nullptr) *error = packet.body[camarm::wire::statusErrorIndex(m_protocol)];
  return kCommSuccess;
}

int WirePacketHandler::ping(PortHandler *port, uint8_t id, uint8_t *error) {
  return ping(port, id, nullptr, error);
}

int WirePacketHandler::ping(PortHandler *port, uint8_t id, uint16_t *modelNumber, uint8_t *error) {
  // One call takes one status, while a broadcast may be answered by many; broadcastPing handles
  // that case.
  if (id == kBroadcastId) return kCommNotAvailable;
  const uint8_t body[] = {camarm::wire::kPing};
  if (!v2()) {
    // A protocol 1.0 ping carries no model number: it is the first register.
    Reply reply;
    reply.error = error;
    const int result = transact(port, id, body, sizeof body, reply);
    if (result != kCommSuccess || modelNumber == nullptr) return result;
    // A second transaction after the ping, whose claim has ended by then. The result is that of
    // this read, while *error keeps the byte from the ping.
    return read2ByteTxRx(port, id, 0, modelNumber, nullptr);
  }
  uint8_t params[kPingParamsV2];
  Reply reply;
  reply.paramsExpected = sizeof params;
  reply.params = params;
  reply.error = error;
  const int result = transact(port, id, body, sizeof body, reply);
  // Low byte first: 0x06, 0x04 gives 0x0406 = 1030. The third parameter, the firmware version, is
  // not handed on. A reply that carries only an error leaves *modelNumber unchanged.
  if (result == kCommSuccess && reply.delivered && modelNumber != nullptr) {
    *modelNumber = static_cast<uint16_t>(params[0] | (params[1] << 8));
  }
  return result;
}

// Every servo answers in turn; the wait is long enough for all 252 IDs to answer at the line speed.
int WirePacketHandler::broadcastPing(PortHandler *port, std::vector<uint8_t> &idList) {
  idList.clear();
  if (!v2()) return kCommNotAvailable;
  // One claim for the whole collection, as the answers arrive over a long window.
  PortClaim claim(port);
  if (!claim.claimed()) return kCommPortBusy;
  const uint8_t body[] = {camarm::wire::kPing};
  const int sent = sendLocked(port, kBroadcastId, body, sizeof body);
  if (sent != kCommSuccess) return sent;
  const double byteMs = 10000.0 / (port->getBaudRate() > 0 ? port->getBaudRate() : 1);
  const double answerBytes = static_cast<double>(statusLength(kPingParamsV2) * kBroadcastAnswerers);
  // At 1000000 baud: 14 x 252 = 3528 bytes take 35.28 ms, the answer delays 252 x 3 = 756 ms and
  // the adapter 16 ms, about 807 ms in all. The double selects the overload in milliseconds.
  port->setPacketTimeout(answerBytes * byteMs + kBroadcastAnswerMs * kBroadcastAnswerers + kAdapterLatencyMs);
  // One receiver for all replies: bytes of the next reply may come with the previous one.
  camarm::wire::PacketReceiver receiver(m_protocol);
  size_t lateRoom = camarm::wire::kMaxPacketLength;  // one allowance for the whole window
  int result = kCommSuccess;
  while (result == kCommSuccess) {
    Packet packet;
    // The deadline is not renewed for each answer, and the loop ends only on a result other than
    // success. The call therefore lasts the whole window even if a single servo is connected,
    // unless the port fails.
    result = receiveLocked(port, kAnyId, kPingParamsV2, packet, receiver, lateRoom);
    if (result == kCommSuccess) idList.push_back(packet.id);
  }
  std::sort(idList.begin(), idList.end());
  // unique removes only neighbours that are equal, so the sort must come first; it also gives the
  // caller ascending IDs.
  idList.erase(std::unique(idList.begin(), idList.end()), idList.end());
  // A failed port is reported even if some servos were found, and their IDs stay in idList.
  // Running into the deadline is the normal end, and damaged answers do not spoil the IDs that
  // were read.
  if (result == kCommRxFail) return result;
  return idList.empty() ? kCommRxTimeout : kCommSuccess;
}

int WirePacketHandler::action(PortHandler *port, uint8_t id) {
  const uint8_t body[] = {kInstructionAction};
  // Starts the writes that servos hold from regWriteTxOnly or regWriteTxRx. No status is waited
  // for, so it can go to the broadcast ID to start several servos together.
  return send(port, id, body, sizeof body);
}

int WirePacketHandler::reboot(PortHandler *port, uint8_t id, uint8_t *error) {
  if (!v2()) return kCommNotAvailable;
  const uint8_t body[] = {kInstructionReboot};
  Reply reply;
  reply.error = error;
  // Reply is left at its defaults for parameters, so a status with just an error byte is what
  // completes the call.
  return transact(port, id, body, sizeof body, reply);
}

int WirePacketHandler::clearMultiTurn(PortHandler *port, uint8_t id, uint8_t *error) {
  if (!v2()) return kCommNotAvailable;
  const uint8_t body[] = {kInstructionClear, kClearMultiTurn, kClearKey[0], kClearKey[1], kClearKey[2], kClearKey[3]};
  Reply reply;
  reply.error = error;
  return transact(port, id, body, sizeof body, reply);
}

int WirePacketHandler::clearError(PortHandler *port, uint8_t id, uint8_t *error) {
  if (!v2()) return kCommNotAvailable;
  const uint8_t body[] = {kInstructionClear, kClearError, kClearKey[0], kClearKey[1], kClearKey[2], kClearKey[3]};
  Reply reply;
  reply.error = error;
  return transact(port, id, body, sizeof body, reply);
}

int WirePacketHandler::factoryReset(PortHandler *port, uint8_t id, uint8_t option, uint8_t *error) {
  const uint8_t body[] = {kInstructionFactoryReset, option};
  Reply reply;
  reply.error = error;
  // Protocol 1.0 sends the instruction alone; the option byte exists only in 2.0 and is cut off by
  // the shorter length.
  return transact(port, id, body, v2() ? 2 : 1, reply);
}

// Fills `body` and `n` for a read; both are of use only when the result is success. Reading 4
// bytes at address 132 gives 02 84 00 04 00 in protocol 2.0 (n = 5) and 02 84 04 in 1.0 (n = 3).
int WirePacketHandler::readRequest(uint8_t id, uint16_t address, uint16_t length, Body &body, size_t &n) const {
  if (id == kBroadcastId) return kCommNotAvailable;
  // Judged by the size of the answer, not of the request. The local buffers in readRx and readTxRx
  // rely on this bound as well.
  if (statusLength(length) > camarm::wire::kMaxPacketLength) return kCommTxError;
  n = 0;
  body[n++] = camarm::wire::kRead;
  if (v2()) {
    body[n++] = loByte(address);
    body[n++] = hiByte(address);
    body[n++] = loByte(length);
    body[n++] = hiByte(length);
  } else {
    // Both fields are one byte wide in protocol 1.0; a larger value would lose its high byte and
    // address another register.
    if (address > 0xFF || length > 0xFF) return kCommTxError;
    body[n++] = loByte(address);
    body[n++] = loByte(length);
  }
  return kCommSuccess;
}

int WirePacketHandler::readInto(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data,
                                bool &delivered, uint8_t *error) {
  delivered = false;
  Body body;
  size_t n = 0;
  const int built = readRequest(id, address, length, body, n);
  if (built != kCommSuccess) return built;
  Reply reply;
  reply.paramsExpected = length;
  reply.params = data;
  reply.error = error;
  const int result = transact(port, id, body.data(), n, reply);
  // Success with `delivered` false means that the servo answered but sent only an error. Callers
  // have to check both before they use data.
  delivered = reply.delivered;
  return result;
}

int WirePacketHandler::readTx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length) {
  Body body;
  size_t n = 0;
  const int built = readRequest(id, address, length, body, n);
  if (built != kCommSuccess) return built;
  const int result = send(port, id, body.data(), n);
  // The clock starts only once the request is out; after a failed send the earlier deadline stays
  // in place, and there is no reply to wait for.
  if (result == kCommSuccess) port->setPacketTimeout(static_cast<uint16_t>(statusLength(length)));
  return result;
}

// The deadline was set by the request (readTx).
int WirePacketHandler::readRxInto(PortHandler *port, uint8_t id, uint16_t length, uint8_t *data, bool &delivered,
                                  uint8_t *error) {
  delivered = false;
  // The same bound as in readRequest, repeated because `length` comes in separately here. It has
  // to equal the length given to readTx: a status of another size does not fit and ends as corrupt
  // or timed out.
  if (statusLength(length) > camarm::wire::kMaxPacketLength) return kCommTxError;
  Packet packet;
  const int result = receive(port, id, length, packet);
  if (result != kCommSuccess) return result;
  Reply reply;
  reply.paramsExpected = length;
  reply.params = data;
  reply.error = error;
  deliver(packet, reply);
  delivered = reply.delivered;
  return result;
}

int WirePacketHandler::readRx(PortHandler *port, uint8_t id, uint16_t length, uint8_t *data, uint8_t *error) {
  uint8_t buffer[camarm::wire::kMaxPacketLength];
  bool delivered = false;
  const int result = readRxInto(port, id, length, buffer, delivered, error);
  // On any failure, and when the servo refuses, the caller's data keeps its old contents; *error
  // then tells why a refused read has no data.
  if (result == kCommSuccess && delivered && data != nullptr && length > 0) std::memcpy(data, buffer, length);
  return result;
}

int WirePacketHandler::readTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data,
                                uint8_t *error) {
  uint8_t buffer[camarm::wire::kMaxPacketLength];
  bool delivered = false;
  // Request and reply share one claim here, unlike the pair readTx and readRx.
  const int result = readInto(port, id, address, length, buffer, delivered, error);
  if (result == kCommSuccess && delivered && data != nullptr && length > 0) std::memcpy(data, buffer, length);
  return result;
}

namespace {

template <typename Value>
Value littleEndian(const uint8_t *bytes) {
  Value value = 0;
  // Runs from the last byte to the first, so the first one ends up lowest: 34 12 gives 0x1234. The
  // decrement inside the condition lets an unsigned index reach 0 and stop.
  for (size_t i = sizeof(Value); i-- > 0;) value = static_cast<Value>((value << 8) | bytes[i]);
  return value;
}

template <typename Value>
void toLittleEndian(Value value, uint8_t *bytes) {
  // The reverse of littleEndian: 0x1234 is stored as 34 12, whatever the byte order of the host.
  for (size_t i = 0; i < sizeof(Value); ++i) bytes[i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
}

}  // namespace

// The fixed-size reads and writes, little-endian on the wire. *data is written only when the data came.
template <typename Value>
int WirePacketHandler::readValueRx(PortHandler *port, uint8_t id, Value *data, uint8_t *error) {
  uint8_t bytes[sizeof(Value)] = {};
  bool delivered = false;
  // The expected length follows from the pointer type: a uint32_t pointer accepts only a status
  // with 4 data bytes or a bare error.
  const int result = readRxInto(port, id, sizeof(Value), bytes, delivered, error);
  if (result == kCommSuccess && delivered && data != nullptr) *data = littleEndian<Value>(bytes);
  return result;
}

template <typename Value>
int WirePacketHandler::readValueTxRx(PortHandler *port, uint8_t id, uint16_t address, Value *data, uint8_t *error) {
  uint8_t bytes[sizeof(Value)] = {};
  bool delivered = false;
  const int result = readInto(port, id, address, sizeof(Value), bytes, delivered, error);
  if (result == kCommSuccess && delivered && data != nullptr) *data = littleEndian<Value>(bytes);
  return result;
}

// Must be followed by the Rx call of the same width and ID, as the reply is checked against both.
// The 2 and 4 byte pairs work the same way.
int WirePacketHandler::read1ByteTx(PortHandler *port, uint8_t id, uint16_t address) {
  return readTx(port, id, address, 1);
}
int WirePacketHandler::read1ByteRx(PortHandler *port, uint8_t id, uint8_t *data, uint8_t *error) {
  return readValueRx(port, id, data, error);
}
int WirePacketHandler::read1ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint8_t *data, uint8_t *error) {
  return readValueTxRx(port, id, address, data, error);
}
int WirePacketHandler::read2ByteTx(PortHandler *port, uint8_t id, uint16_t address) {
  return readTx(port, id, address, 2);
}
int WirePacketHandler::read2ByteRx(PortHandler *port, uint8_t id, uint16_t *data, uint8_t *error) {
  return readValueRx(port, id, data, error);
}
int WirePacketHandler::read2ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t *data, uint8_t *error) {
  return readValueTxRx(port, id, address, data, error);
}
int WirePacketHandler::read4ByteTx(PortHandler *port, uint8_t id, uint16_t address) {
  return readTx(port, id, address, 4);
}
int WirePacketHandler::read4ByteRx(PortHandler *port, uint8_t id, uint32_t *data, uint8_t *error) {
  return readValueRx(port, id, data, error);
}
int WirePacketHandler::read4ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint32_t *data, uint8_t *error) {
  return readValueTxRx(port, id, address, data, error);
}

// The data length is not sent in either protocol, because the servo can tell it from the packet's
// LENGTH. Writing 4 bytes at address 116 gives n = 3 + 4 = 7 in protocol 2.0 and 2 + 4 = 6 in 1.0.
int WirePacketHandler::writeRequest(uint8_t instruction, uint16_t address, uint16_t length, const uint8_t *data,
                                    Body &body, size_t &n) const {
  n = 0;
  body[n++] = instruction;
  body[n++] = loByte(address);
  if (v2()) {
    body[n++] = hiByte(address);
  } else if (address > 0xFF) {
    return kCommTxError;
  }
  // Compared with the room left after the header, not with the whole body, so the copy below
  // cannot run past the end. `data` must point to `length` bytes unless that is 0.
  if (length > body.size() - n) return kCommTxError;
  if (length > 0) std::memcpy(body.data() + n, data, length);
  n += length;
  return kCommSuccess;
}

// A write or registered write; without `awaitReply` no status is waited for.
int WirePacketHandler::sendWrite(PortHandler *port, uint8_t instruction, uint8_t id, uint16_t address, uint16_t length,
                                 const uint8_t *data, bool awaitReply, uint8_t *error) {
  Body body;
  size_t n = 0;
  const int built = writeRequest(instruction, address, length, data, body, n);
  if (built != kCommSuccess) return built;
  // A servo may answer all the same. Nobody reads that status here; the next sendLocked drops it
  // if it is in by then.
  if (!awaitReply) return send(port, id, body.data(), n);
  Reply reply;
  reply.error = error;
  return transact(port, id, body.data(), n, reply);
}

int WirePacketHandler::writeTxOnly(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data) {
  return sendWrite(port, camarm::wire::kWrite, id, address, length, data, false, nullptr);
}

int WirePacketHandler::writeTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data,
                                 uint8_t *error) {
  return sendWrite(port, camarm::wire::kWrite, id, address, length, data, true, error);
}

int WirePacketHandler::write1ByteTxOnly(PortHandler *port, uint8_t id, uint16_t address, uint8_t data) {
  // Points at the by-value parameter, which is enough because the byte is encoded and written
  // before the call returns.
  return writeTxOnly(port, id, address, 1, &data);
}
int WirePacketHandler::write1ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint8_t data, uint8_t *error) {
  return writeTxRx(port, id, address, 1, &data, error);
}
int WirePacketHandler::write2ByteTxOnly(PortHandler *port, uint8_t id, uint16_t address, uint16_t data) {
  uint8_t bytes[2];
  // Converted explicitly so that the register's low byte goes first on any host.
  toLittleEndian(data, bytes);
  return writeTxOnly(port, id, address, 2, bytes);
}
int WirePacketHandler::write2ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t data, uint8_t *error) {
  uint8_t bytes[2];
  toLittleEndian(data, bytes);
  return writeTxRx(port, id, address, 2, bytes, error);
}
int WirePacketHandler::write4ByteTxOnly(PortHandler *port, uint8_t id, uint16_t address, uint32_t data) {
  uint8_t bytes[4];
  toLittleEndian(data, bytes);
  return writeTxOnly(port, id, address, 4, bytes);
}
int WirePacketHandler::write4ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint32_t data, uint8_t *error) {
  uint8_t bytes[4];
  toLittleEndian(data, bytes);
  return writeTxRx(port, id, address, 4, bytes, error);
}

int WirePacketHandler::regWriteTxOnly(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data) {
  // The servo stores the value and applies it when action is sent, which allows several servos to
  // be prepared one by one and then started together.
  return sendWrite(port, kInstructionRegWrite, id, address, length, data, false, nullptr);
}

int WirePacketHandler::regWriteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data,
                                    uint8_t *error) {
  return sendWrite(port, kInstructionRegWrite, id, address, length, data, true, error);
}

// Group instructions go to the broadcast ID: the start address and data length (when the instruction
// has them, in the protocol's widths), then the caller's parameters.
int WirePacketHandler::groupRequest(uint8_t instruction, bool withAddress, uint16_t startAddress, uint16_t dataLength,
                                    const uint8_t *param, uint16_t paramLength, Body &body, size_t &n) const {
  // A protocol 2.0 sync read of two IDs has 5 bytes of instruction, address and length and 2 of
  // parameters, n = 7. Bulk instructions carry address and length in each entry, so they leave
  // both out here.
  n = 0;
  body[n++] = instruction;
  if (withAddress) {
    if (!v2() && (startAddress > 0xFF || dataLength > 0xFF)) return kCommTxError;
    body[n++] = loByte(startAddress);
    if (v2()) body[n++] = hiByte(startAddress);
    body[n++] = loByte(dataLength);
    if (v2()) body[n++] = hiByte(dataLength);
  }
  // One test covers both ways the copy could go wrong: too many parameters for the room left, or a
  // missing pointer. A null pointer with length 0 is accepted.
  if (paramLength > body.size() - n || (paramLength > 0 && param == nullptr)) return kCommTxError;
  if (paramLength > 0) std::memcpy(body.data() + n, param, paramLength);
  n += paramLength;
  return kCommSuccess;
}

namespace {

// Capped because a plain cast would wrap: 65540 expected bytes would turn into 4 and the deadline
// would pass long before the replies are in.
uint16_t clampedLength(size_t bytes) {
  return static_cast<uint16_t>(std::min<size_t>(bytes, 0xFFFF));
}

}  // namespace

// Sends a group instruction to the broadcast ID and sets the deadline for the statuses that answer it.
int WirePacketHandler::sendGroup(PortHandler *port, uint8_t instruction, bool withAddress, GroupReplies replies,
                                 uint16_t startAddress, uint16_t dataLength, const uint8_t *param,
                                 uint16_t paramLength) {
  Body body;
  size_t n = 0;
  const int built = groupRequest(instruction, withAddress, startAddress, dataLength, param, paramLength, body, n);
  if (built != kCommSuccess) return built;
  // The claim is given up after the write. The statuses are fetched by later receive calls, which
  // pass surplus bytes on to each other through the port's pending store.
  const int result = send(port, kBroadcastId, body.data(), n);
  if (result != kCommSuccess || replies == GroupReplies::None) return result;
  size_t expected = 0;
  if (replies == GroupReplies::OnePerId) {
    // Each parameter byte is one ID, so paramLength counts the servos. Two servos with 4 data
    // bytes each in protocol 2.0 make 15 x 2 = 30 bytes.
    expected = statusLength(dataLength) * paramLength;
  } else {
    // Entries: protocol 2.0 ID, address (2), length (2); protocol 1.0, after a leading zero, length, ID,
    // address.
    const size_t entry = v2() ? 5 : 3;
    // Each entry may ask for a different length, so the replies are added up one by one. The 2.0
    // entry 01 84 00 04 00 asks for 4 bytes and adds 15; in 1.0 the length is the entry's first
    // byte. An incomplete entry at the end is not counted.
    for (size_t at = v2() ? 0 : 1; at + entry <= paramLength; at += entry) {
      expected += statusLength(v2() ? static_cast<size_t>(param[at + 3] | (param[at + 4] << 8)) : param[at]);
    }
  }
  // One deadline for all replies together, running from now; the receive calls that collect them
  // do not extend it.
  port->setPacketTimeout(clampedLength(expected));
  return result;
}

int WirePacketHandler::syncReadTx(PortHandler *port, uint16_t startAddress, uint16_t dataLength, uint8_t *param,
                                  uint16_t paramLength) {
  if (!v2()) return kCommNotAvailable;
  // `param` is the plain list of IDs, one byte each, which the deadline in sendGroup depends on.
  return sendGroup(port, kInstSyncRead, true, GroupReplies::OnePerId, startAddress, dataLength, param, paramLength);
}

int WirePacketHandler::syncWriteTxOnly(PortHandler *port, uint16_t startAddress, uint16_t dataLength, uint8_t *param,
                                       uint16_t paramLength) {
  // No servo answers a broadcast write, so no deadline is set and success says only that the
  // packet was written.
  return sendGroup(port, kInstSyncWrite, true, GroupReplies::None, startAddress, dataLength, param, paramLength);
}

int WirePacketHandler::bulkReadTx(PortHandler *port, uint8_t *param, uint16_t paramLength) {
  // The two zeros are not sent, as withAddress is false. In protocol 1.0 the caller must put the
  // leading zero byte into `param` itself; nothing here adds it.
  return sendGroup(port, kInstBulkRead, false, GroupReplies::PerEntry, 0, 0, param, paramLength);
}

int WirePacketHandler::bulkWriteTxOnly(PortHandler *port, uint8_t *param, uint16_t paramLength) {
  if (!v2()) return kCommNotAvailable;
  return sendGroup(port, kInstBulkWrite, false, GroupReplies::None, 0, 0, param, paramLength);
}

int WirePacketHandler::fastSyncReadTx(PortHandler *port, uint16_t startAddress, uint16_t dataLength, uint8_t *param,
                                      uint16_t paramLength) {
  if (!v2()) return kCommNotAvailable;
  // The deadline is reckoned as for syncReadTx, as if each servo sent a complete status of its
  // own.
  return sendGroup(port, kInstructionFastSyncRead, true, GroupReplies::OnePerId, startAddress, dataLength, param,
                   paramLength);
}

int WirePacketHandler::fastBulkReadTx(PortHandler *port, uint8_t *param, uint16_t paramLength) {
  if (!v2()) return kCommNotAvailable;
  // `param` has the same 5-byte entries as a protocol 2.0 bulk read, and sendGroup takes the
  // expected lengths from them.
  return sendGroup(port, kInstructionFastBulkRead, false, GroupReplies::PerEntry, 0, 0, param, paramLength);
}

}  // namespace camarm::builtin_sdk
