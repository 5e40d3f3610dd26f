// SPDX-License-Identifier: Apache-2.0
#include "arm_camera_source.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "arm_camera_scene.hpp"
#include "camarm/vision/source_schemes.hpp"

namespace camarm::demo {

namespace {

// Turns a text description into a frame source whose view follows a joint-state file. The
// description is parsed into settings, and the source built from them owns the scene and a frame
// counter. Each read that delivers a picture takes the joints afresh from the file, derives the
// ball's time from the counter and renders, so the ball's motion does not depend on the clock
// while the view depends on what the file holds at that moment.
struct ArmCameraSettings {
  std::string statePath;
  double hideFrom = -1, hideTo = -1;
  double framesPerSecond = 30;
  long frames = -1;  // then the source ends; -1: never
};

// The text up to the first comma is the path, so a path cannot contain one. On false the settings
// may be partly filled and must be dropped, as the caller does.
bool parseSettings(const std::string &text, ArmCameraSettings &settings) {
  std::stringstream parts(text);
  std::getline(parts, settings.statePath, ',');
  std::string part;
  while (std::getline(parts, part, ',')) {
    if (std::sscanf(part.c_str(), "hide=%lf-%lf", &settings.hideFrom, &settings.hideTo) == 2) continue;
    if (std::sscanf(part.c_str(), "fps=%lf", &settings.framesPerSecond) == 1 && settings.framesPerSecond > 0) continue;
    if (std::sscanf(part.c_str(), "frames=%ld", &settings.frames) == 1 && settings.frames >= 0) continue;
    return false;
  }
  return !settings.statePath.empty();
}

class ArmCameraSource : public camarm::vision::FrameSource {
 public:
  ArmCameraSource(ArmCameraSettings settings, cv::Size size) : m_settings(std::move(settings)), m_scene(size) {}

  bool read(cv::Mat &frame) override {
    if (m_settings.frames >= 0 && m_iFrame >= m_settings.frames) return false;
    double pan = 0, tilt = 0;
    readJoints(pan, tilt);
    const double seconds = static_cast<double>(m_iFrame++) / m_settings.framesPerSecond;
    // The interval is half-open: hide=2-4 at 30 frames a second hides frames 60 to 119. The
    // default of -1 for both ends hides nothing, since time starts at 0.
    const bool hidden = seconds >= m_settings.hideFrom && seconds < m_settings.hideTo;
    cv::Point centre;
    m_scene.render(pan, tilt, seconds, !hidden, frame, centre);
    return true;
  }

 private:
  void readJoints(double &pan, double &tilt) const {
    std::ifstream in(m_settings.statePath);
    int id = 0, position = 0;
    // Reading stops at the first pair that is not two integers. A joint not reached by then keeps
    // the caller's 0, and a later line for the same ID replaces an earlier one.
    while (in >> id >> position) {
      if (id == 1) pan = degreesOfPosition(position);
      if (id == 2) tilt = degreesOfPosition(position);
    }
  }

  ArmCameraSettings m_settings;
  ArmCameraScene m_scene;
  long m_iFrame = 0;
};

}  // namespace

double degreesOfPosition(int position) {
  // Position 511.5 is the zero angle, so 0 gives -150 degrees, 1023 gives 150, and no whole
  // position gives exactly 0.
  return (position - 511.5) * 300.0 / 1023.0;
}

std::unique_ptr<camarm::vision::FrameSource> openArmCameraSource(const std::string &description,
                                                                 camarm::vision::Resolution resolution,
                                                                 std::ostream &log) {
  ArmCameraSettings parsed;
  if (!parseSettings(description, parsed) || !camarm::vision::frameSizeAllowed(resolution.width, resolution.height) ||
      resolution.width < 16 || resolution.height < 16) {
    log << "[ERROR] Could not open the frame source: arm:" << description
        << " (want arm:STATE[,hide=FROM-TO][,fps=N][,frames=N] and a picture of 16x16 or more) !" << std::endl;
    return nullptr;
  }
  return std::make_unique<ArmCameraSource>(parsed, cv::Size(resolution.width, resolution.height));
}

void registerArmCameraSource() {
  camarm::vision::registerSourceScheme("arm", openArmCameraSource);
}

}  // namespace camarm::demo
