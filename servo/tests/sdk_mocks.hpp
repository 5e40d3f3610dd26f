// gmock doubles of the servo SDK's two handler classes, and control over the SDK's factory functions
// (defined in sdk_mocks.cpp, which replaces the SDK library in the unit tests).
#ifndef CAMARM_SERVO_TESTS_SDK_MOCKS_HPP
#define CAMARM_SERVO_TESTS_SDK_MOCKS_HPP

#include <dynamixel_sdk/dynamixel_sdk.h>
#include <gmock/gmock.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

class MockPortHandler : public dynamixel::PortHandler {
 public:
  ~MockPortHandler() override { Die(); }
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

class MockPacketHandler : public dynamixel::PacketHandler {
 public:
  ~MockPacketHandler() override { Die(); }
  MOCK_METHOD(void, Die, ());
  MOCK_METHOD(float, getProtocolVersion, (), (override));
  MOCK_METHOD(int, txPacket, (dynamixel::PortHandler *, uint8_t *), (override));
  MOCK_METHOD(int, rxPacket, (dynamixel::PortHandler *, uint8_t *), (override));
  MOCK_METHOD(int, txRxPacket, (dynamixel::PortHandler *, uint8_t *, uint8_t *, uint8_t *), (override));
  MOCK_METHOD(int, ping, (dynamixel::PortHandler *, uint8_t, uint8_t *), (override));
  MOCK_METHOD(int, ping, (dynamixel::PortHandler *, uint8_t, uint16_t *, uint8_t *), (override));
  MOCK_METHOD(int, readTxRx, (dynamixel::PortHandler *, uint8_t, uint16_t, uint16_t, uint8_t *, uint8_t *),
              (override));
  MOCK_METHOD(int, read1ByteTxRx, (dynamixel::PortHandler *, uint8_t, uint16_t, uint8_t *, uint8_t *),
              (override));
  MOCK_METHOD(int, read2ByteTxRx, (dynamixel::PortHandler *, uint8_t, uint16_t, uint16_t *, uint8_t *),
              (override));
  MOCK_METHOD(int, writeTxRx, (dynamixel::PortHandler *, uint8_t, uint16_t, uint16_t, uint8_t *, uint8_t *),
              (override));
  MOCK_METHOD(int, write1ByteTxRx, (dynamixel::PortHandler *, uint8_t, uint16_t, uint8_t, uint8_t *),
              (override));
  MOCK_METHOD(int, write2ByteTxRx, (dynamixel::PortHandler *, uint8_t, uint16_t, uint16_t, uint8_t *),
              (override));
};

// What the SDK factories hand out and what they were asked for. Reset it in every test.
struct SdkFactory {
  std::deque<dynamixel::PortHandler *> portHandlers;  // handed out in order; nullptr once empty
  std::map<float, dynamixel::PacketHandler *> packetHandlers;  // by protocol version; nullptr if absent
  std::vector<std::string> portNames;  // arguments of getPortHandler, in call order
  std::vector<float> versions;         // arguments of getPacketHandler, in call order
  std::vector<std::string> events;     // "getPortHandler" / "getPacketHandler", interleaved with a test's own

  static SdkFactory &instance();
  void reset() { *this = SdkFactory(); }
};

#endif  // CAMARM_SERVO_TESTS_SDK_MOCKS_HPP
