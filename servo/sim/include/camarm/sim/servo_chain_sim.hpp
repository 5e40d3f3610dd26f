// SPDX-License-Identifier: Apache-2.0
// A simulated chain of servos behind a pseudo-terminal, for tests and for running robot programs
// without hardware. Clients open devicePath() with the serial layer like a USB adapter; a thread answers
// the instruction packets it reads as the servos of the chain would (ServoChainModel: their control
// tables, answers and reply delays), each reply put on the line when it is due, and with the line speed
// on at the pace of the client's baud rate.
#ifndef CAMARM_SIM_SERVO_CHAIN_SIM_HPP
#define CAMARM_SIM_SERVO_CHAIN_SIM_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camarm/sim/servo_chain_model.hpp"

namespace camarm::sim {

class ServoChainSim {
 public:
  // The most recent instructions that received() keeps.
  static constexpr size_t kReceivedLimit = ServoChainModel::kReceivedLimit;

  explicit ServoChainSim(float protocolVersion = 2.0f, const std::vector<uint8_t> &ids = {1, 2, 3});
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
  // On: every servo approaches its goal at its moving speed as time passes on the steady clock (see
  // ServoChainModel); off (the default), setMotionStep's rule.
  void setTimedMotion(bool on);
  // Called from the answering thread with the present positions of the servos by ascending ID, after
  // each instruction and, while timed motion is on, every few milliseconds; an empty function stops it.
  void setJointStateListener(std::function<void(const std::vector<uint16_t> &)> listener);
  // 0: answer at any line speed; otherwise every servo stays silent while the client's port is set to
  // another rate, as servos do that cannot decode the bytes (and takes the rate's index in register 4
  // when the servos have that rate). A servo's own baud-rate write later moves it to its new rate.
  void setBaudRate(int baudrate);
  // A half-duplex USB adapter that hears its own transmission: every byte the client sends comes back
  // to it, ahead of any reply.
  void setEcho(bool on);
  // On: every byte on the line takes its time at the rate the client's port is set to (10 bits a byte),
  // as on a bus. The servos hear an instruction once its last byte has arrived, and a reply reaches the
  // client byte by byte, never before each byte's time (delivered in batches of about 0.5 ms of line
  // time at high rates); the echo and the flood fault's noise keep the line's pace too. Off (the
  // default): the bytes take no time, only the return delays, broadcast slots and group turns are
  // waited for, so that tests run fast.
  void setLineSpeed(bool on);
  // Called from the answering thread with one line per packet in either direction, decoded; an empty
  // function turns the log off.
  void setPacketLog(std::function<void(const std::string &)> log);

  std::vector<Instruction> received() const;  // decoded instructions in arrival order (the last kReceivedLimit)
  void clearReceived();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};

}  // namespace camarm::sim

#endif  // CAMARM_SIM_SERVO_CHAIN_SIM_HPP
