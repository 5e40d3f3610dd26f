// SPDX-License-Identifier: Apache-2.0
// HsvTune: tune the six HSV thresholds on the live picture and save them for HueTrail.
#include "hsv_tune.hpp"

int main(int argc, char **argv) {
  camarm::vision::ToolEnvironment env = camarm::vision::systemEnvironment();
  return camarm::vision::runHsvTune(argc, argv, env);
}
