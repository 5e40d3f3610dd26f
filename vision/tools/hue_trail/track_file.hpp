// SPDX-License-Identifier: Apache-2.0
// HueTrail's track as CSV, one line per frame, each line on disk before the next frame is read, so that a
// reader following the file sees every frame and the file is complete whenever the tool ends.
#ifndef CAMARM_VISION_TOOLS_HUE_TRAIL_TRACK_FILE_HPP
#define CAMARM_VISION_TOOLS_HUE_TRAIL_TRACK_FILE_HPP

#include <cstdio>
#include <ostream>
#include <string>

#include "trail.hpp"

namespace camarm::vision {

inline constexpr char kTrackHeader[] = "frame,t_ms,found,x,y,area";

class TrackFile {
 public:
  TrackFile() = default;
  ~TrackFile();
  TrackFile(const TrackFile &) = delete;
  TrackFile &operator=(const TrackFile &) = delete;

  // Creates or replaces the file and writes the header; false after an [ERROR] line (and a reason line
  // for a FIFO that no process reads from).
  bool open(const std::string &path, std::ostream &out);
  bool isOpen() const { return m_pFile != nullptr; }
  // frame index, milliseconds since the first frame, 1 or 0, the centre (empty when not found), area.
  // False after an [ERROR] line when the line could not be written (a full disk, say); the file then
  // ends with the last line that was written whole.
  bool write(long frame, double tMs, const Sighting &sighting, std::ostream &out);

 private:
  bool flushed(std::ostream &out);
  std::FILE *m_pFile = nullptr;
  std::string m_sPath;
  long m_lWholeBytes = -1;  // the file's size up to its last whole line; -1 where it has no size (a FIFO)
};

}  // namespace camarm::vision

#endif  // CAMARM_VISION_TOOLS_HUE_TRAIL_TRACK_FILE_HPP
