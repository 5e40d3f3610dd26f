// SPDX-License-Identifier: Apache-2.0
// ServoBus: one serial connection to the robot's chain of three servos (IDs 1, 2 and 3), and the
// conversions between joint angles or joint velocities and the servos' 16-bit commands.
//
// Order of calls
//   ServoBus bus;
//   bus.setDeviceName("/dev/ttyUSB0");   // creates the port handler   (logs nothing)
//   bus.setProtocolVersion(2.0f);        // picks the packet handler   (logs nothing)
//   bus.openPort();                      // true once the port is open
//   bus.setBaudRate(1000000);            // true once the rate took effect
//   bus.enableTorque(true); ... joint commands and read-backs ... bus.enableTorque(false);
//   bus.closePort();
// `openPort` and `setBaudRate` need `setDeviceName` first. The joint operations need both handlers; called
// before `setDeviceName` or `setProtocolVersion` they log
//   "[ERROR](ServoBus::<operation>) m_pPortHandler is null!"   (checked first), or
//   "[ERROR](ServoBus::<operation>) m_pPacketHandler is null!"
// and return false without touching the bus. Beyond that the class imposes no order.
//
// Log lines go to the log stream, one per outcome, as "[LEVEL](ServoBus::method) text" and std::endl:
//   openPort:    "[ERROR](ServoBus::openPort) m_pPortHandler is null!"        -> false
//                "[ERROR](ServoBus::openPort) m_sDeviceName is not set!"      -> false
//                "[WARNING](ServoBus::openPort) port is already opened!"      -> true, SDK not called
//                "[INFO](ServoBus::openPort) Succeeded to open the port!"     -> true
//                "[ERROR](ServoBus::openPort) Failed to open the port!"       -> false
//   closePort:   "[ERROR](ServoBus::closePort) m_pPortHandler is null!"
//                "[WARNING](ServoBus::closePort) port is already closed!"     (SDK not called)
//                "[INFO](ServoBus::closePort) Succeeded to close the port!"
//   setBaudRate: "[ERROR](ServoBus::setBaudRate) m_pPortHandler is null!"     -> false
//                "[INFO](ServoBus::setBaudRate) Succeeded to change the baudrate!" -> true
//                "[ERROR](ServoBus::setBaudRate) Failed to change the baudrate!"   -> false
// `setBaudRate` stores the rate in m_iBaudRate before any test and passes it to the SDK whenever a port
// handler exists, open port or not.
//
// The log stream is std::cout until `setLogStream` names another; every line the class writes, those
// above and below, goes to the stream set at the time of the call, in the same order and words. The
// object keeps a reference, not a copy: the stream must outlive every call that may log (the destructor
// logs nothing). Lines the SDK prints itself are not the class's and keep going where the SDK sends them.
//
// Handler ownership
// - The port handler belongs to the object. `setDeviceName` on an open port first closes it through the
//   old handler, then deletes that handler, and the port counts as closed: the next `openPort` really
//   opens the new device. The destructor closes an open port and deletes the port handler.
// - Packet handlers belong to the SDK, which shares one instance per protocol version with every user in
//   the process. The class never deletes one; `setProtocolVersion` only replaces the pointer.
// - The class is neither copyable nor movable: a copy would share, and later delete twice, the port
//   handler.
//
// The per-servo loop
// `readCurrentJointPosition`, `sendTargetJointPosition`, `sendTargetJointVelocity`, `enableTorque` and
// `setControlMode` address IDs 1, 2, 3 in this order, one request each, and always all three: a failing
// servo does not stop the loop. A servo succeeded when the SDK call returned 0 (COMM_SUCCESS) and its
// error byte is 0. The result is true only when all three succeeded. Communication failures and servo
// error bytes are not logged; a servo that refuses a write (for example the control mode while its
// torque is on, answered with an access error) makes the result false.
//
// Registers: 11 control mode (1 byte, the low 8 bits of `mode`), 24 torque enable (1 byte, 1/0),
// 30 goal position (2 bytes), 32 moving speed (2 bytes), 37 present position (2 bytes, read).
//
// Joint level and the third joint
// Element i of a joint vector belongs to the servo with ID i+1. The servo with ID 3 is mounted the other
// way round: it receives the command of the negated element 2, and the angle read from it is negated.
//
// Size checks (the vector is left unchanged; nothing is converted, logged otherwise or sent):
//   command level: "[ERROR] (ServoBus::sendTargetJointPosition): Size of command vector is not correct: "
//                  <size> " instead of 3!"   (and the same with sendTargetJointVelocity)
//   joint level:   "[ERROR] (sendTargetJointPosition) Input vector has not the right size!"
//                  "[ERROR] (sendTargetJointVelocity) Input vector has not the right size!"
// `sendTargetJointVelocity` with a float vector of three logs "l_vTargetJointVelocity= c0, c1, c2" (the
// three commands in decimal) before anything is sent.
//
// Reads append and never clear. The command-level read appends the value of every servo that answered;
// the joint-level read appends three angles only when all three servos answered, nothing otherwise (a
// partial read cannot say which joint is missing), and is false then.
//
// Conversions (single precision throughout)
// - Angle to position command: slope = 1023 / (2 x 2.6179938), offset = 511.5; command = slope x angle +
//   offset truncated toward zero, then kept within 0..1023. 0 gives 511, +-2.6179938 give 1023 and 0,
//   and angles beyond the joint range give the end of the range (pi gives 1023, -pi gives 0). A NaN angle
//   gives the command of angle 0 (511).
// - Position command to angle: the inverse line, not clamped. 511 gives -0.0025592, 512 gives 0.0025592.
// - Velocity to velocity command, in the servos' own encoding (0..1023 one way, 1024..2047 the other way
//   with magnitude value - 1024): zero (and NaN) gives 0; v > 0 gives trunc(v x 1023 / 42976.988) kept
//   at most 1023; v < 0 gives 1024 + trunc(-v x 1023 / 42976.988) kept at most 2047. So -1 gives 1024
//   (barely moving) and -42976.988 gives 2047 (full speed); no command crosses into the other direction.
//   Note that in the servos' joint mode a moving speed of 0 means "no speed limit".
//
// Group transactions
// `syncReadCurrentJointPosition` sends one SYNC_READ of the present positions (protocol 2.0) and reads
// the three statuses in ID order, until the first that does not arrive: the servos after it count as
// failed with the same result (on the wire they answer only after it). On protocol 1.0, which has no
// sync read, it is `readCurrentJointPosition` (three reads). `syncSendTargetJointPosition` and
// `syncSendTargetJointVelocity` send one SYNC_WRITE (either protocol) of the goal positions or moving
// speeds; a sync write has no status, so a servo that refuses it or is absent is not seen: the result
// (and every servo's lastResult()) is that of the transmission, with error byte 0.
//
// Threads and exceptions: none. One object serves one thread at a time; every operation runs to its end
// on the caller's thread. The class throws nothing itself; what the SDK throws reaches the caller.
#ifndef CAMARM_SERVOBUS_HPP
#define CAMARM_SERVOBUS_HPP

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "camarm/port_diagnosis.hpp"
#include "camarm/servo_sdk_fwd.hpp"

