// A file descriptor owned by one scope, and the text of a system error.
#ifndef CAMARM_PARAMS_DESCRIPTOR_HPP
#define CAMARM_PARAMS_DESCRIPTOR_HPP

#include <unistd.h>

#include <string>
#include <system_error>

namespace camarm::detail {

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  Descriptor(Descriptor &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  Descriptor &operator=(Descriptor &&other) noexcept {
    if (this != &other) {
      if (m_fd >= 0) ::close(m_fd);
      m_fd = other.m_fd;
      other.m_fd = -1;
    }
    return *this;
  }

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  // Closes now and reports the result: a deferred write error can surface only here.
  bool close() {
    const int fd = m_fd;
    m_fd = -1;
    return ::close(fd) == 0;
  }

 private:
  int m_fd;
};

inline std::string systemErrorText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

}  // namespace camarm::detail

#endif  // CAMARM_PARAMS_DESCRIPTOR_HPP
