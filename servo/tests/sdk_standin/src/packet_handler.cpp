// SPDX-License-Identifier: Apache-2.0
// The stand-in's packet handlers for protocol 1.0 and 2.0, written to fail where the maker's release
// 4.0.5 fails, so that a test which would fail on the maker's SDK fails here too:
//   - a status is received by its LENGTH field, trusted before the checksum; one that does not fit the
//     buffer a call receives into (ping and writes: the size of the reply they expect) would overrun it,
//     which crashes the maker's SDK; here the call fails with COMM_RX_CORRUPT and says so on stderr;
//   - a damaged status ends the call at once with COMM_RX_CORRUPT; a status of another ID is skipped;
//   - nothing is flushed before a request, so a reply that came late is taken for the next one's;
//   - protocol 1.0 has no instruction byte in a status, so an adapter's echo of the instruction is read
//     as the status;
//   - protocol 2.0 looks at its deadline only while the line is quiet, so a line that keeps delivering
//     bytes holds a call beyond its timeout (here at most kHoldLimit, so that a test cannot hang).
// Framing, checksums and stuffing of the instructions come from the project's codec.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "camarm/wire/packet_codec.hpp"
#include "dynamixel_sdk/packet_handler.h"

namespace dynamixel {
namespace {

using camarm::wire::Protocol;
using Clock = std::chrono::steady_clock;

// The largest status a call that reads takes: a block read of the whole control table and more.
constexpr size_t kRxCapacity = 1024;
// How long a flooding line may hold a protocol 2.0 call past its deadline.
constexpr auto kHoldLimit = std::chrono::seconds(3);
// A line counts as quiet once no byte came for this long.
constexpr auto kQuietAfter = std::chrono::milliseconds(10);
// Between two reads that found nothing.
constexpr auto kPollPause = std::chrono::microseconds(200);

// Appends the low `width` bytes of `value`, least significant first: 0x0174 with width 2 becomes
// 74 01. Higher bytes are dropped silently, so the caller picks a width that holds the value; 4 is
// the largest that makes sense for a 32-bit value.
void storeLe(std::vector<uint8_t> &out, uint32_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The reverse of storeLe: 74 01 gives 0x0174. Each byte is widened before the shift, since a plain
// int would overflow for a fourth byte of 0x80 or more. `in` must have `width` readable bytes, at
// most 4.
uint32_t loadLe(const uint8_t *in, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= static_cast<uint32_t>(in[i]) << (8 * i);
  return value;
}

// The object holds nothing but the protocol. Whatever belongs to a transaction (the busy mark, the
// deadline, unread bytes) lives in the PortHandler, which is why one instance can serve several
// ports. Most requests end in transact; the split Tx/Rx pairs go through send and receiveFrom
// separately.
class StandinPacketHandler : public PacketHandler {
 public:
  explicit StandinPacketHandler(Protocol protocol) : m_protocol(protocol) {}

  float getProtocolVersion() override { return v2() ? 2.0f : 1.0f; }

  // Covers the communication result only; what the servo itself reports comes in the error byte,
  // see getRxPacketError. The texts are literals, so the caller must not free them.
  const char *getTxRxResult(int result) override {
    switch (result) {
      case COMM_SUCCESS:
        return "[TxRxResult] Communication success.";
      case COMM_PORT_BUSY:
        return "[TxRxResult] The port is busy with another transaction.";
      case COMM_TX_FAIL:
        return "[TxRxResult] The instruction packet could not be sent.";
      case COMM_RX_FAIL:
        return "[TxRxResult] No status packet could be received.";
      case COMM_TX_ERROR:
        return "[TxRxResult] The instruction packet is malformed.";
      case COMM_RX_WAITING:
        return "[TxRxResult] Still receiving the status packet.";
      case COMM_RX_TIMEOUT:
        return "[TxRxResult] No status packet arrived in time.";
      case COMM_RX_CORRUPT:
        return "[TxRxResult] The status packet was damaged.";
      case COMM_NOT_AVAILABLE:
        return "[TxRxResult] This protocol does not offer that instruction.";
      default:
        return "[TxRxResult] Unknown result code.";
    }
  }

  // The same byte means different things per protocol: a code with a flag on top in 2.0, a set of
  // bits in 1.0. Zero gives an empty text in both.
  const char *getRxPacketError(uint8_t error) override { return v2() ? errorTextV2(error) : errorTextV1(error); }

  // Takes ID, LENGTH, instruction and parameters from the caller's packet and frames them afresh
  // in send, so the header and checksum in `txpacket` are not read. LENGTH must be filled in and
  // count at least the instruction and the checksum. On success the port stays marked in use until
  // rxPacket releases it.
  int txPacket(PortHandler *port, uint8_t *txpacket) override {
    const uint8_t id = txpacket[idAt()];
    // LENGTH also counts the checksum, two bytes in 2.0 and one in 1.0. A 1.0 read has LENGTH 4: a
    // body of 3, which is the instruction and 2 parameters.
    const size_t bodyLength = v2() ? static_cast<size_t>(txpacket[5] | (txpacket[6] << 8)) - 2 : txpacket[3] - 1u;
    return send(port, id, txpacket[bodyAt()], txpacket + bodyAt() + 1, bodyLength - 1);
  }

  // Takes the next status of whatever ID, unlike receiveFrom. `rxpacket` must have room for
  // kRxCapacity bytes, as no size is passed. With `skip_stuffing` the stuffed bytes and the LENGTH
  // that counts them stay as received. The port is released on failure too.
  int rxPacket(PortHandler *port, uint8_t *rxpacket, bool skip_stuffing) override {
    const int result = receive(port, rxpacket, kRxCapacity, skip_stuffing);
    port->is_using_ = false;
    return result;
  }

  // `txpacket` is taken apart as in txPacket and `rxpacket` needs room for kRxCapacity bytes. The
  // length of the expected reply only sets the deadline; a longer or shorter status is still
  // received.
  int txRxPacket(PortHandler *port, uint8_t *txpacket, uint8_t *rxpacket, uint8_t *error) override {
    const uint8_t id = txpacket[idAt()];
    const uint8_t instruction = txpacket[bodyAt()];
    const uint8_t *params = txpacket + bodyAt() + 1;
    const size_t paramLength = v2() ? static_cast<size_t>(txpacket[5] | (txpacket[6] << 8)) - 3 : txpacket[3] - 2u;
    size_t replyParams = 0;
    // A 2.0 read carries address and length in two bytes each, so the length starts at the third
    // parameter; in 1.0 both are single bytes and it is the second. For other instructions the
    // deadline allows for a status without data.
    if (instruction == INST_READ) replyParams = v2() ? loadLe(params + 2, 2) : params[1];
    if (instruction == INST_PING && v2()) replyParams = 3;
    return transact(port, id, instruction, params, paramLength, replyParams, rxpacket, kRxCapacity, error);
  }

  int ping(PortHandler *port, uint8_t id, uint8_t *error) override { return ping(port, id, nullptr, error); }

  // In 2.0 the model number comes with the ping status itself; in 1.0 that status has no data, so
  // a second request is needed. `model_number` may be null and is written only on success.
  int ping(PortHandler *port, uint8_t id, uint16_t *model_number, uint8_t *error) override {
    if (id == BROADCAST_ID) return COMM_NOT_AVAILABLE;
    // Sized for the ping status and no more, as the maker's.
    uint8_t rx[14] = {};
    // A 2.0 ping status has 3 parameter bytes, 11 + 3 = 14; in 1.0 it has none, which leaves 6. A
    // status claiming one byte more already ends in overrun.
    const size_t capacity = v2() ? 14 : 6;
    const int result = transact(port, id, INST_PING, nullptr, 0, v2() ? 3 : 0, rx, capacity, error);
    if (result != COMM_SUCCESS || model_number == nullptr) return result;
    if (v2()) {
      *model_number = static_cast<uint16_t>(loadLe(rx + 9, 2));
      return result;
    }
    // A second complete transaction, reading two bytes at address 0. Its result and error byte
    // replace those of the ping, so a servo that answered the ping can still make this call fail.
    return read2ByteTxRx(port, id, 0, model_number, error);
  }

  // Works without receive: the bytes go through the codec's PacketReceiver until the deadline has
  // passed, so the call takes its full time even when the servos have long answered. IDs are
  // listed in order of arrival and a repeated one is not filtered out. No answer at all counts as
  // a timeout.
  int broadcastPing(PortHandler *port, std::vector<uint8_t> &id_list) override {
    id_list.clear();
    if (!v2()) return COMM_NOT_AVAILABLE;
    int result = send(port, BROADCAST_ID, INST_PING, nullptr, 0);
    if (result != COMM_SUCCESS) return result;
    // Every ID's ping status one after the other, each with a pause.
    const int rate = std::max(port->getBaudRate(), 1);
    // Ten bits per byte make 10000 / rate milliseconds per byte. At 1000000 baud each ID is
    // allowed 14 bytes, or 0.14 ms, plus a pause of 3 ms. The argument is a double, which selects
    // the overload in milliseconds and not the one in bytes. The lower bound of 1 on the rate
    // avoids a division by zero.
    port->setPacketTimeout(14.0 * (MAX_ID)*10000.0 / rate + 3.0 * (MAX_ID) + 16.0);
    camarm::wire::PacketReceiver receiver(m_protocol);
    camarm::wire::Packet packet;
    uint8_t chunk[128];
    while (!port->isPacketTimeout()) {
      // Never asks for more than the receiver has room for, so the append below can take the whole
      // chunk.
      const int got = port->readPort(chunk, static_cast<int>(std::min(sizeof chunk, receiver.room())));
      // Zero and a negative count are treated alike: a non-blocking port reports a quiet line this
      // way, and a port that is not open does too. The deadline ends the loop in either case.
      if (got <= 0) {
        std::this_thread::sleep_for(kPollPause);
        continue;
      }
      receiver.append(chunk, static_cast<size_t>(got));
      // One chunk can complete several packets or none, hence the inner loop. An adapter's echo of
      // the ping is a packet as well, but not a status, so it adds no ID.
      while (receiver.next(packet))
        if (isStatusPacket(m_protocol, packet)) id_list.push_back(packet.id);
    }
    port->is_using_ = false;
    return id_list.empty() ? COMM_RX_TIMEOUT : COMM_SUCCESS;
  }

  // Starts what regWriteTxOnly or regWriteTxRx left pending in the servo. No status is awaited,
  // whether `id` is a single servo or the broadcast ID.
  int action(PortHandler *port, uint8_t id) override { return sendOnly(port, id, INST_ACTION, {}); }

  int reboot(PortHandler *port, uint8_t id, uint8_t *error) override {
    if (!v2()) return COMM_NOT_AVAILABLE;
    return simpleTransact(port, id, INST_REBOOT, {}, error);
  }

  int clearMultiTurn(PortHandler *port, uint8_t id, uint8_t *error) override {
    if (!v2()) return COMM_NOT_AVAILABLE;
    return simpleTransact(port, id, INST_CLEAR, {0x01}, error);
  }

  int clearError(PortHandler *port, uint8_t id, uint8_t *error) override {
    if (!v2()) return COMM_NOT_AVAILABLE;
    return simpleTransact(port, id, INST_CLEAR, {0x02}, error);
  }

  // Only 2.0 has a parameter that says what to reset; in 1.0 `option` is ignored and the
  // instruction goes out without parameters.
  int factoryReset(PortHandler *port, uint8_t id, uint8_t option, uint8_t *error) override {
    return simpleTransact(port, id, INST_FACTORY_RESET, v2() ? std::vector<uint8_t>{option} : std::vector<uint8_t>{},
                          error);
  }

  // First half of a split read. The deadline starts here, so time spent before readRx counts
  // against it. The port is released at once although the status is still to come; nothing stops
  // another request from being sent in between, so the caller keeps the order. Broadcast is
  // refused, as no single servo would answer.
  int readTx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length) override {
    if (id == BROADCAST_ID) return COMM_NOT_AVAILABLE;
    const std::vector<uint8_t> params = readParams(address, length);
    const int result = send(port, id, INST_READ, params.data(), params.size());
    if (result == COMM_SUCCESS) port->setPacketTimeout(static_cast<uint16_t>(statusLength(length)));
    port->is_using_ = false;
    return result;
  }

  // Second half of a split read, also used once per servo after a sync or bulk read. `length` must
  // be the one requested. It sets no deadline of its own but relies on the one the request left in
  // the port. `data` and `error` may be null and stay untouched on failure.
  int readRx(PortHandler *port, uint8_t id, uint16_t length, uint8_t *data, uint8_t *error) override {
    std::vector<uint8_t> rx(readCapacity(length));
    const int result = receiveFrom(port, id, rx.data(), rx.size());
    port->is_using_ = false;
    if (result != COMM_SUCCESS) return result;
    if (error != nullptr) *error = rx[errorAt()];
    if (data != nullptr) std::copy_n(rx.begin() + static_cast<long>(paramAt()), length, data);
    return result;
  }

  // Request and status in one call, with the port held throughout. Since the buffer has at least
  // kRxCapacity bytes, a status with more data than asked for is received whole, and only `length`
  // bytes of it are copied out.
  int readTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data,
               uint8_t *error) override {
    if (id == BROADCAST_ID) return COMM_NOT_AVAILABLE;
    std::vector<uint8_t> rx(readCapacity(length));
    const std::vector<uint8_t> params = readParams(address, length);
    const int result = transact(port, id, INST_READ, params.data(), params.size(), length, rx.data(), rx.size(), error);
    if (result == COMM_SUCCESS && data != nullptr) std::copy_n(rx.begin() + static_cast<long>(paramAt()), length, data);
    return result;
  }

