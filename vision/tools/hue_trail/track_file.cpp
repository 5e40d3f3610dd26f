// SPDX-License-Identifier: Apache-2.0
#include "track_file.hpp"

namespace camarm::vision {

TrackFile::~TrackFile() {
  if (m_pFile != nullptr) std::fclose(m_pFile);
}

bool TrackFile::open(const std::string &path, std::ostream &out) {
  m_sPath = path;
  m_pFile = std::fopen(path.c_str(), "w");
  if (m_pFile == nullptr) {
    out << "[ERROR] Could not open the track file: " << path << " !" << std::endl;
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

bool TrackFile::flushed(std::ostream &out) {
  if (std::fflush(m_pFile) == 0 && !std::ferror(m_pFile)) return true;
  out << "[ERROR] Could not write the track file: " << m_sPath << " !" << std::endl;
  return false;
}

}  // namespace camarm::vision
