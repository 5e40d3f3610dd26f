// SPDX-License-Identifier: Apache-2.0
#include "results_output.hpp"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace camarm::servo_tool {
namespace {

// A descriptor of its own on standard output as the program found it, after what was written to it
// so far has gone out; -1 when there is none.
int duplicateStandardOutput() {
  std::cout.flush();
  std::fflush(stdout);
  return ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
}

}  // namespace

ResultsOutput::DescriptorBuffer::DescriptorBuffer(int fd) : m_iFd(fd) {
  setp(m_vBuffer.data(), m_vBuffer.data() + m_vBuffer.size());
}

ResultsOutput::DescriptorBuffer::~DescriptorBuffer() {
  writeOut();
}

bool ResultsOutput::DescriptorBuffer::writeOut() {
  const char *next = pbase();
  while (next < pptr()) {
    const ssize_t written = ::write(m_iFd, next, static_cast<size_t>(pptr() - next));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    next += written;
  }
  const bool complete = next == pptr();
  setp(m_vBuffer.data(), m_vBuffer.data() + m_vBuffer.size());
  return complete;
}

int ResultsOutput::DescriptorBuffer::overflow(int c) {
  if (!writeOut()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int ResultsOutput::DescriptorBuffer::sync() {
  return writeOut() ? 0 : -1;
}

ResultsOutput::ResultsOutput() : m_iResultsFd(duplicateStandardOutput()), m_fallback(std::cout) {
  if (m_iResultsFd < 0) return;
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    ::close(m_iResultsFd);
    m_iResultsFd = -1;
    return;
  }
  m_pBuffer = std::make_unique<DescriptorBuffer>(m_iResultsFd);
  m_pStream = std::make_unique<std::ostream>(m_pBuffer.get());
}

ResultsOutput::~ResultsOutput() {
  if (m_iResultsFd < 0) return;
  m_pStream.reset();
  m_pBuffer.reset();  // writes out the rest
  // What others left in the buffers of descriptor 1 belongs to standard error.
  std::cout.flush();
  std::fflush(stdout);
  ::dup2(m_iResultsFd, STDOUT_FILENO);
  ::close(m_iResultsFd);
}

bool ResultsOutput::terminal() const {
  return isatty(m_iResultsFd >= 0 ? m_iResultsFd : STDOUT_FILENO) != 0;
}

}  // namespace camarm::servo_tool
