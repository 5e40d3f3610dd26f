// SPDX-License-Identifier: Apache-2.0
// The servos of a simulated chain without any device: their control tables, their answers to instruction
// packets, when each answer starts and the bytes a faulty servo puts on the line. ServoChainSim puts it
// behind a pseudo-terminal; a test can drive it with packets directly.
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
// Present position follows the goal position at once, or by at most `motionStep` per read of it, or,
// with timed motion on, at the moving speed (register 32, about 0.666 degrees a second a unit; 0 and
// anything above the model's maximum of about 545 degrees a second, 0.11 s per 60 degrees, move at that
// maximum) as time passes: present speed (39, bit 10 set while turning toward lower positions) and
// moving (49) follow it.
//
// Timing: every reply starts after the servo's return delay (register 5, 2 microseconds a unit, 500
// microseconds by default). A broadcast ping (protocol 2.0) is answered by every servo in the order of
// their IDs: the servo with ID n starts its reply n slots after the return delay, a slot being the time
// of one 14-byte ping status at the client's line speed plus 3 ms. A new ID or baud rate takes effect
// once the write's status is sent (that status still comes from the old ID); the servo then answers
// only at its new ID and rate. Reboot (protocol 2.0) acknowledges, then resets the RAM area.
//
// Group instructions to the broadcast ID (protocol 2.0: SYNC_READ, SYNC_WRITE, BULK_READ, BULK_WRITE;
// protocol 1.0: SYNC_WRITE and BULK_READ): a write changes the registers of every listed servo, with no
// status; a read makes every listed servo answer with its own read status, in the order of the list, each
// after its return delay counted from the end of the status before it (the bytes at the client's line
// speed, 1 Mbit/s when unknown). A servo takes the first entry with its ID; one that stays silent (not on
// the chain, its fault, status return level 0) takes no time on the line. A group packet whose parameters
// do not divide into whole entries, or one the protocol does not have, is ignored: no servo answers a
// broadcast. A group instruction sent to one servo's own ID gets the instruction error, as any
// instruction the servos do not know.
//
// Not thread-safe: one caller at a time.
#ifndef CAMARM_SIM_SERVO_CHAIN_MODEL_HPP
#define CAMARM_SIM_SERVO_CHAIN_MODEL_HPP

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "camarm/wire/packet_codec.hpp"

namespace camarm::sim {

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

// "none", "noreply", "crc", "otherid", "stray", "error", "long", "delay", "flood"; false for anything else.
bool faultFromName(const std::string &name, Fault &fault);

// One decoded instruction packet. READ: `data` holds the length parameter; WRITE: the bytes written;
// PING and REBOOT: empty, address 0. SYNC_READ and SYNC_WRITE: `address` the start address, `data` the
// length parameter and then the list; BULK_READ and BULK_WRITE: address 0, `data` every parameter.
struct Instruction {
  uint8_t id = 0;
  uint8_t instruction = 0;
  uint16_t address = 0;
  std::vector<uint8_t> data;
};

Instruction decodeInstruction(camarm::wire::Protocol protocol, const camarm::wire::Packet &packet);
// The log line of an arriving instruction.
std::string describeInstruction(camarm::wire::Protocol protocol, const Instruction &instruction);

// One servo's memory and its answers to instructions.
class SimulatedServo {
 public:
  static constexpr size_t kMemorySize = 64;

  // Error bytes of a protocol for the refusals the servos make.
  struct ErrorCodes {
    uint8_t instruction, range, access, alert;
  };

  explicit SimulatedServo(uint8_t id);

  uint8_t id() const;
  // 0: answers at any line speed.
  int baudrate() const { return m_iBaudrate; }
  void setBaudrate(int baudrate);
  std::chrono::microseconds returnDelay() const;
  uint8_t statusReturnLevel() const;

  // `width` 1 or 2 bytes, little-endian; 0 beyond the table.
  uint16_t load(uint16_t address, uint16_t width) const;
  // Any byte, read-only or not; nothing beyond the table.
  void store(uint16_t address, uint16_t value, uint16_t width);

