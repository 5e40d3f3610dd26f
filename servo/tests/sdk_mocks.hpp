// SPDX-License-Identifier: Apache-2.0
// gmock doubles of the servo SDK's two handler classes, and control over the SDK's factory functions
// (defined in sdk_mocks.cpp, which replaces the SDK library in the unit tests). They derive from the
// SDK the build chose; both SDKs declare the same members in the same order.
#ifndef CAMARM_SERVO_TESTS_SDK_MOCKS_HPP
#define CAMARM_SERVO_TESTS_SDK_MOCKS_HPP

#include <gmock/gmock.h>
#include <camarm/servo_sdk.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

using SdkPort = camarm::sdk::PortHandler;

class MockPortHandler : public camarm::sdk::PortHandler {
 public:
  // gmock's way to expect the destruction; a failing expectation is reported, not thrown.
  ~MockPortHandler() override { Die(); }  // NOLINT(bugprone-exception-escape)
  MOCK_METHOD(void, Die, ());
  MOCK_METHOD(bool, openPort, (), (override));
  MOCK_METHOD(void, closePort, (), (override));
  MOCK_METHOD(void, clearPort, (), (override));
  MOCK_METHOD(void, setPortName, (const char *), (override));
  MOCK_METHOD(char *, getPortName, (), (override));
  MOCK_METHOD(bool, setBaudRate, (const int), (override));
  MOCK_METHOD(int, getBaudRate, (), (override));
  MOCK_METHOD(int, getBytesAvailable, (), (override));
  MOCK_METHOD(int, readPort, (uint8_t *, int), (override));
  MOCK_METHOD(int, writePort, (uint8_t *, int), (override));
  MOCK_METHOD(void, setPacketTimeout, (uint16_t), (override));
  MOCK_METHOD(void, setPacketTimeout, (double), (override));
  MOCK_METHOD(bool, isPacketTimeout, (), (override));
};

