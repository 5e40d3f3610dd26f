// SPDX-License-Identifier: Apache-2.0
// A program run in a child process, as a user runs it from a shell.
#ifndef CAMARM_TEST_SUPPORT_CHILD_PROCESS_HPP
#define CAMARM_TEST_SUPPORT_CHILD_PROCESS_HPP

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace camarm::test {

// Runs `body` in a forked child and returns the status it exits with (-1 when it did not exit normally),
// for what must not touch the test process: dropping root, resource limits, a process of its own.
int inChild(const std::function<int()> &body);

// Starts `program` (argv[0] its file name) with `args`, standard input from /dev/null, standard output
// and error on pipes, or both on the standard output pipe in the order written. A program still
// running when the object goes is killed.
class ChildProcess {
 public:
  enum class Stderr { Separate, IntoStdout };

  ChildProcess(const std::string &program, const std::vector<std::string> &args, Stderr stderrTo = Stderr::Separate);
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  // The next line of standard output without its newline; what is left at the end of the output; ""
  // when nothing more comes within timeoutMs.
  std::string line(int timeoutMs = 5000);
  // Reads until standard output holds `count` lines, or nothing comes for five seconds.
  void waitForLines(std::size_t count);
  // Sends `signal` (0: none), reads both pipes until the program closes them, then its exit status
  // (-1: it ended by a signal, or never started).
  int finish(int signal = 0);

  // All that was read so far.
  const std::string &out() const { return m_sOut; }
  const std::string &err() const { return m_sErr; }

 private:
  // One round of reading; false when the pipes are closed or nothing came within timeoutMs (-1: reads
  // until the pipes are closed).
  bool read(int timeoutMs);

  pid_t m_iPid = -1;
  int m_iOutPipe = -1, m_iErrPipe = -1;
  bool m_bReaped = false;
  std::string m_sOut, m_sErr;
  std::size_t m_uLineStart = 0;  // where the next line() begins in m_sOut
};

}  // namespace camarm::test

#endif  // CAMARM_TEST_SUPPORT_CHILD_PROCESS_HPP