  int read1ByteTx(PortHandler *port, uint8_t id, uint16_t address) override { return readTx(port, id, address, 1); }
  // The fixed-width reads differ only in the width they pass on; the value is assembled in
  // readValueRx and readValueTxRx.
  int read1ByteRx(PortHandler *port, uint8_t id, uint8_t *data, uint8_t *error) override {
    return readValueRx(port, id, 1, data, error);
  }
  int read1ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint8_t *data, uint8_t *error) override {
    return readValueTxRx(port, id, address, 1, data, error);
  }

  int read2ByteTx(PortHandler *port, uint8_t id, uint16_t address) override { return readTx(port, id, address, 2); }
  int read2ByteRx(PortHandler *port, uint8_t id, uint16_t *data, uint8_t *error) override {
    return readValueRx(port, id, 2, data, error);
  }
  int read2ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t *data, uint8_t *error) override {
    return readValueTxRx(port, id, address, 2, data, error);
  }

  int read4ByteTx(PortHandler *port, uint8_t id, uint16_t address) override { return readTx(port, id, address, 4); }
  int read4ByteRx(PortHandler *port, uint8_t id, uint32_t *data, uint8_t *error) override {
    return readValueRx(port, id, 4, data, error);
  }
  int read4ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint32_t *data, uint8_t *error) override {
    return readValueTxRx(port, id, address, 4, data, error);
  }

  // `data` must hold `length` bytes. They are copied into the packet before the call returns, so
  // the caller's buffer is free again afterwards.
  int writeTxOnly(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data) override {
    return sendOnly(port, id, INST_WRITE, writeParams(address, length, data));
  }
  int writeTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data,
                uint8_t *error) override {
    return simpleTransact(port, id, INST_WRITE, writeParams(address, length, data), error);
  }

  // All fixed-width writes meet in writeValue. The TxOnly forms pass no error pointer, as they
  // never see a status.
  int write1ByteTxOnly(PortHandler *port, uint8_t id, uint16_t address, uint8_t data) override {
    return writeValue(port, id, address, data, 1, nullptr, false);
  }
  int write1ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint8_t data, uint8_t *error) override {
    return writeValue(port, id, address, data, 1, error, true);
  }
  int write2ByteTxOnly(PortHandler *port, uint8_t id, uint16_t address, uint16_t data) override {
    return writeValue(port, id, address, data, 2, nullptr, false);
  }
  int write2ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t data, uint8_t *error) override {
    return writeValue(port, id, address, data, 2, error, true);
  }
  int write4ByteTxOnly(PortHandler *port, uint8_t id, uint16_t address, uint32_t data) override {
    return writeValue(port, id, address, data, 4, nullptr, false);
  }
  int write4ByteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint32_t data, uint8_t *error) override {
    return writeValue(port, id, address, data, 4, error, true);
  }

  // The servo keeps the data and applies it when action is sent, so that several servos can be
  // prepared one by one and start together.
  int regWriteTxOnly(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data) override {
    return sendOnly(port, id, INST_REG_WRITE, writeParams(address, length, data));
  }
  int regWriteTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t length, uint8_t *data,
                   uint8_t *error) override {
    return simpleTransact(port, id, INST_REG_WRITE, writeParams(address, length, data), error);
  }

  // `param` is the list of IDs, one byte each. The statuses are then fetched with one readRx per
  // ID. Protocol 1.0 has no sync read and gets COMM_NOT_AVAILABLE from groupReadTx.
  int syncReadTx(PortHandler *port, uint16_t start_address, uint16_t data_length, uint8_t *param,
                 uint16_t param_length) override {
    return groupReadTx(port, INST_SYNC_READ, start_address, data_length, param, param_length);
  }

  // `param` already holds the blocks, each an ID followed by its data; only address and length are
  // put in front. Address 116 and length 4 become 74 00 04 00 in protocol 2.0 and 74 04 in 1.0.
  // Servos do not answer a sync write, so nothing is awaited.
  int syncWriteTxOnly(PortHandler *port, uint16_t start_address, uint16_t data_length, uint8_t *param,
                      uint16_t param_length) override {
    std::vector<uint8_t> params;
    if (v2()) {
      storeLe(params, start_address, 2);
      storeLe(params, data_length, 2);
    } else {
      params = {static_cast<uint8_t>(start_address), static_cast<uint8_t>(data_length)};
    }
    params.insert(params.end(), param, param + param_length);
    return sendOnly(port, BROADCAST_ID, INST_SYNC_WRITE, params);
  }

  // The zeros for address and length are not sent: in a bulk read each entry of `param` carries
  // its own.
  int bulkReadTx(PortHandler *port, uint8_t *param, uint16_t param_length) override {
    return groupReadTx(port, INST_BULK_READ, 0, 0, param, param_length);
  }

  int bulkWriteTxOnly(PortHandler *port, uint8_t *param, uint16_t param_length) override {
    if (!v2()) return COMM_NOT_AVAILABLE;
    return sendOnly(port, BROADCAST_ID, INST_BULK_WRITE, std::vector<uint8_t>(param, param + param_length));
  }

  int fastSyncReadTx(PortHandler *port, uint16_t start_address, uint16_t data_length, uint8_t *param,
                     uint16_t param_length) override {
    return groupReadTx(port, INST_FAST_SYNC_READ, start_address, data_length, param, param_length);
  }

  int fastBulkReadTx(PortHandler *port, uint8_t *param, uint16_t param_length) override {
    return groupReadTx(port, INST_FAST_BULK_READ, 0, 0, param, param_length);
  }

 private:
  bool v2() const { return m_protocol == Protocol::V2; }
  // Where the fields of a packet are, header first.
  size_t idAt() const { return v2() ? 4 : 2; }
  // Index of the instruction, right after LENGTH: FF FF FD 00, ID and two LENGTH bytes in 2.0; FF
  // FF, ID and one LENGTH byte in 1.0.
  size_t bodyAt() const { return v2() ? 7 : 4; }
  // A 1.0 status has its error byte where an instruction packet has the instruction. In 2.0 the
  // instruction byte is still there and the error follows it.
  size_t errorAt() const { return v2() ? 8 : 4; }
  size_t paramAt() const { return v2() ? 9 : 5; }
  size_t headerSignature() const { return v2() ? 3 : 2; }
  // Whole packet with `params` data bytes, before stuffing. In 2.0 that is 7 up to LENGTH,
  // instruction, error and two CRC bytes, 11 in all; in 1.0 it is 4 up to LENGTH, error and
  // checksum, 6 in all. Deadlines and exact buffer sizes are both derived from this.
  size_t statusLength(size_t params) const { return (v2() ? 11 : 6) + params; }
  // A read receives into a buffer with room for any status, its own with stuffing included.
  size_t readCapacity(size_t length) const { return std::max(kRxCapacity, statusLength(length) + length / 2); }

  static const char *errorTextV2(uint8_t error) {
    static const char *const kTexts[] = {"",
                                         "[RxPacketError] The servo could not carry out the instruction.",
                                         "[RxPacketError] The servo does not know the instruction.",
                                         "[RxPacketError] The servo received a packet with a wrong CRC.",
                                         "[RxPacketError] The value is out of the register's range.",
                                         "[RxPacketError] The data is too short for the register.",
                                         "[RxPacketError] The value is beyond the register's limit.",
                                         "[RxPacketError] The register cannot be accessed so."};
    // The low seven bits are a code and the top bit is a separate alert flag. 0x80 alone gives the
    // alert text; 0x84 gives the text of code 4 and the alert goes unmentioned, so a caller that
    // needs it must test the bit itself.
    const uint8_t code = error & 0x7F;
    if (code == 0) return (error & 0x80) != 0 ? "[RxPacketError] The servo reports a hardware alert." : "";
    return code < sizeof kTexts / sizeof kTexts[0] ? kTexts[code] : "[RxPacketError] Unknown error code.";
  }

  // Each bit is an error of its own and several can be set; the lowest one decides the text. 0x24
  // has bits 2 and 5 and reads as overheated. Bit 7 has no text and ends in the unknown one.
  static const char *errorTextV1(uint8_t error) {
    static const char *const kTexts[] = {"[RxPacketError] Input voltage out of range.",
                                         "[RxPacketError] Goal position beyond the angle limits.",
                                         "[RxPacketError] The servo is overheated.",
                                         "[RxPacketError] A value is out of range.",
                                         "[RxPacketError] The servo received a packet with a wrong checksum.",
                                         "[RxPacketError] The servo is overloaded.",
                                         "[RxPacketError] The servo does not know the instruction."};
    for (size_t bit = 0; bit < sizeof kTexts / sizeof kTexts[0]; ++bit)
      if ((error & (1u << bit)) != 0) return kTexts[bit];
    return error == 0 ? "" : "[RxPacketError] Unknown error bit.";
  }

  // Protocol 1.0 has one byte for each field, so address and length must stay below 256 there; 2.0
  // takes the full 16 bits.
  std::vector<uint8_t> readParams(uint16_t address, uint16_t length) const {
    std::vector<uint8_t> params;
    if (!v2()) return {static_cast<uint8_t>(address), static_cast<uint8_t>(length)};
    storeLe(params, address, 2);
    storeLe(params, length, 2);
    return params;
  }

  // The number of data bytes is not sent as a field of its own: the servo gets it from the
  // packet's LENGTH.
  std::vector<uint8_t> writeParams(uint16_t address, uint16_t length, const uint8_t *data) const {
    std::vector<uint8_t> params;
    if (v2())
      storeLe(params, address, 2);
    else
      params.push_back(static_cast<uint8_t>(address));
    params.insert(params.end(), data, data + length);
    return params;
  }

  // Frames and writes one instruction. The port stays marked in use (the status is still to come);
  // nothing already on the line is flushed.
  int send(PortHandler *port, uint8_t id, uint8_t instruction, const uint8_t *params, size_t paramLength) {
    // Leaves the mark as it is, since it belongs to the transaction under way. The two failures
    // further down clear it, because there it was set by this call. After success the caller has
    // to clear it, or each later request on the port is refused.
    if (port->is_using_) return COMM_PORT_BUSY;
    port->is_using_ = true;
    std::vector<uint8_t> body{instruction};
    if (paramLength > 0) body.insert(body.end(), params, params + paramLength);
    uint8_t packet[camarm::wire::kMaxPacketLength];
    // A length of 0 means the codec could not frame the packet, for instance because it does not
    // fit the buffer; nothing has been written then.
    const size_t length = camarm::wire::encodePacket(m_protocol, id, body.data(), body.size(), packet, sizeof packet);
    if (length == 0) {
      port->is_using_ = false;
      return COMM_TX_ERROR;
    }
    // A partial write counts as failure too, and the rest is not sent later. On a non-blocking
    // port that can happen when the output buffer is full.
    if (port->writePort(packet, static_cast<int>(length)) != static_cast<int>(length)) {
      port->is_using_ = false;
      return COMM_TX_FAIL;
    }
    return COMM_SUCCESS;
  }

  // For requests without a status, and so without a deadline: the port is free again as soon as
  // the bytes are handed over.
  int sendOnly(PortHandler *port, uint8_t id, uint8_t instruction, const std::vector<uint8_t> &params) {
    const int result = send(port, id, instruction, params.data(), params.size());
    port->is_using_ = false;
    return result;
  }

  // A request whose status carries no data, received into a buffer the size of that status.
  int simpleTransact(PortHandler *port, uint8_t id, uint8_t instruction, const std::vector<uint8_t> &params,
                     uint8_t *error) {
    // 11 bytes are the 2.0 status without data; in 1.0 only 6 of them are offered as capacity. A
    // status that carries even one parameter therefore does not fit and ends the call with
    // COMM_RX_CORRUPT.
    uint8_t rx[11] = {};
    return transact(port, id, instruction, params.data(), params.size(), 0, rx, statusLength(0), error);
  }

  // The common path of a request with its status: send marks the port, the deadline is set,
  // receiveFrom waits and the mark is cleared on each way out. COMM_SUCCESS only says that an
  // intact status came; whether the servo accepted the request is in `error`, which is written on
  // that result alone and may be null.
  int transact(PortHandler *port, uint8_t id, uint8_t instruction, const uint8_t *params, size_t paramLength,
               size_t replyParams, uint8_t *rx, size_t capacity, uint8_t *error) {
    int result = send(port, id, instruction, params, paramLength);
    if (result != COMM_SUCCESS) return result;
    // Nobody answers a broadcast here, so success means sent. `rx` and `error` keep what they
    // held.
    if (id == BROADCAST_ID) {
      port->is_using_ = false;
      return result;
    }
    // The cast selects the overload that takes a packet length; a size_t would be ambiguous
    // between that and the one in milliseconds. Set after the write, so that the wait starts once
    // the request is handed over.
    port->setPacketTimeout(static_cast<uint16_t>(statusLength(replyParams)));
    result = receiveFrom(port, id, rx, capacity);
    port->is_using_ = false;
    if (result == COMM_SUCCESS && error != nullptr) *error = rx[errorAt()];
    return result;
  }

  // `width` must be at most 4, the size of the local buffer, and no larger than T. `*data` keeps
  // its old value when the read fails.
  template <typename T>
  int readValueRx(PortHandler *port, uint8_t id, uint16_t width, T *data, uint8_t *error) {
    uint8_t bytes[4] = {};
    const int result = readRx(port, id, width, bytes, error);
    if (result == COMM_SUCCESS && data != nullptr) *data = static_cast<T>(loadLe(bytes, width));
    return result;
  }

  // As readValueRx, but sends the request too.
  template <typename T>
  int readValueTxRx(PortHandler *port, uint8_t id, uint16_t address, uint16_t width, T *data, uint8_t *error) {
    uint8_t bytes[4] = {};
    const int result = readTxRx(port, id, address, width, bytes, error);
    if (result == COMM_SUCCESS && data != nullptr) *data = static_cast<T>(loadLe(bytes, width));
    return result;
  }

  // One uint32_t carries all three widths, and only the low `width` bytes are sent. Without
  // `awaitStatus` the error pointer is ignored.
  int writeValue(PortHandler *port, uint8_t id, uint16_t address, uint32_t value, uint16_t width, uint8_t *error,
                 bool awaitStatus) {
    std::vector<uint8_t> bytes;
    storeLe(bytes, value, width);
    return awaitStatus ? writeTxRx(port, id, address, width, bytes.data(), error)
                       : writeTxOnly(port, id, address, width, bytes.data());
  }

  // Sync and bulk reads: the instruction to every servo at once; the statuses are read with readRx. The
  // deadline covers all of them.
  int groupReadTx(PortHandler *port, uint8_t instruction, uint16_t address, uint16_t length, const uint8_t *param,
                  uint16_t paramLength) {
    const bool bulk = instruction == INST_BULK_READ || instruction == INST_FAST_BULK_READ;
    // From here on, 1.0 can only mean a plain bulk read. The sync branch below relies on this when
    // it writes two-byte fields without asking for the protocol.
    if (!v2() && instruction != INST_BULK_READ) return COMM_NOT_AVAILABLE;
    std::vector<uint8_t> params;
    size_t expected = 0;
    if (!bulk) {
      storeLe(params, address, 2);
      storeLe(params, length, 2);
      // `paramLength` is the number of servos here, as each ID is one byte. Three servos with 4
      // bytes each in 2.0: (11 + 4) * 3 = 45 bytes.
      expected = statusLength(length) * paramLength;
    } else if (v2()) {
      // An entry is ID, address and length, 1 + 2 + 2 bytes, so the length is at offset 3. An
      // incomplete entry at the end adds nothing to the deadline but is still sent.
      for (size_t at = 0; at + 5 <= paramLength; at += 5) expected += statusLength(loadLe(param + at + 3, 2));
    } else {
      // Protocol 1.0 wants a zero byte ahead of the entries. An entry is length, ID and address in
      // one byte each, so the length comes first.
      params.push_back(0x00);
      for (size_t at = 0; at + 3 <= paramLength; at += 3) expected += statusLength(param[at]);
    }
    params.insert(params.end(), param, param + paramLength);
    const int result = send(port, BROADCAST_ID, instruction, params.data(), params.size());
    // The overload takes 16 bits. Without the limit a sum of 65546 would wrap to 10 and the
    // deadline would pass long before the statuses are in.
    if (result == COMM_SUCCESS) port->setPacketTimeout(static_cast<uint16_t>(std::min<size_t>(expected, 0xFFFF)));
    port->is_using_ = false;
    return result;
  }

  // Statuses until one of `id` (or a failure): the others are skipped.
  int receiveFrom(PortHandler *port, uint8_t id, uint8_t *rx, size_t capacity) {
    // The deadline is not renewed for a skipped status, while the hold limit in receive starts
    // again with each. A skipped status is lost, so after a group read the IDs must be asked for
    // in the order in which the servos answer.
    int result = COMM_RX_FAIL;
    do {
      result = receive(port, rx, capacity, false);
    } while (result == COMM_SUCCESS && rx[idAt()] != id);
    return result;
  }

  // What the first bytes of `rx` are.
  enum class Start { NoHeader, Noise, Header };
  // Tells receive what to do with the bytes it has. NoHeader means that the first `headerAt` bytes
  // can go, whether a header follows there or not. Noise is a header at the front whose fields
  // cannot belong to a status. Only Header makes the LENGTH field worth reading. Needs at least
  // the shortest status in `rx`, as fields up to index 7 are read.
  Start classify(const uint8_t *rx, size_t have, size_t &headerAt) const {
    static const uint8_t kSignature[] = {0xFF, 0xFF, 0xFD};
    const size_t signature = headerSignature();
    headerAt = have;
    for (size_t at = 0; at + signature <= have; ++at) {
      if (std::equal(kSignature, kSignature + signature, rx + at)) {
        headerAt = at;
        break;
      }
    }
    // No complete signature found. For 2.0 up to two trailing FFs are kept, for 1.0 one; the rest
    // is dropped. As receive asks only with 6 or 11 bytes at hand, at least some bytes go each
    // time and the search moves on.
    if (headerAt == have) {
      // Keep the FFs at the end: they may start a header.
      while (headerAt > 0 && have - headerAt < signature - 1 && rx[headerAt - 1] == 0xFF) --headerAt;
      return Start::NoHeader;
    }
    if (headerAt > 0) return Start::NoHeader;
    // In 2.0 the instruction byte tells a status from an echo, and LENGTH is at least 4:
    // instruction, error and CRC. In 1.0 only the ID and a LENGTH of at least 2 can be checked.
    // There FF FF FF 01 matches the signature at once, fails on the ID FF, and is found properly
    // after one byte is dropped.
    const bool ok = v2() ? rx[3] == 0x00 && rx[4] <= MAX_ID && loadLe(rx + 5, 2) >= 4 && rx[7] == INST_STATUS
                         : rx[2] <= 0xFD && rx[3] >= 2;
    return ok ? Start::Header : Start::Noise;
  }

  // A status cut short, rather than noise or an echo.
  bool startsAStatus(const uint8_t *rx, size_t have) const {
    // Asked when the deadline has passed, to choose between COMM_RX_CORRUPT and COMM_RX_TIMEOUT.
    // In 1.0 two FFs are enough. In 2.0 the FD must follow, and from eight bytes on the
    // instruction byte must be that of a status, so a cut-off echo counts as a timeout.
    if (have < headerSignature() || rx[0] != 0xFF || rx[1] != 0xFF) return false;
    return !v2() || (have >= 8 ? rx[2] == 0xFD && rx[7] == INST_STATUS : have < 3 || rx[2] == 0xFD);
  }

  // LENGTH counts everything after itself, checksum included, and in 2.0 the stuffed bytes too. A
  // 2.0 ping status has LENGTH 7, so 7 + 7 = 14.
  size_t claimedLength(const uint8_t *rx) const { return bodyAt() + (v2() ? loadLe(rx + 5, 2) : rx[3]); }

  // The 2.0 CRC covers the whole packet before it, header and stuffing included, so this must run
  // before unstuff. The 1.0 checksum leaves out the two FFs and itself: for 6 bytes it covers the
  // 3 from ID to error.
  bool checksumRight(const uint8_t *rx, size_t total) const {
    if (v2()) return camarm::wire::crc16(rx, total - 2) == loadLe(rx + total - 2, 2);
    return camarm::wire::checksum8(rx + 2, total - 3) == rx[total - 1];
  }

  // Removes the byte stuffed after each FF FF FD in the body; LENGTH follows.
  static void unstuff(uint8_t *rx, size_t total) {
    // Works in place: `out` never gets ahead of `in`, so no byte is overwritten before it is read.
    // Both start right after LENGTH, and the loop stops short of the CRC.
    size_t out = 7;
    for (size_t in = 7; in < total - 2; ++in) {
      const bool stuffed =
          out >= 10 && rx[in] == 0xFD && rx[out - 3] == 0xFF && rx[out - 2] == 0xFF && rx[out - 1] == 0xFD;
      if (!stuffed) rx[out++] = rx[in];
    }
    // The CRC moves up behind the shortened body but keeps its value. It belongs to the stuffed
    // bytes, so checksumRight would no longer hold for this packet.
    rx[out] = rx[total - 2];
    rx[out + 1] = rx[total - 1];
    // With one byte removed from a packet of 16, `out` ends at 13 and LENGTH becomes 13 + 2 - 7 =
    // 8 instead of 9.
    const size_t length = out + 2 - 7;
    rx[5] = static_cast<uint8_t>(length);
    rx[6] = static_cast<uint8_t>(length >> 8);
  }

  // One status packet, as many bytes read as it claims and no more, into `rx` of `capacity` bytes.
  int receive(PortHandler *port, uint8_t *rx, size_t capacity, bool skipStuffing) {
    const size_t minimum = statusLength(0);
    // `want` is how many bytes must be there before the packet is looked at again: first the
    // shortest status, then the length its header claims. It never exceeds `capacity`, which every
    // caller makes at least statusLength(0).
    size_t want = minimum;
    size_t have = 0;
    const Clock::time_point start = Clock::now();
    // Set back so that a line silent from the start counts as quiet at once and an expired
    // deadline is noticed without a further wait.
    Clock::time_point lastByte = start - kQuietAfter;
    // Moves the remaining bytes to the front. `want` falls back to the minimum because the length
    // claimed so far belonged to a header that is now gone.
    const auto drop = [&](size_t count) {
      std::copy(rx + count, rx + have, rx);
      have -= count;
      want = minimum;
    };
    int got = 0;
    // The first round reads before it looks at the deadline, so a readRx that comes late still
    // gets one read of what is already waiting.
    for (bool firstRound = true;; firstRound = false) {
      if (!firstRound) {
        const Clock::time_point now = Clock::now();
        // Protocol 2.0 looks at its deadline only while no byte comes.
        const bool deadlineSeen = !v2() || (got <= 0 && now - lastByte >= kQuietAfter);
        // In 1.0 this is checked each round, even while bytes arrive. In 2.0 the line must also
        // have been silent for kQuietAfter.
        if (deadlineSeen && port->isPacketTimeout()) return startsAStatus(rx, have) ? COMM_RX_CORRUPT : COMM_RX_TIMEOUT;
        // Counted from the start of this receive, not from the deadline.
        if (now - start > kHoldLimit) return heldTooLong();
        // Sleeps only after a round without bytes, so a busy line is read without delay.
        if (got <= 0) std::this_thread::sleep_for(kPollPause);
      }
      got = 0;
      if (have < want) {
        // Asking only for what is missing leaves the bytes of the next status in the port, where
        // the next receive finds them. This is what lets several statuses of a group read follow
        // one another.
        got = port->readPort(rx + have, static_cast<int>(want - have));
        if (got > 0) {
          have += static_cast<size_t>(got);
          lastByte = Clock::now();
        }
      }
      if (have < want) continue;
      size_t headerAt = 0;
      const Start what = classify(rx, have, headerAt);
      if (what == Start::NoHeader) {
        drop(headerAt);
        continue;
      }
      const size_t total = what == Start::Header ? claimedLength(rx) : 0;
      // A length beyond both limits is taken for a false header, and the search goes on one byte
      // further. For a 2.0 write with room for 11, a claim of 14 goes to overrun below, while one
      // of 2000 is dropped here.
      if (what == Start::Noise || total > std::max(kRxCapacity, capacity)) {
        drop(1);
        continue;
      }
      // Must come before `want` is raised, as the next read would otherwise write past `rx`.
      if (total > capacity) return overrun(total, capacity);
      // A 2.0 status with 4 data bytes passes here with 11 bytes at hand; `want` becomes 15 and
      // the next rounds fetch the other 4.
      if (have < total) {
        want = total;
        continue;
      }
      // The packet's bytes are used up by now, so the next call starts behind them.
      if (!checksumRight(rx, total)) return COMM_RX_CORRUPT;
      if (v2() && !skipStuffing) unstuff(rx, total);
      return COMM_SUCCESS;
    }
  }

  // Where the maker's SDK would go on waiting, the call ends still "receiving": a caller that expected
  // a timeout sees that it would have been held.
  static int heldTooLong() {
    std::fprintf(stderr,
                 "dynamixel SDK stand-in: a line that keeps sending held this call for %lld s; the maker's SDK "
                 "would still be waiting\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kHoldLimit).count()));
    return COMM_RX_WAITING;
  }

  // Only the shortest status has been read when this is called. The rest of the oversized packet
  // stays in the port and reaches the next receive, which has to search past it.
  static int overrun(size_t total, size_t capacity) {
    std::fprintf(stderr,
                 "dynamixel SDK stand-in: a status packet of %zu bytes does not fit the %zu-byte buffer of this "
                 "call; the maker's SDK would crash here\n",
                 total, capacity);
    return COMM_RX_CORRUPT;
  }

  // Set once in the constructor. All offsets, lengths and checks derive from it, so it must not
  // change while a call is running.
  Protocol m_protocol;
};

}  // namespace

// One shared instance per protocol version, never deleted.
PacketHandler *PacketHandler::getPacketHandler(float protocol_version) {
  // Both are created on the first call, whichever version is asked for; the language makes this
  // initialisation happen once even with several threads. Callers share the pointer and must not
  // delete it.
  static StandinPacketHandler *const v1 = new StandinPacketHandler(Protocol::V1);
  static StandinPacketHandler *const v2 = new StandinPacketHandler(Protocol::V2);
  return camarm::wire::protocolFromVersion(protocol_version) == Protocol::V1 ? static_cast<PacketHandler *>(v1)
                                                                             : static_cast<PacketHandler *>(v2);
}

}  // namespace dynamixel
