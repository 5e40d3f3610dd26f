// SPDX-License-Identifier: Apache-2.0
// A file descriptor owned by one scope, and the text of a system error.
#ifndef CAMARM_PARAMS_DESCRIPTOR_HPP
#define CAMARM_PARAMS_DESCRIPTOR_HPP

#include <unistd.h>

#include <string>
#include <system_error>

namespace camarm::detail {

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : m_iFd(fd) {}
  ~Descriptor() {
    if (m_iFd >= 0) ::close(m_iFd);
  }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  Descriptor(Descriptor &&other) noexcept : m_iFd(other.m_iFd) { other.m_iFd = -1; }
  Descriptor &operator=(Descriptor &&other) noexcept {
    if (this != &other) {
      if (m_iFd >= 0) ::close(m_iFd);
      m_iFd = other.m_iFd;
      other.m_iFd = -1;
    }
    return *this;
  }

  int get() const { return m_iFd; }
  bool valid() const { return m_iFd >= 0; }
  // Closes now and reports the result: a deferred write error can surface only here.
  bool close() {
    const int fd = m_iFd;
    m_iFd = -1;
    return ::close(fd) == 0;
  }

 private:
  int m_iFd;
};

inline std::string systemErrorText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

}  // namespace camarm::detail

#endif  // CAMARM_PARAMS_DESCRIPTOR_HPP
