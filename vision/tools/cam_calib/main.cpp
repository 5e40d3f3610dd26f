// SPDX-License-Identifier: Apache-2.0
// CamCalib: calibrate a camera from views of a printed chessboard and save its intrinsics.
#include "cam_calib.hpp"

int main(int argc, char **argv) {
  camarm::vision::ToolEnvironment env = camarm::vision::systemEnvironment();
  return camarm::vision::runCamCalib(argc, argv, env);
}
