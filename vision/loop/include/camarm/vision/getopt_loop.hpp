// SPDX-License-Identifier: Apache-2.0
// The steps of a getopt_long loop that every vision tool shares: --help and --version as the long
// options, and the lines for a missing argument and an unknown option, worded alike in every tool.
#ifndef CAMARM_VISION_GETOPT_LOOP_HPP
#define CAMARM_VISION_GETOPT_LOOP_HPP

#include <optional>
#include <string>

#include "camarm/vision/options.hpp"

namespace camarm::vision {

// Restarts getopt (glibc's internal state included) before the first call of a parse.
void restartOptionParsing();

// The next option letter of `optionString` (which begins with ':'), kVersionOption for --version, or
// -1 at the end.
int nextOption(int argc, char **argv, const char *optionString);

// What nextOption returns for --version: no character, so that no letter of a tool can mean it.
inline constexpr int kVersionOption = 0x100;

ParseOutcome stopWith(int status, std::string errorText, std::string outputText = {});

// The outcome that ends the parse at `letter`: its line and `errorStatus` for a missing argument or an
// unknown option, status 0 and `usage` for -h and --help, status 0 and "`program` <version>" for
// --version; nothing for a letter to apply.
std::optional<ParseOutcome> stopAt(int letter, char **argv, int errorStatus, const char *program,
                                   const std::string &usage);

}  // namespace camarm::vision

#endif  // CAMARM_VISION_GETOPT_LOOP_HPP