class MockPacketHandler : public camarm::sdk::PacketHandler {
 public:
  ~MockPacketHandler() override { Die(); }  // NOLINT(bugprone-exception-escape): as ~MockPortHandler
  MOCK_METHOD(void, Die, ());
  MOCK_METHOD(float, getProtocolVersion, (), (override));
  MOCK_METHOD(const char *, getTxRxResult, (int), (override));
  MOCK_METHOD(const char *, getRxPacketError, (uint8_t), (override));
  MOCK_METHOD(int, txPacket, (SdkPort *, uint8_t *), (override));
  MOCK_METHOD(int, rxPacket, (SdkPort *, uint8_t *, bool), (override));
  MOCK_METHOD(int, txRxPacket, (SdkPort *, uint8_t *, uint8_t *, uint8_t *), (override));
  MOCK_METHOD(int, ping, (SdkPort *, uint8_t, uint8_t *), (override));
  MOCK_METHOD(int, ping, (SdkPort *, uint8_t, uint16_t *, uint8_t *), (override));
  MOCK_METHOD(int, broadcastPing, (SdkPort *, std::vector<uint8_t> &), (override));
  MOCK_METHOD(int, action, (SdkPort *, uint8_t), (override));
  MOCK_METHOD(int, reboot, (SdkPort *, uint8_t, uint8_t *), (override));
  MOCK_METHOD(int, clearMultiTurn, (SdkPort *, uint8_t, uint8_t *), (override));
  MOCK_METHOD(int, clearError, (SdkPort *, uint8_t, uint8_t *), (override));
  MOCK_METHOD(int, factoryReset, (SdkPort *, uint8_t, uint8_t, uint8_t *), (override));
  MOCK_METHOD(int, readTx, (SdkPort *, uint8_t, uint16_t, uint16_t), (override));
  MOCK_METHOD(int, readRx, (SdkPort *, uint8_t, uint16_t, uint8_t *, uint8_t *), (override));
  MOCK_METHOD(int, readTxRx, (SdkPort *, uint8_t, uint16_t, uint16_t, uint8_t *, uint8_t *), (override));
  MOCK_METHOD(int, read1ByteTx, (SdkPort *, uint8_t, uint16_t), (override));
  MOCK_METHOD(int, read1ByteRx, (SdkPort *, uint8_t, uint8_t *, uint8_t *), (override));
  MOCK_METHOD(int, read1ByteTxRx, (SdkPort *, uint8_t, uint16_t, uint8_t *, uint8_t *), (override));
  MOCK_METHOD(int, read2ByteTx, (SdkPort *, uint8_t, uint16_t), (override));
  MOCK_METHOD(int, read2ByteRx, (SdkPort *, uint8_t, uint16_t *, uint8_t *), (override));
  MOCK_METHOD(int, read2ByteTxRx, (SdkPort *, uint8_t, uint16_t, uint16_t *, uint8_t *), (override));
  MOCK_METHOD(int, read4ByteTx, (SdkPort *, uint8_t, uint16_t), (override));
  MOCK_METHOD(int, read4ByteRx, (SdkPort *, uint8_t, uint32_t *, uint8_t *), (override));
  MOCK_METHOD(int, read4ByteTxRx, (SdkPort *, uint8_t, uint16_t, uint32_t *, uint8_t *), (override));
  MOCK_METHOD(int, writeTxOnly, (SdkPort *, uint8_t, uint16_t, uint16_t, uint8_t *), (override));
  MOCK_METHOD(int, writeTxRx, (SdkPort *, uint8_t, uint16_t, uint16_t, uint8_t *, uint8_t *), (override));
  MOCK_METHOD(int, write1ByteTxOnly, (SdkPort *, uint8_t, uint16_t, uint8_t), (override));
  MOCK_METHOD(int, write1ByteTxRx, (SdkPort *, uint8_t, uint16_t, uint8_t, uint8_t *), (override));
  MOCK_METHOD(int, write2ByteTxOnly, (SdkPort *, uint8_t, uint16_t, uint16_t), (override));
  MOCK_METHOD(int, write2ByteTxRx, (SdkPort *, uint8_t, uint16_t, uint16_t, uint8_t *), (override));
  MOCK_METHOD(int, write4ByteTxOnly, (SdkPort *, uint8_t, uint16_t, uint32_t), (override));
  MOCK_METHOD(int, write4ByteTxRx, (SdkPort *, uint8_t, uint16_t, uint32_t, uint8_t *), (override));
  MOCK_METHOD(int, regWriteTxOnly, (SdkPort *, uint8_t, uint16_t, uint16_t, uint8_t *), (override));
  MOCK_METHOD(int, regWriteTxRx, (SdkPort *, uint8_t, uint16_t, uint16_t, uint8_t *, uint8_t *), (override));
  MOCK_METHOD(int, syncReadTx, (SdkPort *, uint16_t, uint16_t, uint8_t *, uint16_t), (override));
  MOCK_METHOD(int, syncWriteTxOnly, (SdkPort *, uint16_t, uint16_t, uint8_t *, uint16_t), (override));
  MOCK_METHOD(int, bulkReadTx, (SdkPort *, uint8_t *, uint16_t), (override));
  MOCK_METHOD(int, bulkWriteTxOnly, (SdkPort *, uint8_t *, uint16_t), (override));
  MOCK_METHOD(int, fastSyncReadTx, (SdkPort *, uint16_t, uint16_t, uint8_t *, uint16_t), (override));
  MOCK_METHOD(int, fastBulkReadTx, (SdkPort *, uint8_t *, uint16_t), (override));
};

// What the SDK factories hand out and what they were asked for. Reset it in every test.
struct SdkFactory {
  std::deque<camarm::sdk::PortHandler *> portHandlers;           // handed out in order; nullptr once empty
  std::map<float, camarm::sdk::PacketHandler *> packetHandlers;  // by protocol version; nullptr if absent
  std::vector<std::string> portNames;                            // arguments of getPortHandler, in call order
  std::vector<float> versions;                                   // arguments of getPacketHandler, in call order
  std::vector<std::string> events;  // "getPortHandler" / "getPacketHandler", interleaved with a test's own

  static SdkFactory &instance();
  void reset() { *this = SdkFactory(); }
};

#endif  // CAMARM_SERVO_TESTS_SDK_MOCKS_HPP
