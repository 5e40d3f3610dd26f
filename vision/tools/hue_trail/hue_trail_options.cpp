// SPDX-License-Identifier: Apache-2.0
#include "hue_trail.hpp"

namespace camarm::vision {

// Builds the help text and turns the command line into HueTrailSettings. The tool's own letters
// are stored by a callback, while settings.common goes to parseCommonOptions for the shared ones.
// A new option needs its letter in kHueTrailOptions, a branch in the callback and a line in the
// help text.
std::string hueTrailUsage() {
  return std::string(
             "Usage: HueTrail [options]\n"
             "Follow the object that the colour thresholds select and draw its path over the picture.\n"
             "\n"
             "Options:\n"
             "  -c FILE    colour threshold file to load (default ./data/color_params.xml)\n"
             "  -a AREA    minimum mask area (zeroth moment, 255 per pixel) for a centre (default 1000)\n"
             "  -o FILE    write one CSV line per frame: frame,t_ms,found,x,y,area\n"
             "  -n         no windows and no display: run until the source ends or SIGINT/SIGTERM (a\n"
             "             file source is played once); -f 0 runs as fast as the source delivers\n"
             "  -m         mark the current centre in the picture (a cyan cross)\n") +
         commonOptionsUsage() +
         "\n"
         "Keys (in a window): u toggle undistortion, ESC quit.\n";
}

ParseOutcome parseHueTrailOptions(int argc, char **argv, HueTrailSettings &settings) {
  const ToolOptions tool{"HueTrail", kHueTrailOptions, hueTrailUsage(),
                         [&settings](int letter, const char *argument) {
                           if (letter == 'c') settings.colorPath = argument;
                           // The number is compared with the sum of mask values, not with a pixel
                           // count: at the default of 1000, three set pixels (765) give no centre
                           // and four (1020) do.
                           if (letter == 'a') settings.minArea = parseIntArgument(argument);
                           if (letter == 'o') settings.trackPath = argument;
                           if (letter == 'n') settings.headless = true;
                           if (letter == 'm') settings.markCentre = true;
                         },
                         "a"};
  return parseCommonOptions(argc, argv, settings.common, tool);
}

}  // namespace camarm::vision
