// SPDX-License-Identifier: Apache-2.0
// Follow: keep the coloured object at a set point of the picture by turning the arm that carries the camera.
#include "arm_camera_source.hpp"
#include "follow.hpp"

int main(int argc, char **argv) {
  // The simulated arm's camera (ServoSim -m -j) as -d arm:STATE.
  camarm::demo::registerArmCameraSource();
  camarm::vision::ToolEnvironment env = camarm::vision::systemEnvironment();
  return camarm::follow::runFollow(argc, argv, env);
}
