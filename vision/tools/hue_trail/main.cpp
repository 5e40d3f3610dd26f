// SPDX-License-Identifier: Apache-2.0
// HueTrail: follow the object that the saved HSV thresholds select and draw its path.
#include "hue_trail.hpp"

int main(int argc, char **argv) {
  camarm::vision::ToolEnvironment env = camarm::vision::systemEnvironment();
  return camarm::vision::runHueTrail(argc, argv, env);
}