class ServoBus {
 public:
  ServoBus();
  ~ServoBus();
  ServoBus(const ServoBus &) = delete;
  ServoBus &operator=(const ServoBus &) = delete;

  // Where the log lines go from now on (std::cout until then); kept by reference.
  void setLogStream(std::ostream &log);

  // Connection.
  void setDeviceName(std::string deviceName);
  void setProtocolVersion(float version);
  bool openPort();
  void closePort();
  bool setBaudRate(int baudRate);

  // Conversions; they do not touch the bus.
  int convertAngleToJointCmd(float angle) const;
  float convertJointCmdToAngle(int cmd) const;
  int convertJointVelocityToJointCmd(float velocity) const;

  // Command level: raw servo commands, element i for the servo with ID i+1.
  bool readCurrentJointPosition(std::vector<unsigned short> &cmds);
  bool sendTargetJointPosition(std::vector<unsigned short> &cmds);
  bool sendTargetJointVelocity(std::vector<unsigned short> &cmds);

  // Settings written to all three servos.
  bool enableTorque(bool on);
  bool setControlMode(int mode);

  // Joint level: angles in radians or velocities, the third joint inverted.
  bool readCurrentJointPosition(std::vector<float> &angles);
  bool sendTargetJointPosition(std::vector<float> &angles);
  bool sendTargetJointVelocity(std::vector<float> &velocities);

  // Joint level in one group transaction for all three servos, where the protocol has it: the same
  // conversions, checks, clamps and log lines (word for word) as the three operations above, and the
  // same meaning of the result and of lastResult().
  bool syncReadCurrentJointPosition(std::vector<float> &angles);
  bool syncSendTargetJointPosition(std::vector<float> &angles);
  bool syncSendTargetJointVelocity(std::vector<float> &velocities);

 private:
  bool handlersPresent(const char *operation) const;
  // The three joints' commands, element i for the servo with ID i+1; the velocities' line is logged.
  std::vector<unsigned short> positionCommands(const std::vector<float> &angles) const;
  std::vector<unsigned short> velocityCommands(const std::vector<float> &velocities) const;

  std::string m_sDeviceName;
  float m_fProtocolVersion;
  int m_iBaudRate;
  camarm::sdk::PortHandler *m_pPortHandler;      // owned
  camarm::sdk::PacketHandler *m_pPacketHandler;  // shared by the SDK, never deleted here
  bool m_bDeviceNameSet;
  bool m_bProtocolVersionSet;
  bool m_bPortOpened;
  bool m_bBaudRateSet;
  // The three members below keep their initial values: every joint operation holds a result code and an
  // error byte of its own per servo call. They stay for the layout callers know.
  [[maybe_unused]] int m_iCommResult;
  [[maybe_unused]] std::uint8_t m_uError;
  [[maybe_unused]] std::vector<unsigned short> m_vJointCmd;
  float m_fMinJointCmd;
  float m_fMaxJointCmd;
  float m_fMinJointAngle;
  float m_fMaxJointAngle;

 public:
  // Why the last openPort() failed when the SDK refused to open the device (probed at the time of the
  // call, so ask right after the failure); problem None when the last openPort() did not fail so.
  camarm::PortOpenDiagnosis diagnoseOpenFailure() const;

  // The outcome of the last request to one servo (IDs 1, 2, 3) made by a joint operation: the SDK's
  // result code and the status error byte. Before any request, and for other IDs, the code is
  // COMM_NOT_AVAILABLE (-9000) and the error 0. The error byte is 0 unless the servo answered.
  struct ServoResult {
    int commResult;
    std::uint8_t error;
  };
  ServoResult lastResult(int id) const;
  // That outcome in words from the SDK (getTxRxResult, then getRxPacketError), "" when it succeeded;
  // "no request yet" before any.
  std::string lastResultText(int id) const;

 private:
  bool m_bOpenFailed = false;
  std::array<ServoResult, 3> m_vLastResults{};
  std::ostream *m_pLog;  // not owned
};

#endif  // CAMARM_SERVOBUS_HPP
