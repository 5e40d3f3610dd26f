// SPDX-License-Identifier: Apache-2.0
// The stand-in's group transactions, on its packet handler's sync and bulk members and readRx, as the
// maker's are: the parameter block in the order the IDs were added, and the statuses read in that order.
#include <algorithm>

#include "dynamixel_sdk/group_bulk_read.h"
#include "dynamixel_sdk/group_bulk_write.h"
#include "dynamixel_sdk/group_sync_read.h"
#include "dynamixel_sdk/group_sync_write.h"

namespace dynamixel {
namespace {

// Erases by shifting the rest down, which keeps the order of the remaining IDs: {3, 1, 2} without
// 1 is {3, 2}. Both the block and the reading of replies follow that order.
void forget(std::vector<uint8_t> &ids, uint8_t id) {
  ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
}

// The caller must have checked that `at + width` stays inside `bytes`; only the width is checked
// here. The bytes 0x10, 0x27 give 0x2710, which is 10000.
uint32_t littleEndian(const std::vector<uint8_t> &bytes, size_t at, uint16_t width) {
  if (width != 1 && width != 2 && width != 4) return 0;
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
  return value;
}

// [address, address + length) inside [start, start + have)?
bool within(uint16_t start, uint16_t have, uint16_t address, uint16_t length) {
  // The sums are taken in 32 bits, so a range that ends beyond 65535 does not wrap round and pass.
  // With start 132 and have 4, address 134 with length 2 fits (136 <= 136), with length 4 it does
  // not (138 > 136).
  return address >= start && static_cast<uint32_t>(address) + length <= static_cast<uint32_t>(start) + have;
}

}  // namespace

// The group keeps both pointers without owning them, so port and packet handler must outlive it.
// The flag can start as false because an empty param_ also makes txPacket build the block.
GroupHandler::GroupHandler(PortHandler *port, PacketHandler *ph) : port_(port), ph_(ph), is_param_changed_(false) {}

bool GroupHandler::onProtocol1() const {
  // 1.0 has an exact float representation, so comparing with == is reliable here.
  return ph_->getProtocolVersion() == 1.0f;
}

// --- GroupSyncWrite ----------------------------------------------------------------------------------

GroupSyncWrite::GroupSyncWrite(PortHandler *port, PacketHandler *ph, uint16_t start_address, uint16_t data_length)
    : GroupHandler(port, ph), start_address_(start_address), data_length_(data_length) {}

// `data` must point to at least data_length_ bytes. The map finds an ID quickly but sorts by it,
// so id_list_ keeps the sending order; the two must always hold the same IDs.
bool GroupSyncWrite::addParam(uint8_t id, uint8_t *data) {
  if (data_list_.count(id) != 0) return false;
  id_list_.push_back(id);
  data_list_[id].assign(data, data + data_length_);
  is_param_changed_ = true;
  return true;
}

void GroupSyncWrite::removeParam(uint8_t id) {
  if (data_list_.erase(id) == 0) return;
  forget(id_list_, id);
  is_param_changed_ = true;
}

// The ID keeps its place in the sending order; only its bytes are replaced, and the next txPacket
// rebuilds the block.
bool GroupSyncWrite::changeParam(uint8_t id, uint8_t *data) {
  auto found = data_list_.find(id);
  if (found == data_list_.end()) return false;
  found->second.assign(data, data + data_length_);
  is_param_changed_ = true;
  return true;
}

void GroupSyncWrite::clearParam() {
  id_list_.clear();
  data_list_.clear();
  param_.clear();
}

// Writes each ID followed by its data: ID 1 with bytes 0x10, 0x27 and ID 2 with 0x20, 0x03 become
// 01 10 27 02 20 03.
void GroupSyncWrite::makeParam() {
  param_.clear();
  for (uint8_t id : id_list_) {
    param_.push_back(id);
    param_.insert(param_.end(), data_list_[id].begin(), data_list_[id].end());
  }
  is_param_changed_ = false;
}

int GroupSyncWrite::txPacket() {
  if (id_list_.empty()) return COMM_NOT_AVAILABLE;
  // The block is reused between calls while nothing changes, so sending the same values again
  // costs no rebuild.
  if (is_param_changed_ || param_.empty()) makeParam();
  return ph_->syncWriteTxOnly(port_, start_address_, data_length_, param_.data(), static_cast<uint16_t>(param_.size()));
}

// --- GroupSyncRead -----------------------------------------------------------------------------------

GroupSyncRead::GroupSyncRead(PortHandler *port, PacketHandler *ph, uint16_t start_address, uint16_t data_length)
    : GroupHandler(port, ph), last_result_(false), start_address_(start_address), data_length_(data_length) {}

// Reserves the reply buffer at its full size now, because rxPacket lets readRx write straight into
// it.
bool GroupSyncRead::addParam(uint8_t id) {
  if (onProtocol1() || data_list_.count(id) != 0) return false;
  id_list_.push_back(id);
  data_list_[id].assign(data_length_, 0);
  error_list_[id] = 0;
  is_param_changed_ = true;
  return true;
}

void GroupSyncRead::removeParam(uint8_t id) {
  if (onProtocol1() || data_list_.erase(id) == 0) return;
  error_list_.erase(id);
  forget(id_list_, id);
  is_param_changed_ = true;
}

void GroupSyncRead::clearParam() {
  if (onProtocol1()) return;
  id_list_.clear();
  data_list_.clear();
  error_list_.clear();
  param_.clear();
  last_result_ = false;
}

void GroupSyncRead::makeParam() {
  // A sync read names the registers once for all servos, so its block is the bare ID list.
  param_ = id_list_;
  is_param_changed_ = false;
}

int GroupSyncRead::txPacket() {
  if (onProtocol1() || id_list_.empty()) return COMM_NOT_AVAILABLE;
  if (is_param_changed_ || param_.empty()) makeParam();
  return ph_->syncReadTx(port_, start_address_, data_length_, param_.data(), static_cast<uint16_t>(param_.size()));
}

int GroupSyncRead::rxPacket() {
  // Cleared before anything else, so that a read which fails halfway hides all data, including
  // that of servos which had already answered.
  last_result_ = false;
  if (onProtocol1() || id_list_.empty()) return COMM_NOT_AVAILABLE;
  int result = COMM_RX_FAIL;
  for (uint8_t id : id_list_) {
    result = ph_->readRx(port_, id, data_length_, data_list_[id].data(), &error_list_[id]);
    // Only a failed exchange ends the loop. A servo that answers with a non-zero error byte still
    // counts as received, and getError tells about it.
    if (result != COMM_SUCCESS) return result;
  }
  last_result_ = true;
  return result;
}

int GroupSyncRead::txRxPacket() {
  if (onProtocol1()) return COMM_NOT_AVAILABLE;
  const int result = txPacket();
  // Replies are awaited only after the instruction went out; otherwise the send's own code is
  // returned.
  return result != COMM_SUCCESS ? result : rxPacket();
}

bool GroupSyncRead::isAvailable(uint8_t id, uint16_t address, uint16_t data_length) {
  if (onProtocol1() || !last_result_ || data_list_.count(id) == 0) return false;
  return within(start_address_, data_length_, address, data_length);
}

uint32_t GroupSyncRead::getData(uint8_t id, uint16_t address, uint16_t data_length) {
  if (!isAvailable(id, address, data_length)) return 0;
  // isAvailable has established that the ID exists and the range fits, so the lookup adds no entry
  // and the index is in bounds: start 132 and address 134 give index 2.
  return littleEndian(data_list_[id], address - start_address_, data_length);
}

// `error` may be null when only the yes or no matters. An ID that is not in the group reads as
// error 0, thus false.
bool GroupSyncRead::getError(uint8_t id, uint8_t *error) {
  const auto found = error_list_.find(id);
  const uint8_t value = found != error_list_.end() ? found->second : 0;
  if (error != nullptr) *error = value;
  return value != 0;
}

// --- GroupBulkWrite ----------------------------------------------------------------------------------

GroupBulkWrite::GroupBulkWrite(PortHandler *port, PacketHandler *ph) : GroupHandler(port, ph) {}

bool GroupBulkWrite::addParam(uint8_t id, uint16_t start_address, uint16_t data_length, uint8_t *data) {
  if (onProtocol1() || data_list_.count(id) != 0) return false;
  id_list_.push_back(id);
  // Entry has default member initialisers, so this brace initialisation needs C++14 or later.
  data_list_[id] = Entry{start_address, std::vector<uint8_t>(data, data + data_length)};
  is_param_changed_ = true;
  return true;
}

void GroupBulkWrite::removeParam(uint8_t id) {
  if (onProtocol1() || data_list_.erase(id) == 0) return;
  forget(id_list_, id);
  is_param_changed_ = true;
}

bool GroupBulkWrite::changeParam(uint8_t id, uint16_t start_address, uint16_t data_length, uint8_t *data) {
  auto found = data_list_.find(id);
  // A group on protocol 1.0 refuses changes just as addParam does, so it stays empty.
  if (onProtocol1() || found == data_list_.end()) return false;
  found->second = Entry{start_address, std::vector<uint8_t>(data, data + data_length)};
  is_param_changed_ = true;
  return true;
}

void GroupBulkWrite::clearParam() {
  if (onProtocol1()) return;
  id_list_.clear();
  data_list_.clear();
  param_.clear();
}

void GroupBulkWrite::makeParam() {
  param_.clear();
  for (uint8_t id : id_list_) {
    const Entry &entry = data_list_[id];
    // Entry stores no length of its own; the size of the data is the length, and it came in as a
    // uint16_t, so the cast loses nothing.
    const auto length = static_cast<uint16_t>(entry.data.size());
    param_.insert(param_.end(),
                  {id, DXL_LOBYTE(entry.address), DXL_HIBYTE(entry.address), DXL_LOBYTE(length), DXL_HIBYTE(length)});
    // The data follows the 5 header bytes: ID 1, address 116 and 4 bytes of data start with 01 74
    // 00 04 00 and take 9 bytes altogether.
    param_.insert(param_.end(), entry.data.begin(), entry.data.end());
  }
  is_param_changed_ = false;
}

int GroupBulkWrite::txPacket() {
  if (onProtocol1() || id_list_.empty()) return COMM_NOT_AVAILABLE;
  if (is_param_changed_ || param_.empty()) makeParam();
  return ph_->bulkWriteTxOnly(port_, param_.data(), static_cast<uint16_t>(param_.size()));
}

// --- GroupBulkRead -----------------------------------------------------------------------------------

GroupBulkRead::GroupBulkRead(PortHandler *port, PacketHandler *ph) : GroupHandler(port, ph), last_result_(false) {}

// There is no protocol check here, since bulk read exists in both versions; makeParam chooses the
// layout.
bool GroupBulkRead::addParam(uint8_t id, uint16_t start_address, uint16_t data_length) {
  if (data_list_.count(id) != 0) return false;
  id_list_.push_back(id);
  data_list_[id] = Entry{start_address, data_length, std::vector<uint8_t>(data_length, 0), 0};
  is_param_changed_ = true;
  return true;
}

void GroupBulkRead::removeParam(uint8_t id) {
  if (data_list_.erase(id) == 0) return;
  forget(id_list_, id);
  is_param_changed_ = true;
}

void GroupBulkRead::clearParam() {
  id_list_.clear();
  data_list_.clear();
  param_.clear();
  last_result_ = false;
}

// Protocol 2.0: ID, address and length of 2 bytes each; protocol 1.0: length, ID, address of 1 byte.
void GroupBulkRead::makeParam() {
  param_.clear();
  for (uint8_t id : id_list_) {
    const Entry &entry = data_list_[id];
    // For ID 1, address 36 and length 2, protocol 1.0 gets 02 01 24 and protocol 2.0 gets 01 24 00
    // 02 00. The short form has one byte for the address and one for the length, so both must stay
    // below 256.
    if (onProtocol1())
      param_.insert(param_.end(), {static_cast<uint8_t>(entry.length), id, static_cast<uint8_t>(entry.address)});
    else
      param_.insert(param_.end(), {id, DXL_LOBYTE(entry.address), DXL_HIBYTE(entry.address), DXL_LOBYTE(entry.length),
                                   DXL_HIBYTE(entry.length)});
  }
  is_param_changed_ = false;
}

int GroupBulkRead::txPacket() {
  if (id_list_.empty()) return COMM_NOT_AVAILABLE;
  if (is_param_changed_ || param_.empty()) makeParam();
  return ph_->bulkReadTx(port_, param_.data(), static_cast<uint16_t>(param_.size()));
}

int GroupBulkRead::rxPacket() {
  last_result_ = false;
  if (id_list_.empty()) return COMM_NOT_AVAILABLE;
  int result = COMM_RX_FAIL;
  for (uint8_t id : id_list_) {
    Entry &entry = data_list_[id];
    // The length differs from servo to servo, so each reply is read with that of its own entry,
    // into the buffer addParam sized for it.
    result = ph_->readRx(port_, id, entry.length, entry.data.data(), &entry.error);
    if (result != COMM_SUCCESS) return result;
  }
  last_result_ = true;
  return result;
}

int GroupBulkRead::txRxPacket() {
  const int result = txPacket();
  return result != COMM_SUCCESS ? result : rxPacket();
}

bool GroupBulkRead::isAvailable(uint8_t id, uint16_t address, uint16_t data_length) {
  const auto found = data_list_.find(id);
  if (!last_result_ || found == data_list_.end()) return false;
  // Checked against this servo's own range, as every entry may cover different registers.
  return within(found->second.address, found->second.length, address, data_length);
}

uint32_t GroupBulkRead::getData(uint8_t id, uint16_t address, uint16_t data_length) {
  if (!isAvailable(id, address, data_length)) return 0;
  const Entry &entry = data_list_[id];
  // The index is relative to the entry's start address. A width other than 1, 2 or 4 yields 0 even
  // when isAvailable accepts the range.
  return littleEndian(entry.data, address - entry.address, data_length);
}

bool GroupBulkRead::getError(uint8_t id, uint8_t *error) {
  const auto found = data_list_.find(id);
  const uint8_t value = found != data_list_.end() ? found->second.error : 0;
  if (error != nullptr) *error = value;
  return value != 0;
}

}  // namespace dynamixel
