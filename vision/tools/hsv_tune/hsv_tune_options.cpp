// SPDX-License-Identifier: Apache-2.0
#include "hsv_tune.hpp"

namespace camarm::vision {

std::string hsvTuneUsage() {
  return std::string(
             "Usage: HsvTune [options]\n"
             "Tune the six HSV thresholds with the track bars of the Control window and save them.\n"
             "\n"
             "Options:\n"
             "  -o FILE    colour threshold file that 's' saves to (default ./data/color_params.xml)\n"
             "  -c FILE    start the track bars from this colour threshold file (default: full ranges)\n"
             "  -m         also show \"Masked\": the picture's own colours where the mask is white\n") +
         commonOptionsUsage() +
         "\n"
         "Keys (in a window): s save the thresholds, u toggle undistortion, ESC quit.\n"
         "A left click on \"Original\" sets the bars around the clicked pixel's colour\n"
         "(hue +-10, saturation and value +-60).\n";
}

ParseOutcome parseHsvTuneOptions(int argc, char **argv, HsvTuneSettings &settings) {
  // The callback holds settings by reference, so it must not outlive this call. A letter without a
  // branch here changes nothing, and a setting whose letter is not given keeps the default from
  // HsvTuneSettings.
  const ToolOptions tool{"HsvTune", kHsvTuneOptions, hsvTuneUsage(), [&settings](int letter, const char *argument) {
                           if (letter == 'o') settings.outputPath = argument;
                           if (letter == 'c') settings.startPath = argument;
                           if (letter == 'm') settings.maskedWindow = true;
                         }};
  return parseCommonOptions(argc, argv, settings.common, tool);
}

}  // namespace camarm::vision
