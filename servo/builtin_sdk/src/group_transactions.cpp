// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <cstring>

#include "camarm/builtin_sdk/byte_order.hpp"
#include "camarm/builtin_sdk/group_bulk_read.hpp"
#include "camarm/builtin_sdk/group_bulk_write.hpp"
#include "camarm/builtin_sdk/group_sync_read.hpp"
#include "camarm/builtin_sdk/group_sync_write.hpp"
#include "camarm/builtin_sdk/result_codes.hpp"

namespace camarm::builtin_sdk {
namespace {

// The parameter area of one group instruction; its length field is 16 bits wide.
using Params = std::vector<uint8_t>;

// Low byte first, as the servos' words are laid out: 0x0184 is appended as 0x84, 0x01.
void appendWord(Params &params, uint16_t word) {
  params.push_back(loByte(word));
  params.push_back(hiByte(word));
}

// Asked before a size is cast to uint16_t: 65536 bytes would otherwise be announced as 0.
bool fitsLengthField(const Params &params) {
  return params.size() <= 0xFFFF;
}

}  // namespace

// Every version but 1.0 counts as protocol 2.0.
bool GroupHandler::protocol2() const {
  return m_pPacket->getProtocolVersion() != 1.0f;
}

// Null when the ID was not added. The pointer goes into m_vEntries, so it must not be kept across
// add(), remove() or clear().
const GroupHandler::Entry *GroupHandler::find(uint8_t id) const {
  const auto at = std::find_if(m_vEntries.begin(), m_vEntries.end(), [id](const Entry &e) { return e.id == id; });
  return at == m_vEntries.end() ? nullptr : &*at;
}

bool GroupHandler::add(uint8_t id, uint16_t address, uint16_t length, const uint8_t *data) {
  if (find(id) != nullptr) return false;
  m_vEntries.push_back(Entry{id, address, length, {}, 0});
  m_bReceived = false;
  // The entry goes in with empty data and change() fills it, so that sizing and copying stand in
  // one place. As duplicates were refused above, change() finds exactly the entry just appended.
  if (!change(id, address, length, data)) {
    m_vEntries.pop_back();
    return false;
  }
  return true;
}

// A write's entry takes a copy of `data`; a read's entry (data null) gets room for its status.
bool GroupHandler::change(uint8_t id, uint16_t address, uint16_t length, const uint8_t *data) {
  const auto at = std::find_if(m_vEntries.begin(), m_vEntries.end(), [id](const Entry &e) { return e.id == id; });
  if (at == m_vEntries.end()) return false;
  at->address = address;
  at->length = length;
  if (data != nullptr) {
    at->data.assign(data, data + length);
  } else {
    at->data.assign(length, 0);
  }
  // Statuses already read no longer match the entries, so nothing is available until the next
  // complete receive.
  m_bReceived = false;
  return true;
}

// The remaining entries keep their order, which is the order in which statuses are expected. An ID
// that is not in changes no entry, but the data received still stop being available.
void GroupHandler::remove(uint8_t id) {
  m_vEntries.erase(std::remove_if(m_vEntries.begin(), m_vEntries.end(), [id](const Entry &e) { return e.id == id; }),
                   m_vEntries.end());
  m_bReceived = false;
}

void GroupHandler::clear() {
  m_vEntries.clear();
  m_bReceived = false;
}

// The request set the deadline for all statuses; the packet handler keeps the bytes one read brings
// beyond its own status for the next.
int GroupHandler::receiveAll() {
  // Lowered first and raised only after the last status, so that an early return leaves no data
  // available, not even those of the servos that did answer.
  m_bReceived = false;
  if (m_vEntries.empty()) return kCommNotAvailable;
  for (Entry &entry : m_vEntries) {
    entry.error = 0;
    // A servo that refuses the read still gives kCommSuccess, with an error byte and no data. Its
    // bytes then read as 0 rather than as values of an earlier round; getError() tells the two
    // apart.
    std::fill(entry.data.begin(), entry.data.end(), 0);
    uint8_t error = 0;
    // The buffer holds entry.length bytes, because change() sets the length and sizes the data
    // together.
    const int result = m_pPacket->readRx(m_pPort, entry.id, entry.length, entry.data.data(), &error);
    if (result != kCommSuccess) return result;
    entry.error = error;
  }
  m_bReceived = true;
  return kCommSuccess;
}

bool GroupHandler::available(uint8_t id, uint16_t address, uint16_t length) const {
  const Entry *entry = m_bReceived ? find(id) : nullptr;
  if (entry == nullptr) return false;
  // The ends are compared in 32 bits, since 0xFFFF + 2 would wrap to 1 in 16. With 4 bytes read at
  // 132, a request for 2 at 134 ends at 136 and fits; one for 4 at 134 ends at 138 and does not.
  const uint32_t end = static_cast<uint32_t>(address) + length;
  return address >= entry->address && end <= static_cast<uint32_t>(entry->address) + entry->length;
}

uint32_t GroupHandler::value(uint8_t id, uint16_t address, uint16_t length) const {
  if (!available(id, address, length)) return 0;
  const Entry &entry = *find(id);
  // available() has made sure that the offset is not negative and the bytes lie inside the data:
  // address 134 in a range from 132 starts at bytes[2].
  const uint8_t *bytes = entry.data.data() + (address - entry.address);
  switch (length) {
    case 1:
      return bytes[0];
    case 2:
      return makeWord(bytes[0], bytes[1]);
    case 4:
      // The bytes 0x78 0x56 0x34 0x12 give the words 0x5678 and 0x1234, and so 0x12345678.
      return makeDword(makeWord(bytes[0], bytes[1]), makeWord(bytes[2], bytes[3]));
    default:
      return 0;
  }
}

// Does not ask for m_bReceived, so the error byte of a servo that answered can be read even when a
// later one failed.
bool GroupHandler::errorOf(uint8_t id, uint8_t *error) const {
  const Entry *entry = find(id);
  if (entry == nullptr) return false;
  if (error != nullptr) *error = entry->error;
  return entry->error != 0;
}

// Sync write: address and length once, then each servo's ID and bytes.
bool GroupSyncWrite::addParam(uint8_t id, uint8_t *data) {
  // Null is refused here because add() takes it for a read's entry and would fill the data with
  // zeros, which txPacket() would then write to the servo.
  return data != nullptr && add(id, m_uStartAddress, m_uDataLength, data);
}

void GroupSyncWrite::removeParam(uint8_t id) {
  remove(id);
}

bool GroupSyncWrite::changeParam(uint8_t id, uint8_t *data) {
  return data != nullptr && change(id, m_uStartAddress, m_uDataLength, data);
}

void GroupSyncWrite::clearParam() {
  clear();
}

int GroupSyncWrite::txPacket() {
  if (m_vEntries.empty()) return kCommNotAvailable;
  Params params;
  // Each servo takes 1 + m_uDataLength bytes: two servos with 2 bytes each make 6.
  for (const Entry &entry : m_vEntries) {
    params.push_back(entry.id);
    params.insert(params.end(), entry.data.begin(), entry.data.end());
  }
  if (!fitsLengthField(params)) return kCommTxError;
  return m_pPacket->syncWriteTxOnly(m_pPort, m_uStartAddress, m_uDataLength, params.data(),
                                    static_cast<uint16_t>(params.size()));
}

// Bulk write: each servo's ID, address, length and bytes.
bool GroupBulkWrite::addParam(uint8_t id, uint16_t startAddress, uint16_t dataLength, uint8_t *data) {
  return data != nullptr && add(id, startAddress, dataLength, data);
}

void GroupBulkWrite::removeParam(uint8_t id) {
  remove(id);
}

bool GroupBulkWrite::changeParam(uint8_t id, uint16_t startAddress, uint16_t dataLength, uint8_t *data) {
  return data != nullptr && change(id, startAddress, dataLength, data);
}

void GroupBulkWrite::clearParam() {
  clear();
}

int GroupBulkWrite::txPacket() {
  if (!protocol2() || m_vEntries.empty()) return kCommNotAvailable;
  Params params;
  // Each servo takes 5 bytes more than its data, as the ranges may differ from servo to servo.
  for (const Entry &entry : m_vEntries) {
    params.push_back(entry.id);
    appendWord(params, entry.address);
    appendWord(params, entry.length);
    params.insert(params.end(), entry.data.begin(), entry.data.end());
  }
  if (!fitsLengthField(params)) return kCommTxError;
  return m_pPacket->bulkWriteTxOnly(m_pPort, params.data(), static_cast<uint16_t>(params.size()));
}

// Sync read: address and length once, then the IDs.
bool GroupSyncRead::addParam(uint8_t id) {
  // On protocol 1.0 the list stays empty, so getError() finds no entry there and needs no check of
  // its own.
  return protocol2() && add(id, m_uStartAddress, m_uDataLength, nullptr);
}

void GroupSyncRead::removeParam(uint8_t id) {
  remove(id);
}

void GroupSyncRead::clearParam() {
  clear();
}

int GroupSyncRead::txPacket() {
  // Lowered before anything can fail, so that data of an earlier round are never taken for the
  // answer to this request.
  m_bReceived = false;
  if (!protocol2() || m_vEntries.empty()) return kCommNotAvailable;
  Params ids;
  for (const Entry &entry : m_vEntries) ids.push_back(entry.id);
  // The size needs no check: IDs are unique 8-bit values, so there are at most 256.
  return m_pPacket->syncReadTx(m_pPort, m_uStartAddress, m_uDataLength, ids.data(), static_cast<uint16_t>(ids.size()));
}

int GroupSyncRead::rxPacket() {
  if (!protocol2()) return kCommNotAvailable;
  return receiveAll();
}

int GroupSyncRead::txRxPacket() {
  const int sent = txPacket();
  // Without a request on the line there is no status to wait for, so a failed send returns its own
  // result at once.
  return sent == kCommSuccess ? rxPacket() : sent;
}

bool GroupSyncRead::isAvailable(uint8_t id, uint16_t address, uint16_t dataLength) {
  return protocol2() && available(id, address, dataLength);
}

uint32_t GroupSyncRead::getData(uint8_t id, uint16_t address, uint16_t dataLength) {
  return protocol2() ? value(id, address, dataLength) : 0;
}

bool GroupSyncRead::getError(uint8_t id, uint8_t *error) {
  return errorOf(id, error);
}

// Bulk read: protocol 2.0 each servo's ID, address and length (16 bits each); protocol 1.0 a zero,
// then each servo's length, ID and address (8 bits each).
bool GroupBulkRead::addParam(uint8_t id, uint16_t startAddress, uint16_t dataLength) {
  return add(id, startAddress, dataLength, nullptr);
}

void GroupBulkRead::removeParam(uint8_t id) {
  remove(id);
}

void GroupBulkRead::clearParam() {
  clear();
}

int GroupBulkRead::txPacket() {
  m_bReceived = false;
  if (m_vEntries.empty()) return kCommNotAvailable;
  Params params;
  const bool v2 = protocol2();
  if (!v2) params.push_back(0x00);
  for (const Entry &entry : m_vEntries) {
    if (v2) {
      params.push_back(entry.id);
      appendWord(params, entry.address);
      appendWord(params, entry.length);
    } else {
      // Protocol 1.0 has one byte for each field, and address 0x100 would be cut to 0. One entry
      // out of range stops the whole request before anything is sent.
      if (entry.address > 0xFF || entry.length > 0xFF) return kCommTxError;
      // The length comes before the ID here: 2 bytes at address 36 of servo 1 are 0x02, 0x01,
      // 0x24.
      params.push_back(loByte(entry.length));
      params.push_back(entry.id);
      params.push_back(loByte(entry.address));
    }
  }
  if (!fitsLengthField(params)) return kCommTxError;
  return m_pPacket->bulkReadTx(m_pPort, params.data(), static_cast<uint16_t>(params.size()));
}

int GroupBulkRead::rxPacket() {
  return receiveAll();
}

int GroupBulkRead::txRxPacket() {
  const int sent = txPacket();
  return sent == kCommSuccess ? rxPacket() : sent;
}

bool GroupBulkRead::isAvailable(uint8_t id, uint16_t address, uint16_t dataLength) {
  return available(id, address, dataLength);
}

uint32_t GroupBulkRead::getData(uint8_t id, uint16_t address, uint16_t dataLength) {
  return value(id, address, dataLength);
}

bool GroupBulkRead::getError(uint8_t id, uint8_t *error) {
  return errorOf(id, error);
}

}  // namespace camarm::builtin_sdk
