// SPDX-License-Identifier: Apache-2.0
// DisparityTune: tune the block matcher's settings on a stereo rig's rectified pairs and save them.
#include "disparity_tune.hpp"

int main(int argc, char **argv) {
  camarm::vision::ToolEnvironment env = camarm::vision::systemEnvironment();
  return camarm::vision::runDisparityTune(argc, argv, env);
}
