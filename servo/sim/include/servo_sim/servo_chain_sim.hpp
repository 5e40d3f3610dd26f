// A simulated chain of servos behind a pseudo-terminal, for tests and for running robot programs
// without hardware. Clients open devicePath() with the serial layer like a USB adapter; a thread answers
// the instruction packets it reads as the servos of the chain would.
//
// Each servo has the control table of the robot's servos in a 64-byte memory: identity and limits in the
// EEPROM area (model number 0-1 = 350, firmware 2, ID 3, baud-rate index 4, return delay 5, angle limits
// 6-9, control mode 11, temperature and voltage limits 12-14, maximum torque 15-16, status return level
// 17, shutdown 18) and the RAM area from 24 (torque enable 24, LED 25, gains 27-29, goal position 30-31,
// moving speed 32-33, torque limit 35-36, present position 37-38, present speed, load, voltage,
// temperature, registered, moving and hardware error 39-50, all read-only from 37 on). Writes to
// read-only bytes, beyond the table, or to the EEPROM area while torque is on are refused with the
// access error (protocol 1.0 has none: its range error stands in); a goal position above 1023, an ID
// above 252, a baud-rate index above 3 or a status return level above 2 get the data range error.
// Present position follows the goal position at once, or by at most `motionStep` per read of it.
//
// Timing: every reply starts after the servo's return delay (register 5, 2 microseconds a unit, 500
// microseconds by default). A broadcast ping (protocol 2.0) is answered by every servo in the order of
// their IDs: the servo with ID n starts its reply n slots after the return delay, a slot being the time
// of one 14-byte ping status at the client's line speed plus 3 ms. A new ID or baud rate takes effect
// once the write's status is sent (that status still comes from the old ID); the servo then answers
// only at its new ID and rate. Reboot (protocol 2.0) acknowledges, then resets the RAM area.
#ifndef CAMARM_SERVO_SIM_SERVO_CHAIN_SIM_HPP_
#define CAMARM_SERVO_SIM_SERVO_CHAIN_SIM_HPP_

#include <cstddef>
#include <cstdint>
#include <functional>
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
  LongOtherIdPacket,  // a well-formed status of another ID with a few tens of parameter bytes, then the reply
  Delay,              // the reply after delayMs milliseconds
  Flood               // no reply: from the first instruction to the ID on, noise without end on the line
};

// One decoded instruction packet. READ: `data` holds the length parameter; WRITE: the bytes written;
// PING and REBOOT: empty, address 0.
struct Instruction {
  uint8_t id = 0;
  uint8_t instruction = 0;
  uint16_t address = 0;
  std::vector<uint8_t> data;
};

class ServoChainSim {
 public:
  // The most recent instructions that received() keeps; older ones are dropped, so that a simulator
  // that runs for days stays small.
  static constexpr size_t kReceivedLimit = 4096;

  explicit ServoChainSim(float protocolVersion = 2.0f, std::vector<uint8_t> ids = {1, 2, 3});
  ~ServoChainSim();  // stops the answering thread, closes the pty
  ServoChainSim(const ServoChainSim &) = delete;
  ServoChainSim &operator=(const ServoChainSim &) = delete;

  // False when no pseudo-terminal could be opened (devicePath() is empty then).
  bool ok() const;
  const std::string &devicePath() const;  // slave path, pass to PortHandler::getPortHandler

  // Servos are addressed by their current ID (register 3). Width from the control table.
  uint16_t registerValue(uint8_t id, uint16_t address) const;
  void setRegisterValue(uint8_t id, uint16_t address, uint16_t value);
  std::vector<uint8_t> ids() const;  // current IDs, ascending
  void setFault(uint8_t id, Fault fault, int delayMs = 0);
  // 0: present position jumps to the goal; n: it moves by at most n toward the goal on every read.
  void setMotionStep(uint16_t step);
  // 0: answer at any line speed; otherwise every servo stays silent while the client's port is set to
  // another rate, as servos do that cannot decode the bytes (and takes the rate's index in register 4
  // when the servos have that rate). A servo's own baud-rate write later moves it to its new rate.
  void setBaudRate(int baudrate);
  // A half-duplex USB adapter that hears its own transmission: every byte the client sends comes back
  // to it, ahead of any reply.
  void setEcho(bool on);
  // Called from the answering thread with one line per packet in either direction, decoded; an empty
  // function turns the log off.
  void setPacketLog(std::function<void(const std::string &)> log);

  std::vector<Instruction> received() const;  // decoded instructions in arrival order (the last kReceivedLimit)
  void clearReceived();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "none", "noreply", "crc", "otherid", "stray", "error", "long", "delay", "flood"; false for anything else.
bool faultFromName(const std::string &name, Fault &fault);

}  // namespace servo_sim

#endif  // CAMARM_SERVO_SIM_SERVO_CHAIN_SIM_HPP_