  // Returns the error byte; `params` receives the read bytes. With `step` > 0 a read of the present
  // position first moves it toward the goal.
  uint8_t read(uint16_t address, uint16_t length, uint16_t step, const ErrorCodes &errors,
               std::vector<uint8_t> &params);
  // The write is checked whole and applied whole, or not at all. Returns the error byte.
  uint8_t write(uint16_t address, const std::vector<uint8_t> &data, uint16_t step, const ErrorCodes &errors);
  // What a restart does: the RAM area back to its power-on values, the EEPROM kept.
  void resetRam();
  // Timed motion: writes and reads no longer move the present position, elapse() does.
  void setTimedMotion(bool on) { m_bTimed = on; }
  void elapse(std::chrono::microseconds elapsed);

 private:
  void advance(uint16_t step);
  void showMotion(int speed);

  std::array<uint8_t, kMemorySize> m_vMemory{};
  int m_iBaudrate = 0;
  bool m_bTimed = false;
  double m_dTravel = 0;  // position units covered but not yet whole
};

// The chain: its servos, their faults, and the instructions it has heard.
class ServoChainModel {
 public:
  // The most recent instructions that received() keeps; older ones are dropped, so that a simulator
  // that runs for days stays small.
  static constexpr size_t kReceivedLimit = 4096;

  // Bytes one servo puts on the line for one instruction, `after` the instruction arrived, and one
  // line per packet in them for the log.
  struct Reply {
    std::chrono::microseconds after{0};
    std::vector<uint8_t> bytes;
    std::vector<std::string> log;
  };

  ServoChainModel(camarm::wire::Protocol protocol, const std::vector<uint8_t> &ids);

  // Records the instruction, carries it out on every servo it addresses that listens at `lineRate` (the
  // client's line speed, 0 when unknown) and returns their replies, ordered by servo.
  std::vector<Reply> handle(const Instruction &instruction, int lineRate);

  // Servos are addressed by their current ID (register 3). Width from the control table.
  uint16_t registerValue(uint8_t id, uint16_t address) const;
  void setRegisterValue(uint8_t id, uint16_t address, uint16_t value);
  std::vector<uint8_t> ids() const;  // current IDs, ascending
  // The IDs an instruction is meant for: those a well-formed group instruction lists, in its order, or
  // the instruction's own ID.
  std::vector<uint8_t> addressedIds(const Instruction &instruction) const;
  void setFault(uint8_t id, Fault fault, int delayMs = 0);
  // Whether the servo with this ID is set to flood the line.
  bool floods(uint8_t id) const;
  // The next `count` bytes of flood noise; no FF among them, so they never form a header.
  std::vector<uint8_t> floodNoise(size_t count);
  void setMotionStep(uint16_t step) { m_uMotionStep = step; }
  // Off by default. On: goals are approached at the moving speed as elapse() tells the time passing.
  void setTimedMotion(bool on);
  void elapse(std::chrono::microseconds elapsed);
  void setBaudRate(int baudrate);  // every servo's; 0: any

  std::vector<Instruction> received() const;  // in arrival order, the last kReceivedLimit
  void clearReceived() { m_received.clear(); }

 private:
  struct FaultSetting {
    Fault fault = Fault::None;
    int delayMs = 0;
  };

  SimulatedServo *findServo(uint8_t id);
  const SimulatedServo *findServo(uint8_t id) const;
  FaultSetting faultOf(uint8_t id) const;
  uint8_t execute(SimulatedServo &servo, const Instruction &instruction, std::vector<uint8_t> &params, bool &answer);
  Reply reply(uint8_t id, uint8_t error, const std::vector<uint8_t> &params, Fault fault) const;
  std::chrono::microseconds broadcastSlot(int lineRate) const;
  void handleBroadcast(const Instruction &instruction, int lineRate, std::vector<Reply> &replies);
  void handleGroup(const Instruction &instruction, int lineRate, std::vector<Reply> &replies);

  camarm::wire::Protocol m_protocol;
  SimulatedServo::ErrorCodes m_errors;
  std::vector<SimulatedServo> m_vServos;
  std::map<uint8_t, FaultSetting> m_faults;
  std::deque<Instruction> m_received;
  uint16_t m_uMotionStep = 0;
  uint8_t m_uFloodCounter = 0;
};

}  // namespace camarm::sim

#endif  // CAMARM_SIM_SERVO_CHAIN_MODEL_HPP
