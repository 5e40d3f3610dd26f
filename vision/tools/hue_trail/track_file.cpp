// SPDX-License-Identifier: Apache-2.0
#include "track_file.hpp"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace camarm::vision {

TrackFile::~TrackFile() {
  if (m_pFile != nullptr) std::fclose(m_pFile);
}

namespace {

// Opened without waiting: a FIFO that no process reads from fails at once (ENXIO) instead of holding
// the tool before its first frame; the descriptor then blocks as a stream's should.
int openForWriting(const std::string &path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return fd;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool isFifo(const std::string &path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

}  // namespace

bool TrackFile::open(const std::string &path, std::ostream &out) {
  m_sPath = path;
  const int fd = openForWriting(path);
  if (fd >= 0) m_pFile = ::fdopen(fd, "w");
  if (m_pFile == nullptr) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    out << "[ERROR] Could not open the track file: " << path << " !" << std::endl;
    if (error == ENXIO && isFifo(path)) out << "[ERROR] Reason: no process reads from the FIFO" << std::endl;
    return false;
  }
  std::fprintf(m_pFile, "%s\n", kTrackHeader);
  return flushed(out);
}

bool TrackFile::write(long frame, double tMs, const Sighting &sighting, std::ostream &out) {
  if (sighting.centre)
    std::fprintf(m_pFile, "%ld,%.3f,1,%d,%d,%.0f\n", frame, tMs, sighting.centre->x, sighting.centre->y, sighting.area);
  else
    std::fprintf(m_pFile, "%ld,%.3f,0,,,%.0f\n", frame, tMs, sighting.area);
  return flushed(out);
}

// A line that reached the file only in part (a full disk, a file size limit) is cut off again, so that
// the file ends with its last whole line.
bool TrackFile::flushed(std::ostream &out) {
  if (std::fflush(m_pFile) == 0 && !std::ferror(m_pFile)) {
    m_lWholeBytes = ::lseek(::fileno(m_pFile), 0, SEEK_CUR);
    return true;
  }
  __fpurge(m_pFile);  // the rest of the line must not follow when the file is closed
  if (m_lWholeBytes >= 0) (void)::ftruncate(::fileno(m_pFile), m_lWholeBytes);
  out << "[ERROR] Could not write the track file: " << m_sPath << " !" << std::endl;
  return false;
}

}  // namespace camarm::vision
