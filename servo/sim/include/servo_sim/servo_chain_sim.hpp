// A simulated chain of servos behind a pseudo-terminal, for tests and for running robot programs
// without hardware. Clients open devicePath() with the serial layer like a USB adapter; a thread answers
// the instruction packets it reads as the servos of the chain would.
//
// Each servo has the control table of the robot's servos (model number 0-1, control mode 11 (EEPROM),
// torque enable 24, goal position 30-31, moving speed 32-33, present position 37-38 (read-only)) in a
// 64-byte memory. Writes to read-only bytes, beyond the table, or to the EEPROM area (below 24) while
// torque is on are refused with the access error (protocol 1.0 has none: its range error stands in);
// a goal position above 1023 gets the data range error. Present position follows the goal position at
// once, or by at most `motionStep` per read of it.
#ifndef CAMARM_SERVO_SIM_SERVO_CHAIN_SIM_HPP_
#define CAMARM_SERVO_SIM_SERVO_CHAIN_SIM_HPP_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace servo_sim {

// Misbehaviour of one servo, applied to each of its replies until changed.
enum class Fault {
  None,
  NoReply,            // stays silent
  BadChecksum,        // reply with a broken CRC/checksum
  OtherIdFirst,       // a well-formed status packet of another ID, then the reply
  StrayBytesFirst,    // noise, including a partial header and a header claiming a long packet, then the reply
  ErrorByte,          // reply with a non-zero error byte (hardware alert / overheat), data still sent
  LongOtherIdPacket,  // a packet of another ID whose LENGTH exceeds any receive buffer, then the reply
  Delay               // the reply after delayMs milliseconds
};

// One decoded instruction packet. READ: `data` holds the length parameter; WRITE: the bytes written;
// PING: empty, address 0.
struct Instruction {
  uint8_t id = 0;
  uint8_t instruction = 0;
  uint16_t address = 0;
  std::vector<uint8_t> data;
};

class ServoChainSim {
 public:
  explicit ServoChainSim(float protocolVersion = 2.0f, std::vector<uint8_t> ids = {1, 2, 3});
  ~ServoChainSim();  // stops the answering thread, closes the pty
  ServoChainSim(const ServoChainSim &) = delete;
  ServoChainSim &operator=(const ServoChainSim &) = delete;

  // False when no pseudo-terminal could be opened (devicePath() is empty then).
  bool ok() const;
  const std::string &devicePath() const;  // slave path, pass to PortHandler::getPortHandler

  uint16_t registerValue(uint8_t id, uint16_t address) const;  // width from the control table
  void setRegisterValue(uint8_t id, uint16_t address, uint16_t value);
  void setFault(uint8_t id, Fault fault, int delayMs = 0);
  // 0: present position jumps to the goal; n: it moves by at most n toward the goal on every read.
  void setMotionStep(uint16_t step);
  // 0: answer at any line speed; otherwise stay silent while the client's port is set to another rate,
  // as servos do that cannot decode the bytes.
  void setBaudRate(int baudrate);

  std::vector<Instruction> received() const;  // decoded instructions in arrival order
  void clearReceived();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "none", "noreply", "crc", "otherid", "stray", "error", "long", "delay"; false for anything else.
bool faultFromName(const std::string &name, Fault &fault);

}  // namespace servo_sim

#endif  // CAMARM_SERVO_SIM_SERVO_CHAIN_SIM_HPP_
