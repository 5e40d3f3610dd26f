/*
 * Turns register reads, writes and pings into packets of one protocol version and matches the
 * statuses that come back. The typed calls build a body of instruction byte and parameters;
 * transact() then claims the port, has send() encode and write it, starts the deadline and lets
 * receive() collect bytes until an acceptable status arrives. A Reply takes the expected parameter
 * count in and brings data, error byte and the delivered flag out. The raw calls accept or return
 * wire layout but go through the same send() and receive(). The port's is_using_ flag marks a
 * transaction or raw send in progress.
 */
#include "wire_packet_handler.h"

#include <time.h>

#include <cstring>

#include "port_handler_linux.h"

namespace dynamixel {
namespace {

using dxl_wire::Packet;
using dxl_wire::Protocol;

// Between reads on a port that is not ours (no descriptor to poll): short sleeps, never a spin.
void napBetweenReads() {
  // 200 * 1000 ns is 0.2 ms. A signal may end the sleep early, which does no harm because the
  // caller's loop reads and tests the deadline again.
  const timespec pause{0, 200 * 1000};
  nanosleep(&pause, nullptr);
}

uint8_t lowByte(unsigned value) { return static_cast<uint8_t>(value & 0xFF); }
uint8_t highByte(unsigned value) { return static_cast<uint8_t>((value >> 8) & 0xFF); }

}  // namespace

// Shared, never deleted: a user that deletes nothing and a user that calls during static destruction
// both keep a valid object.
PacketHandler *PacketHandler::getPacketHandler(float protocol_version) {
  // The first call creates both handlers, whichever version it asks for; the language makes this
  // initialisation of local statics thread-safe.
  static WirePacketHandler *const v1 = new WirePacketHandler(Protocol::V1);
  static WirePacketHandler *const v2 = new WirePacketHandler(Protocol::V2);
  // The comparison is exact: 1.0f alone selects protocol 1.0, and a value such as 1.1f gets 2.0.
  return protocol_version == 1.0f ? static_cast<PacketHandler *>(v1) : static_cast<PacketHandler *>(v2);
}

float WirePacketHandler::getProtocolVersion() { return protocol_ == Protocol::V1 ? 1.0f : 2.0f; }

// Wire length of a status with this many parameters: the framing, the body up to and including the
// error byte, then the parameters. It sets the receive deadline and is the size test for reads.
size_t WirePacketHandler::statusLength(size_t params) const {
  return dxl_wire::packetOverhead(protocol_) + dxl_wire::statusErrorIndex(protocol_) + 1 + params;
}

// `body` starts with the instruction byte. Success means only that the bytes were handed to the
// port; the servo may still not answer.
int WirePacketHandler::send(PortHandler *port, uint8_t id, const uint8_t *body, size_t body_length) {
  uint8_t wire[dxl_wire::kMaxPacketLength];
  const size_t length = dxl_wire::encodePacket(protocol_, id, body, body_length, wire, sizeof wire);
  if (length == 0) return COMM_TX_ERROR;
  // Bytes still queued belong to an earlier transaction (a reply that came too late).
  port->clearPort();
  const int written = port->writePort(wire, static_cast<int>(length));
  // A partial write counts as a failure, since the servo cannot use a cut-off packet.
  return written == static_cast<int>(length) ? COMM_SUCCESS : COMM_TX_FAIL;
}

// A status packet from `id` whose parameter count fits the request. A servo that refuses a request
// answers with its error byte and no parameters; that counts as an answer too.
bool WirePacketHandler::acceptable(const Packet &packet, int id, size_t params_expected) const {
  if (id != kAnyId && packet.id != id) return false;
  if (!dxl_wire::isStatusPacket(protocol_, packet)) return false;
  if (params_expected == kAnyParams) return true;
  const size_t error_at = dxl_wire::statusErrorIndex(protocol_);
  const size_t params = packet.bodyLength - error_at - 1;
  // For a 2-byte read this accepts two parameters with whatever error byte, or none with a
  // non-zero error byte. One parameter, or none with error 0, is rejected.
  return params == params_expected || (params == 0 && packet.body[error_at] != 0);
}

// Parses what is buffered, reads more, and waits only when the port had nothing to give. The
// caller must have set the packet timeout beforehand, because this method only tests it.
int WirePacketHandler::receive(PortHandler *port, int id, size_t params_expected, Packet &packet) {
  dxl_wire::PacketReceiver receiver(protocol_);
  // Null for another PortHandler implementation; the interface itself offers no way to wait for
  // bytes, so such a port is polled with short naps.
  auto *linux_port = dynamic_cast<PortHandlerLinux *>(port);
  bool any_bytes = false;
  bool misshapen = false;
  for (;;) {
    // One read can bring several packets, for example an echo followed by the reply, so the buffer
    // is emptied before the port is read again.
    while (receiver.next(packet)) {
      if (acceptable(packet, id, params_expected)) return COMM_SUCCESS;
      // Another servo's packet, or our own instruction echoed by the adapter, is skipped; a status
      // of the right servo with the wrong size makes the outcome corrupt if nothing better comes.
      if (packet.id == id && dxl_wire::isStatusPacket(protocol_, packet)) misshapen = true;
    }
    uint8_t chunk[dxl_wire::kMaxPacketLength];
    // Reading no more than the receiver has room for ensures that append() can take the whole
    // chunk.
    const size_t room = receiver.room() < sizeof chunk ? receiver.room() : sizeof chunk;
    const int got = port->readPort(chunk, static_cast<int>(room));
    if (got < 0) return COMM_RX_FAIL;
    if (got > 0) {
      any_bytes = true;
      receiver.append(chunk, static_cast<size_t>(got));
      continue;
    }
    // Tested only after an empty read, so a reply already queued when the deadline passes is still
    // parsed.
    if (port->isPacketTimeout()) break;
    if (linux_port == nullptr) {
      napBetweenReads();
    } else if (linux_port->waitForBytes() == PortHandlerLinux::Wait::Error) {
      return COMM_RX_FAIL;
    }
  }
  // Intact packets from other servos do not count as damage: if nothing else came, the result is a
  // timeout.
  const bool corrupt = receiver.sawCorrupt() || receiver.hasPartialPacket() || misshapen;
  return any_bytes && corrupt ? COMM_RX_CORRUPT : COMM_RX_TIMEOUT;
}

int WirePacketHandler::transact(PortHandler *port, uint8_t id, const uint8_t *body, size_t body_length,
                                Reply &reply) {
  if (port->is_using_) return COMM_PORT_BUSY;
  // From here the code must reach the reset at the end; an early return in between would leave the
  // port answering COMM_PORT_BUSY.
  port->is_using_ = true;
  int result = send(port, id, body, body_length);
  if (result == COMM_SUCCESS && id != BROADCAST_ID) {
    // The deadline starts after the write, so sending does not use it up. The cast selects the
    // overload that takes a byte count, not the one that takes milliseconds.
    port->setPacketTimeout(static_cast<uint16_t>(statusLength(reply.params_expected)));
    Packet packet;
    result = receive(port, id, reply.params_expected, packet);
    if (result == COMM_SUCCESS) {
      const size_t error_at = dxl_wire::statusErrorIndex(protocol_);
      // False when the servo refused with a bare error status: the result is still COMM_SUCCESS,
      // but reply.params was not filled.
      reply.delivered = packet.bodyLength - error_at - 1 == reply.params_expected;
      if (reply.delivered && reply.params != nullptr && reply.params_expected > 0) {
        std::memcpy(reply.params, packet.body.data() + error_at + 1, reply.params_expected);
      }
      if (reply.error != nullptr) *reply.error = packet.body[error_at];
    }
  }
  port->is_using_ = false;
  return result;
}

int WirePacketHandler::txPacket(PortHandler *port, uint8_t *txpacket) {
  const bool v2 = protocol_ == Protocol::V2;
  const uint8_t id = txpacket[v2 ? 4 : 2];
  // LENGTH counts instruction, parameters and checksum. A protocol 2.0 read has 1 + 4 + 2 = 7, so
  // send() below gets a body of 5 bytes.
  const size_t length_field = v2 ? static_cast<size_t>(txpacket[5] | (txpacket[6] << 8)) : txpacket[3];
  const size_t checksum_bytes = v2 ? 2 : 1;
  // At least the instruction byte must remain once the checksum is taken off; this also keeps the
  // subtraction below from wrapping.
  if (length_field <= checksum_bytes || length_field > dxl_wire::kMaxPacketLength) return COMM_TX_ERROR;
  if (port->is_using_) return COMM_PORT_BUSY;
  port->is_using_ = true;
  const int result = send(port, id, txpacket + (v2 ? 7 : 4), length_field - checksum_bytes);
  port->is_using_ = false;
  return result;
}

// Hands a packet back in wire layout, stuffing removed (LENGTH and checksum fit the unstuffed body).
void WirePacketHandler::toWireLayout(const Packet &packet, uint8_t *out) const {
  const bool v2 = protocol_ == Protocol::V2;
  size_t n = 0;
  out[n++] = 0xFF;
  out[n++] = 0xFF;
  if (v2) {
    out[n++] = 0xFD;
    out[n++] = 0x00;
  }
  out[n++] = packet.id;
  // A protocol 2.0 body of 4 bytes (instruction, error, two parameters) gives LENGTH 6.
  const unsigned length_field = static_cast<unsigned>(packet.bodyLength + (v2 ? 2 : 1));
  out[n++] = lowByte(length_field);
  if (v2) out[n++] = highByte(length_field);
  std::memcpy(out + n, packet.body.data(), packet.bodyLength);
  n += packet.bodyLength;
  if (v2) {
    // The CRC covers the packet from its first header byte, while the protocol 1.0 checksum below
    // leaves out the two 0xFF bytes.
    const uint16_t crc = dxl_wire::crc16(out, n);
    out[n++] = lowByte(crc);
    out[n] = highByte(crc);
  } else {
    out[n] = dxl_wire::checksum8(out + 2, n - 2);
  }
}

// Neither claims the port nor sets a deadline: the wait runs against the packet timeout last set
// on the port.
int WirePacketHandler::rxPacket(PortHandler *port, uint8_t *rxpacket) {
  Packet packet;
  const int result = receive(port, kAnyId, kAnyParams, packet);
  if (result == COMM_SUCCESS) toWireLayout(packet, rxpacket);
  return result;
}

int WirePacketHandler::txRxPacket(PortHandler *port, uint8_t *txpacket, uint8_t *rxpacket, uint8_t *error) {
  const bool v2 = protocol_ == Protocol::V2;
  const uint8_t id = txpacket[v2 ? 4 : 2];
  const uint8_t *body = txpacket + (v2 ? 7 : 4);
  size_t params_expected = 0;
  if (body[0] == dxl_wire::kRead) {
    // The expected size comes from the request itself: a protocol 2.0 body of read, 37, 0, 2, 0
    // asks for 2 bytes at address 37. Instructions other than read and the 2.0 ping expect a bare
    // status.
    params_expected = v2 ? static_cast<size_t>(body[3] | (body[4] << 8)) : body[2];
  } else if (body[0] == dxl_wire::kPing && v2) {
    params_expected = 3;
  }
  if (statusLength(params_expected) > dxl_wire::kMaxPacketLength) return COMM_TX_ERROR;
  int result = txPacket(port, txpacket);
  // After a broadcast, rxpacket and *error stay unwritten although the result is COMM_SUCCESS.
  if (result != COMM_SUCCESS || id == BROADCAST_ID) return result;
  // txPacket() released the port when it returned, so it is claimed again for the wait.
  port->is_using_ = true;
  port->setPacketTimeout(static_cast<uint16_t>(statusLength(params_expected)));
  Packet packet;
  result = receive(port, id, params_expected, packet);
  port->is_using_ = false;
  if (result != COMM_SUCCESS) return result;
  toWireLayout(packet, rxpacket);
  if (error != nullptr) *error = packet.body[dxl_wire::statusErrorIndex(protocol_)];
  return COMM_SUCCESS;
}

int WirePacketHandler::ping(PortHandler *port, uint8_t id, uint8_t *error) { return ping(port, id, nullptr, error); }

int WirePacketHandler::ping(PortHandler *port, uint8_t id, uint16_t *model_number, uint8_t *error) {
  if (id == BROADCAST_ID) return COMM_NOT_AVAILABLE;
  const uint8_t body[] = {dxl_wire::kPing};
  if (protocol_ == Protocol::V1) {
    // A protocol 1.0 ping carries no model number: it is the first register.
    Reply reply;
    reply.error = error;
    const int result = transact(port, id, body, sizeof body, reply);
    if (result != COMM_SUCCESS || model_number == nullptr) return result;
    // This is a second transaction, and its result is the one returned. *error keeps the ping's
    // error byte, because the read's own is discarded.
    return read2ByteTxRx(port, id, 0, model_number, nullptr);
  }
  uint8_t params[3];
  Reply reply;
  // The first two of the three parameters are the model number, low byte first; the third is not
  // used.
  reply.params_expected = sizeof params;
  reply.params = params;
  reply.error = error;
  const int result = transact(port, id, body, sizeof body, reply);
  if (result == COMM_SUCCESS && reply.delivered && model_number != nullptr) {
    *model_number = static_cast<uint16_t>(params[0] | (params[1] << 8));
  }
  return result;
}

// `data` must have room for `length` bytes. Callers need both COMM_SUCCESS and `delivered` before
// using it, since a refusal succeeds without data.
int WirePacketHandler::readInto(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data,
                                bool &delivered, uint8_t *error) {
  delivered = false;
  if (id == BROADCAST_ID) return COMM_NOT_AVAILABLE;
  if (statusLength(length) > dxl_wire::kMaxPacketLength) return COMM_TX_ERROR;
  Reply reply;
  reply.params_expected = length;
  reply.params = data;
  reply.error = error;
  int result;
  if (protocol_ == Protocol::V2) {
    const uint8_t body[] = {dxl_wire::kRead, lowByte(address), highByte(address), lowByte(length), highByte(length)};
    result = transact(port, id, body, sizeof body, reply);
  } else {
    // Protocol 1.0 has one byte each for address and length, so larger values are refused instead
    // of being cut to their low bytes.
    if (address > 0xFF || length > 0xFF) return COMM_TX_ERROR;
    const uint8_t body[] = {dxl_wire::kRead, lowByte(address), lowByte(length)};
    result = transact(port, id, body, sizeof body, reply);
  }
  delivered = reply.delivered;
  return result;
}

int WirePacketHandler::readTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data,
                                uint8_t *error) {
  uint8_t buffer[dxl_wire::kMaxPacketLength];
  bool delivered = false;
  const int result = readInto(port, id, address, length, buffer, delivered, error);
  if (result == COMM_SUCCESS && delivered && data != nullptr) std::memcpy(data, buffer, length);
  return result;
}

