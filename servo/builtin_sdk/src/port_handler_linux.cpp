// SPDX-License-Identifier: Apache-2.0
#include "port_handler_linux.hpp"

#include "camarm/wire/adapter_latency.hpp"
#include "camarm/wire/line_speed.hpp"

#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace camarm::builtin_sdk {
namespace {

// Drives a Linux serial device for packet traffic, using termios, ppoll and flock. Opening and
// changing the rate share one path: setBaudRate opens and locks the device if needed, makes it
// raw, asks for low latency and derives the per-byte time that later packet deadlines use.
// setPacketTimeout starts a deadline, and isPacketTimeout and waitForBytes both measure against
// it, so it must be set before a wait. A configuration that fails leaves the port closed.
struct RateEntry {
  int baudrate;
  speed_t speed;
};

// The rates the maker's SDK accepts directly.
constexpr RateEntry kStandardRates[] = {
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
    {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000},
    {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000}};

bool standardSpeed(int baudrate, speed_t &speed) {
  for (const RateEntry &entry : kStandardRates) {
    if (entry.baudrate == baudrate) {
      speed = entry.speed;
      return true;
    }
  }
  return false;
}

// The monotonic clock does not jump when the system time is set, so a running deadline is neither
// cut short nor stretched.
double monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

bool isStandardBaudRate(int baudrate) {
  speed_t unused = 0;
  return standardSpeed(baudrate, unused);
}

PortHandler *PortHandler::getPortHandler(const char *portName) {
  return new PortHandlerLinux(portName);
}

PortHandlerLinux::PortHandlerLinux(const char *portName) : m_sPortName(portName ? portName : "") {}

PortHandlerLinux::~PortHandlerLinux() {
  closePort();
}

bool PortHandlerLinux::openPort() {
  return setBaudRate(m_iBaudrate);
}

void PortHandlerLinux::closePort() {
  if (m_iFd >= 0) {
    // The saved settings go back while the descriptor is still valid; closing it then also gives
    // up the lock.
    m_found.restore(m_iFd);
    ::close(m_iFd);
  }
  m_iFd = -1;
  // Echo, surplus bytes and the late-reply flag belong to the device just closed and must not
  // reach the next one.
  m_line = LineState();
}

void PortHandlerLinux::clearPort() {
  if (m_iFd >= 0) tcflush(m_iFd, TCIFLUSH);
}

// Only notes the name; an open device stays in use until setBaudRate sees that the names differ.
void PortHandlerLinux::setPortName(const char *portName) {
  m_sPortName = portName ? portName : "";
}

char *PortHandlerLinux::getPortName() {
  return &m_sPortName[0];
}

// An open port is reconfigured in place: closing and reopening would drop the lock for a moment and
// toggle the adapter's modem lines.
bool PortHandlerLinux::setBaudRate(const int baudrate) {
  if (baudrate <= 0) return false;
  if (m_iFd >= 0 && m_sOpenedName != m_sPortName) closePort();
  if (m_iFd < 0 && !openDevice()) return false;
  if (!configure(baudrate)) {
    closePort();
    return false;
  }
  requestLowLatency();
  m_dLatencyTimerMs = camarm::wire::adapterLatencyTimerMs(m_sOpenedName);
  m_iBaudrate = baudrate;
  // Ten bits per byte: start, eight data, stop. At 1000000 baud that is 0.01 ms.
  m_dTxTimePerByteMs = 10000.0 / baudrate;
  return true;
}

// Exclusive advisory lock, as serial tools take it: a second process that opens the device gets a
// failure instead of interleaving its packets with ours.
bool PortHandlerLinux::openDevice() {
  m_iFd = ::open(m_sPortName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (m_iFd < 0) return false;
  if (flock(m_iFd, LOCK_EX | LOCK_NB) != 0) {
    closePort();
    return false;
  }
  m_sOpenedName = m_sPortName;
  // Must come before configure changes the settings, or closePort would put back our own.
  m_found.save(m_iFd);
  return true;
}

bool PortHandlerLinux::configure(int baudrate) {
  termios tio{};
  if (tcgetattr(m_iFd, &tio) != 0) return false;
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | CRTSCTS);
  // With both at zero a read returns at once with whatever is there, even nothing.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  speed_t speed = 0;
  const bool standard = standardSpeed(baudrate, speed);
  if (standard) cfsetspeed(&tio, speed);
  if (tcsetattr(m_iFd, TCSANOW, &tio) != 0) return false;
  tcflush(m_iFd, TCIOFLUSH);
  // A custom rate goes last, because tcsetattr would write the speed held in tio over it.
  return standard || camarm::wire::setLineSpeed(m_iFd, baudrate);
}

// Without it an FTDI adapter holds every reply for its 16 ms latency timer. Drivers that do not know
// the request (a pty, a plain UART) refuse it; the port works as before then.
void PortHandlerLinux::requestLowLatency() {
  m_bLowLatency = false;
  serial_struct serial{};
  if (ioctl(m_iFd, TIOCGSERIAL, &serial) != 0) return;
  serial.flags |= ASYNC_LOW_LATENCY;
  m_bLowLatency = ioctl(m_iFd, TIOCSSERIAL, &serial) == 0;
}

int PortHandlerLinux::getBaudRate() {
  return m_iBaudrate;
}

int PortHandlerLinux::getBytesAvailable() {
  int bytes = 0;
  if (m_iFd < 0 || ioctl(m_iFd, FIONREAD, &bytes) != 0) return 0;
  return bytes;
}

int PortHandlerLinux::readPort(uint8_t *packet, int length) {
  if (m_iFd < 0) return -1;
  const ssize_t n = ::read(m_iFd, packet, static_cast<size_t>(length));
  // 0 means nothing yet and the caller may try again; -1 means that the port failed.
  if (n < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
  return static_cast<int>(n);
}

int PortHandlerLinux::writePort(uint8_t *packet, int length) {
  if (m_iFd < 0) return -1;
  const ssize_t n = ::write(m_iFd, packet, static_cast<size_t>(length));
  if (n < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
  return static_cast<int>(n);
}

// The SDK's timeout: the reply's transfer time, the adapter latency both ways and 2 ms for the servo.
void PortHandlerLinux::setPacketTimeout(uint16_t packetLength) {
  m_dPacketStartMs = monotonicMs();
  // At 1000000 baud a 14-byte reply gets 0.14 + 32 + 2 = 34.14 ms.
  m_dPacketTimeoutMs = m_dTxTimePerByteMs * packetLength + 2.0 * kAdapterLatencyMs + 2.0;
}

void PortHandlerLinux::setPacketTimeout(double msec) {
  m_dPacketStartMs = monotonicMs();
  m_dPacketTimeoutMs = msec;
}

bool PortHandlerLinux::isPacketTimeout() {
  return remainingMs() <= 0.0;
}

double PortHandlerLinux::remainingMs() const {
  return m_dPacketStartMs + m_dPacketTimeoutMs - monotonicMs();
}

PortHandlerLinux::Wait PortHandlerLinux::waitForBytes() {
  if (m_iFd < 0) return Wait::Error;
  for (;;) {
    const double remaining = remainingMs();
    if (remaining <= 0.0) return Wait::Timeout;
    // Rounded up so that the sleep does not end just short of the deadline: 0.5 ms becomes 500001
    // ns.
    const long long ns = static_cast<long long>(remaining * 1e6) + 1;
    const timespec timeout{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
    pollfd pfd{m_iFd, POLLIN, 0};
    const int ready = ppoll(&pfd, 1, &timeout, nullptr);
    // The remaining time is worked out afresh, so signals do not lengthen the wait.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Wait::Error;
    if (ready == 0) return Wait::Timeout;
    // Tested before the error bits: bytes that came in ahead of a hang-up can still be read.
    if (pfd.revents & POLLIN) return Wait::Readable;
    return Wait::Error;  // POLLHUP, POLLERR, POLLNVAL: the device went away
  }
}

}  // namespace camarm::builtin_sdk

namespace camarm::builtin_sdk {

bool PortHandlerLinux::drainUntilSilent(double silenceMs, double limitMs) {
  if (m_iFd < 0) return true;
  const double start = monotonicMs();
  double quietSince = start;
  uint8_t sink[256];
  for (;;) {
    const double now = monotonicMs();
    // Each arrival restarts the silence while the limit runs from the start. With 5 ms of silence
    // and a 20 ms limit, a last byte at 3 ms ends the drain at about 8 ms.
    if (now - quietSince >= silenceMs) break;
    if (now - start >= limitMs) return false;
    double wait = quietSince + silenceMs - now;
    if (start + limitMs - now < wait) wait = start + limitMs - now;
    const long long ns = static_cast<long long>(wait * 1e6) + 1;
    const timespec timeout{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
    pollfd pfd{m_iFd, POLLIN, 0};
    const int ready = ppoll(&pfd, 1, &timeout, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    // A failing device ends the drain too and gives true; false means only that the limit passed.
    if (ready < 0 || (ready > 0 && !(pfd.revents & POLLIN))) break;
    if (ready > 0) {
      if (::read(m_iFd, sink, sizeof sink) < 0 && errno != EAGAIN && errno != EINTR) break;
      quietSince = monotonicMs();
    }
  }
  tcflush(m_iFd, TCIFLUSH);
  return true;
}

}  // namespace camarm::builtin_sdk
