// SPDX-License-Identifier: Apache-2.0
// StereoCalib: calibrate a stereo rig from views of a printed chessboard and save the stereo rig file.
#include "stereo_calib.hpp"

int main(int argc, char **argv) {
  camarm::vision::ToolEnvironment env = camarm::vision::systemEnvironment();
  return camarm::vision::runStereoCalib(argc, argv, env);
}
