// SPDX-License-Identifier: Apache-2.0
// ServoTool's results on a descriptor of their own. The maker's SDK prints lines of its own on
// standard output (a failed open, for one); while this object lives, descriptor 1 points at standard
// error, so that whatever any library prints there, the program's standard output holds the results
// alone and stays fit for scripts.
#ifndef CAMARM_SERVO_TOOL_RESULTS_OUTPUT_HPP
#define CAMARM_SERVO_TOOL_RESULTS_OUTPUT_HPP

#include <array>
#include <memory>
#include <ostream>
#include <streambuf>

namespace camarm::servo_tool {

class ResultsOutput {
 public:
  ResultsOutput();
  // Flushes what was written either way, then gives descriptor 1 back its own target.
  ~ResultsOutput();
  ResultsOutput(const ResultsOutput &) = delete;
  ResultsOutput &operator=(const ResultsOutput &) = delete;

  // The results: standard output as the program found it (std::cout when it had none open).
  std::ostream &stream() { return m_pStream != nullptr ? *m_pStream : m_fallback; }
  // Whether the results go to a terminal.
  bool terminal() const;

 private:
  // Writes through to one descriptor, buffered until a flush or a full buffer.
  class DescriptorBuffer : public std::streambuf {
   public:
    explicit DescriptorBuffer(int fd);
    ~DescriptorBuffer() override;
    DescriptorBuffer(const DescriptorBuffer &) = delete;
    DescriptorBuffer &operator=(const DescriptorBuffer &) = delete;

   protected:
    int overflow(int c) override;
    int sync() override;

   private:
    bool writeOut();
    int m_iFd;
    std::array<char, 4096> m_vBuffer{};
  };

  int m_iResultsFd = -1;
  std::unique_ptr<DescriptorBuffer> m_pBuffer;
  std::unique_ptr<std::ostream> m_pStream;
  std::ostream &m_fallback;
};

}  // namespace camarm::servo_tool

#endif  // CAMARM_SERVO_TOOL_RESULTS_OUTPUT_HPP
