// SPDX-License-Identifier: Apache-2.0
#include "camarm/test_support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "camarm/test_support/captured_stdout.hpp"

namespace camarm::test {

// Runs test code or a program in a forked child and collects its exit status and, for a program,
// its output. The ChildProcess constructor keeps the read ends of the pipes, and line(),
// waitForLines() and finish() all pull through read(), which appends to two growing strings.
// finish() reaps the child, after which the destructor has only the pipes to close.
int inChild(const std::function<int()> &body) {
  std::cout.flush();
  std::fflush(stdout);  // or the child writes out what the parent has buffered too
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

ChildProcess::ChildProcess(const std::string &program, const std::vector<std::string> &args, Stderr stderrTo) {
  const bool separate = stderrTo == Stderr::Separate;
  int toOut[2] = {-1, -1}, toErr[2] = {-1, -1};
  if (::pipe(toOut) != 0 || (separate && ::pipe(toErr) != 0)) {
    for (int fd : {toOut[0], toOut[1], toErr[0], toErr[1]})
      if (fd >= 0) ::close(fd);
    return;
  }
  const std::string name = std::filesystem::path(program).filename().string();
  // These pointers borrow from name and args, which outlive the execv call.
  std::vector<char *> argv{const_cast<char *>(name.c_str())};
  for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  m_iPid = ::fork();
  if (m_iPid == 0) {
    ::dup2(toOut[1], STDOUT_FILENO);
    ::dup2(separate ? toErr[1] : toOut[1], STDERR_FILENO);
    for (int fd : {toOut[0], toOut[1], toErr[0], toErr[1]})
      if (fd >= 0) ::close(fd);
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, STDIN_FILENO);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(toOut[1]);
  // While the parent held a write end, the pipe would never report its end and finish() would wait
  // forever.
  if (separate) ::close(toErr[1]);
  m_iOutPipe = toOut[0];
  m_iErrPipe = toErr[0];
  if (m_iPid < 0) {
    for (int *fd : {&m_iOutPipe, &m_iErrPipe}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }
}

ChildProcess::~ChildProcess() {
  // A reaped pid may already belong to another process, so it must not be signalled.
  if (m_iPid > 0 && !m_bReaped) {
    ::kill(m_iPid, SIGKILL);
    ::waitpid(m_iPid, nullptr, 0);
  }
  for (int fd : {m_iOutPipe, m_iErrPipe})
    if (fd >= 0) ::close(fd);
}

std::string ChildProcess::line(int timeoutMs) {
  for (;;) {
    const std::size_t end = m_sOut.find('\n', m_uLineStart);
    if (end != std::string::npos) {
      std::string text = m_sOut.substr(m_uLineStart, end - m_uLineStart);
      m_uLineStart = end + 1;
      return text;
    }
    if (!read(timeoutMs)) break;
  }
  // The pipe is still open, so a partial line stays buffered: with "ab\ncd" read, the first call
  // gives "ab" and "cd" waits for its newline or the end of the output.
  if (m_iOutPipe >= 0) return "";  // nothing more within the time
  std::string rest = m_sOut.substr(m_uLineStart);
  m_uLineStart = m_sOut.size();
  return rest;
}

void ChildProcess::waitForLines(std::size_t count) {
  // The count covers all output since the start, including lines line() has already returned and
  // an unfinished last one.
  while (splitLines(m_sOut).size() < count && read(5000)) {
  }
}

int ChildProcess::finish(int signal) {
  if (m_iPid <= 0) return -1;
  if (signal != 0) ::kill(m_iPid, signal);
  // Drain before waiting, since a child blocked on a full pipe would never exit.
  read(-1);
  int status = 0;
  ::waitpid(m_iPid, &status, 0);
  m_bReaped = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ChildProcess::read(int timeoutMs) {
  for (;;) {
    if (m_iOutPipe < 0 && m_iErrPipe < 0) return false;
    // poll skips negative descriptors and leaves their revents 0, so a closed pipe needs no
    // special case.
    pollfd fds[2] = {{m_iOutPipe, POLLIN, 0}, {m_iErrPipe, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeoutMs);
    if (ready <= 0) return false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      int &fd = i == 0 ? m_iOutPipe : m_iErrPipe;
      if (n <= 0) {
        ::close(fd);
        fd = -1;
      } else {
        (i == 0 ? m_sOut : m_sErr).append(buffer, static_cast<std::size_t>(n));
      }
    }
    // A timed call returns after one round, even if that round only closed a pipe.
    if (timeoutMs >= 0) return true;
  }
}

}  // namespace camarm::test