int WirePacketHandler::read1ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint8_t *data,
                                     uint8_t *error) {
  uint8_t value = 0;
  bool delivered = false;
  const int result = readInto(port, id, address, 1, &value, delivered, error);
  // After a refused read *data keeps its old value while the result is COMM_SUCCESS, so callers
  // must look at the error byte too.
  if (result == COMM_SUCCESS && delivered && data != nullptr) *data = value;
  return result;
}

int WirePacketHandler::read2ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t *data,
                                     uint8_t *error) {
  // Registers travel low byte first: 0xFF, 0x03 is 1023.
  uint8_t value[2] = {0, 0};
  bool delivered = false;
  const int result = readInto(port, id, address, 2, value, delivered, error);
  if (result == COMM_SUCCESS && delivered && data != nullptr) {
    *data = static_cast<uint16_t>(value[0] | (value[1] << 8));
  }
  return result;
}

int WirePacketHandler::writeTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data,
                                 uint8_t *error) {
  uint8_t body[dxl_wire::kMaxPacketLength];
  size_t n = 0;
  body[n++] = dxl_wire::kWrite;
  body[n++] = lowByte(address);
  if (protocol_ == Protocol::V2) {
    body[n++] = highByte(address);
  } else if (address > 0xFF) {
    return COMM_TX_ERROR;
  }
  // By now n is 3 for protocol 2.0 and 2 for 1.0. This bounds the copy into `body`; encodePacket()
  // can still turn the packet down in send().
  if (length > sizeof body - n) return COMM_TX_ERROR;
  // With length 0 `data` is not touched and may be null.
  if (length > 0) std::memcpy(body + n, data, length);
  n += length;
  Reply reply;
  reply.error = error;
  return transact(port, id, body, n, reply);
}

int WirePacketHandler::write1ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint8_t data,
                                      uint8_t *error) {
  // The address of the by-value parameter is good enough here, as writeTxRx() copies the byte
  // before it returns.
  return writeTxRx(port, id, address, 1, &data, error);
}

int WirePacketHandler::write2ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t data,
                                      uint8_t *error) {
  uint8_t bytes[2] = {lowByte(data), highByte(data)};
  return writeTxRx(port, id, address, 2, bytes, error);
}

}  // namespace dynamixel
