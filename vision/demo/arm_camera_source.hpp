// SPDX-License-Identifier: Apache-2.0
// The frame source "arm:STATE[,hide=FROM-TO][,fps=N][,frames=N]": the pictures of ArmCameraScene from the pan and
// tilt of the simulated arm, read from the joint-state file STATE that ServoSim -j keeps (lines "ID
// POSITION"; joint 1 is the servo with ID 1, joint 2 ID 2; positions as ServoBus converts them). The
// ball's time is the frame's index over N (default 30) frames a second, so a run is the same however
// busy the machine; from FROM to TO seconds of that time the ball is hidden. A missing or half-read
// state file counts as the joints at 0. With frames=N the source ends after N frames.
#ifndef CAMARM_VISION_DEMO_ARM_CAMERA_SOURCE_HPP
#define CAMARM_VISION_DEMO_ARM_CAMERA_SOURCE_HPP

#include <memory>
#include <ostream>
#include <string>

#include "camarm/vision/frame_source.hpp"

namespace camarm::demo {

// Degrees of a position as ServoBus converts it.
double degreesOfPosition(int position);

std::unique_ptr<camarm::vision::FrameSource> openArmCameraSource(const std::string &description,
                                                                 camarm::vision::Resolution resolution,
                                                                 std::ostream &log);
// Makes "arm:" a frame source of the program.
void registerArmCameraSource();

}  // namespace camarm::demo

#endif  // CAMARM_VISION_DEMO_ARM_CAMERA_SOURCE_HPP
