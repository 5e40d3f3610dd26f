// SPDX-License-Identifier: Apache-2.0
// The command lines of HsvTune and HueTrail: the options they share, each one's own, and what ends a
// parse at once.
#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ostream>

#include "camarm/test_support/named_case.hpp"
#include "camarm/version.hpp"
#include "hsv_tune.hpp"
#include "hue_trail.hpp"
#include "test_support.hpp"

namespace camarm::vision {
namespace {

// Checks what the two option parsers make of a command line: whether the tool may run, its exit
// status, the text for each output stream and the settings. A parse goes through parseFor, which
// builds argc and argv, calls the parser of the chosen tool and hands back outcome and settings
// together. Two table-driven suites feed it: StopsAtOnce for command lines that end the tool at
// once, and Runs for those that go ahead. Separate tests loop over both tools for missing
// arguments and help, and check that one parse leaves nothing behind for the next.
enum class Tool { HsvTune, HueTrail };

// Carries the settings of both tools so that one case table can serve both. Only the member of the
// parsed tool is filled; the other stays as constructed and says nothing about the command line.
struct Parsed {
  ParseOutcome outcome;
  HsvTuneSettings tune;
  HueTrailSettings trail;
};

// Takes the words without the program name, which is put in front according to the tool. A fresh
// Parsed per call means that a value seen in a check comes from this command line or from the
// defaults.
Parsed parseFor(Tool tool, const std::vector<std::string> &words) {
  testing::CommandLine commandLine(tool == Tool::HsvTune ? "HsvTune" : "HueTrail", words);
  Parsed parsed;
  parsed.outcome = tool == Tool::HsvTune ? parseHsvTuneOptions(commandLine.argc(), commandLine.argv(), parsed.tune)
                                         : parseHueTrailOptions(commandLine.argc(), commandLine.argv(), parsed.trail);
  return parsed;
}

// ---- Command lines that stop the tool before it loads anything ----

struct StopCase : camarm::test::NamedCase {
  Tool tool;
  std::vector<std::string> words;
  int status;
  // The whole expected text with its newline, compared exactly. It is empty for the cases that end
  // with status 0.
  std::string error;
  // Left out by the error cases, which thereby also check that nothing goes to standard output.
  std::string output = {};  // standard output
};

class StopsAtOnce : public ::testing::TestWithParam<StopCase> {};

// Compares both streams in each case, so an error text that wandered to standard output would fail
// twice.
TEST_P(StopsAtOnce, WritesOneLineAndStatus) {
  const StopCase &c = GetParam();
  const Parsed parsed = parseFor(c.tool, c.words);
  EXPECT_FALSE(parsed.outcome.run);
  EXPECT_EQ(parsed.outcome.exitStatus, c.status);
  EXPECT_EQ(parsed.outcome.errorText, c.error);
  EXPECT_EQ(parsed.outcome.outputText, c.output);
}

std::string versionLine(const char *program) {
  return std::string(program) + " " + camarm::kVersion + "\n";
}

// Begins with the closing quote because the refused word goes in front: "size `0" plus this tail
// reads "size `0' for -s: ...". The cases wrap the front part in std::string, since two character
// arrays cannot be joined with +.
const char kBadSize[] = "' for -s: it must be a whole number from 1 to 51.\n";

// The order of judgement matters here. Unknown letters and missing arguments end the parse where
// they stand, while the element size is judged after the last word: "-s 0 -r" reports -r, and "-s
// 3 -s 0" reports the 0. A printable unknown letter is quoted as it is, other bytes in
// hexadecimal; 0xe9 must come out as two digits even where char is signed. In the group "-wx" the
// w is accepted and only the x is reported.
INSTANTIATE_TEST_SUITE_P(
    Options, StopsAtOnce,
    ::testing::Values(
        StopCase{"UnknownPrintable", Tool::HsvTune, {"-x"}, 1, "Unknown option `-x'.\n"},
        StopCase{"UnknownQuestionMark", Tool::HueTrail, {"-?"}, 1, "Unknown option `-?'.\n"},
        StopCase{"UnknownColon", Tool::HueTrail, {"-:"}, 1, "Unknown option `-:'.\n"},
        StopCase{"UnknownControlCharacter", Tool::HsvTune, {"-\x01"}, 1, "Unknown option character `\\x1'.\n"},
        StopCase{"UnknownDelete", Tool::HueTrail, {"-\x7f"}, 1, "Unknown option character `\\x7f'.\n"},
        StopCase{"UnknownHighByte", Tool::HsvTune, {"-\xe9"}, 1, "Unknown option character `\\xe9'.\n"},
        StopCase{"AreaIsNotHsvTunes", Tool::HsvTune, {"-a", "5"}, 1, "Unknown option `-a'.\n"},
        StopCase{"HeadlessIsNotHsvTunes", Tool::HsvTune, {"-n"}, 1, "Unknown option `-n'.\n"},
        StopCase{"UnknownLongOption", Tool::HueTrail, {"--verbose=2"}, 1, "Unknown option `--verbose'.\n"},
        StopCase{"FirstErrorWins", Tool::HsvTune, {"-q", "-f"}, 1, "Unknown option `-q'.\n"},
        StopCase{"ErrorBeforeHelp", Tool::HueTrail, {"-z", "-h"}, 1, "Unknown option `-z'.\n"},
        StopCase{"LetterInsideAGroup", Tool::HsvTune, {"-wx"}, 1, "Unknown option `-x'.\n"},
        StopCase{"ElementSizeZero",
                 Tool::HsvTune,
                 {"-s", "0"},
                 1,
                 std::string("Invalid structuring-element size `0") + kBadSize},
        StopCase{"ElementSizeNegative",
                 Tool::HueTrail,
                 {"-s-3"},
                 1,
                 std::string("Invalid structuring-element size `-3") + kBadSize},
        StopCase{"ElementSizeText",
                 Tool::HueTrail,
                 {"-s", "big"},
                 1,
                 std::string("Invalid structuring-element size `big") + kBadSize},
        StopCase{"ElementSizeAboveTheMaximum",
                 Tool::HueTrail,
                 {"-s", "52"},
                 1,
                 std::string("Invalid structuring-element size `52") + kBadSize},
        StopCase{"ElementSizeBeyondInt",
                 Tool::HsvTune,
                 {"-s", "99999999999999999999"},
                 1,
                 std::string("Invalid structuring-element size `99999999999999999999") + kBadSize},
        StopCase{"LastElementSizeCounts",
                 Tool::HsvTune,
                 {"-s", "3", "-s", "0"},
                 1,
                 std::string("Invalid structuring-element size `0") + kBadSize},
        // A missing argument is found before the element size is judged.
        StopCase{"MissingArgumentBeforeSize", Tool::HsvTune, {"-s", "0", "-r"}, 1, "Option -r requires an argument.\n"},
        StopCase{"Version", Tool::HsvTune, {"--version"}, 0, "", versionLine("HsvTune")},
        StopCase{"VersionOfHueTrail", Tool::HueTrail, {"--version"}, 0, "", versionLine("HueTrail")},
        // The first word that ends the parse wins, as with -h; a bad element size never counts.
        StopCase{
            "VersionBeforeAnError", Tool::HueTrail, {"-s", "0", "--version", "-x"}, 0, "", versionLine("HueTrail")},
        StopCase{"ErrorBeforeVersion", Tool::HsvTune, {"-x", "--version"}, 1, "Unknown option `-x'.\n"},
        StopCase{"VersionTakesNoArgument", Tool::HsvTune, {"--version=2"}, 1, "Unknown option `--version'.\n"}),
    camarm::test::caseName);

// Every letter that takes an argument, as the last word, in both tools.
TEST(Options, EachLetterAsLastWordRequiresAnArgument) {
  // A letter that takes an argument belongs in this list for each tool that knows it; -a is in
  // HueTrail's alone. The flags -w, -m, -n and -h are absent because they take no argument.
  const struct {
    Tool tool;
    std::string letters;
  } tools[] = {{Tool::HsvTune, "ifosrdc"}, {Tool::HueTrail, "cfsairdo"}};
  for (const auto &t : tools) {
    for (const char letter : t.letters) {
      // The valid "-i x.xml" in front makes sure that the error comes from the last word and not
      // from an otherwise empty command line. For the letter i this also covers a repeated option
      // whose second argument is missing.
      const Parsed parsed = parseFor(t.tool, {"-i", "x.xml", std::string("-") + letter});
      EXPECT_FALSE(parsed.outcome.run) << letter;
      EXPECT_EQ(parsed.outcome.exitStatus, 1) << letter;
      EXPECT_EQ(parsed.outcome.errorText, std::string("Option -") + letter + " requires an argument.\n");
    }
  }
}

TEST(Options, HelpPrintsUsageAndEndsWithStatusZero) {
  for (const Tool tool : {Tool::HsvTune, Tool::HueTrail}) {
    for (const char *help : {"-h", "--help"}) {
      // The -x would be an unknown option, but help ends the parse before it is reached, so status
      // 0 and an empty error text show that the rest is not read.
      const Parsed parsed = parseFor(tool, {"-i", "a.xml", help, "-x"});
      EXPECT_FALSE(parsed.outcome.run) << help;
      EXPECT_EQ(parsed.outcome.exitStatus, 0) << help;
      EXPECT_TRUE(parsed.outcome.errorText.empty()) << help;
      EXPECT_EQ(parsed.outcome.outputText, tool == Tool::HsvTune ? hsvTuneUsage() : hueTrailUsage()) << help;
    }
  }
  // The help names every option the tool takes, with its default.
  for (const char *text : {"-o FILE", "-c FILE", "-d SOURCE", "-w", "./data/color_params.xml", "(default 30"})
    EXPECT_NE(hsvTuneUsage().find(text), std::string::npos) << text;
  // 1000, 800 and 5 are also the values that the default cases below expect in the settings, so a
  // changed default has to be changed in the help text as well.
  for (const char *text : {"-a AREA", "(default 1000)", "-c FILE", "(default 800)", "(default 5)"})
    EXPECT_NE(hueTrailUsage().find(text), std::string::npos) << text;
}

// ---- Command lines that run ----

struct RunCase : camarm::test::NamedCase {
  Tool tool;
  std::vector<std::string> words;
  // Receives the whole Parsed because a case may belong to either tool; the lambda has to look at
  // the member of its own tool.
  std::function<void(const Parsed &)> check;
  // These lines arrive in errorText although the run goes ahead, so a non-empty errorText alone
  // does not mean failure. The empty default makes a case without warnings check that there are
  // none.
  std::string warnings = {};  // the lines for standard error of a run that goes ahead
};

class Runs : public ::testing::TestWithParam<RunCase> {};

TEST_P(Runs, SetsTheSettings) {
  const RunCase &c = GetParam();
  const Parsed parsed = parseFor(c.tool, c.words);
  // An assertion rather than an expectation: after a stopped parse the settings mean nothing, and
  // checking them would only bury the printed error text.
  ASSERT_TRUE(parsed.outcome.run) << parsed.outcome.errorText;
  EXPECT_EQ(parsed.outcome.errorText, c.warnings);
  c.check(parsed);
}

// Each case pairs a command line with a lambda over the resulting settings. Malformed or extra
// words do not stop these runs; they cost a warning, whose exact text is the last member of the
// case.
INSTANTIATE_TEST_SUITE_P(
    Options, Runs,
    ::testing::Values(
        RunCase{"TuneDefaults",
                Tool::HsvTune,
                {},
                [](const Parsed &p) {
                  EXPECT_EQ(p.tune.common.intrinsicsPath, "./data/camera_calibration_params.xml");
                  EXPECT_EQ(p.tune.common.frameRate, 30.0f);
                  EXPECT_EQ(p.tune.common.elementSize, 5);
                  // The default picture is square, like the result of -r with a single number.
                  EXPECT_EQ(p.tune.common.resolution.width, 800);
                  EXPECT_EQ(p.tune.common.resolution.height, 800);
                  EXPECT_FALSE(p.tune.maskedWindow);
                  EXPECT_EQ(p.tune.common.source, "");
                  EXPECT_FALSE(p.tune.common.hueWrap);
                  EXPECT_EQ(p.tune.outputPath, "./data/color_params.xml");
                  // Empty stands for no start file; the bars then begin at their full ranges.
                  EXPECT_EQ(p.tune.startPath, "");
                }},
        RunCase{"TrailDefaults",
                Tool::HueTrail,
                {},
                [](const Parsed &p) {
                  EXPECT_EQ(p.trail.colorPath, "./data/color_params.xml");
                  EXPECT_EQ(p.trail.minArea, 1000);
                  EXPECT_EQ(p.trail.common.intrinsicsPath, "./data/camera_calibration_params.xml");
                  EXPECT_FALSE(p.trail.headless);
                  EXPECT_EQ(p.trail.trackPath, "");
                  EXPECT_FALSE(p.trail.markCentre);
                }},
        RunCase{"AttachedAndSeparateArguments",
                Tool::HsvTune,
                {"-ocolour.yml", "-i", "cam.xml", "-f15", "-s", "4", "-r640", "-d", "/dev/video2", "-cstart.xml"},
                [](const Parsed &p) {
                  EXPECT_EQ(p.tune.outputPath, "colour.yml");
                  EXPECT_EQ(p.tune.common.intrinsicsPath, "cam.xml");
                  EXPECT_EQ(p.tune.common.frameRate, 15.0f);
                  EXPECT_EQ(p.tune.common.elementSize, 4);
                  // A single number after -r sets both sides: "-r640" gives 640 by 640.
                  EXPECT_EQ(p.tune.common.resolution.width, 640);
                  EXPECT_EQ(p.tune.common.resolution.height, 640);
                  EXPECT_EQ(p.tune.common.source, "/dev/video2");
                  EXPECT_EQ(p.tune.startPath, "start.xml");
                }},
        RunCase{"NextWordStartingWithDashIsTheArgument",
                Tool::HueTrail,
                {"-i", "-f", "-a", "-5"},
                [](const Parsed &p) {
                  // An option that needs an argument takes the next word whatever it begins with.
                  // Here -f becomes the path, so the frame rate keeps its default of 30.
                  EXPECT_EQ(p.trail.common.intrinsicsPath, "-f");
                  EXPECT_EQ(p.trail.common.frameRate, 30.0f);
                  // A negative area is accepted as a plain number, unlike a negative element size,
                  // which ends the parse.
                  EXPECT_EQ(p.trail.minArea, -5);
                }},
        RunCase{"RepeatedOptionsLastCounts",
                Tool::HueTrail,
                {"-i", "first.xml", "-c", "a.xml", "-i", "second.xml", "-a", "10", "-c", "b.xml", "-a", "20"},
                [](const Parsed &p) {
                  // Repeats of -i, -c and -a are interleaved to show that each option keeps its
                  // own last value, whatever comes between.
                  EXPECT_EQ(p.trail.common.intrinsicsPath, "second.xml");
                  EXPECT_EQ(p.trail.colorPath, "b.xml");
                  EXPECT_EQ(p.trail.minArea, 20);
                }},
        RunCase{"WordsThatAreNoOptionsAreIgnored",
                Tool::HsvTune,
                {"stray", "-o", "x.xml", "/dev/null"},
                [](const Parsed &p) {
                  // The option still counts although a stray word stands before it, so the scan
                  // must not stop at the first word that is no option.
                  EXPECT_EQ(p.tune.outputPath, "x.xml");
                  // The device path is not taken as the source; it only earns the hint about -d.
                  EXPECT_EQ(p.tune.common.source, "");
                },
                "Warning: `stray' is no option and is ignored\n"
                "Warning: `/dev/null' is no option and is ignored; did you mean -d /dev/null?\n"},
        RunCase{"NumbersConvertLikeAtoiAndAtof",
                Tool::HueTrail,
                {"-f", "abc", "-r", "12px", "-a", "x", "-s", "7.9"},
                [](const Parsed &p) {
                  EXPECT_EQ(p.trail.common.frameRate, 0.0f);
                  // Conversion reads the leading digits and drops the rest, so "12px" gives 12 for
                  // both sides.
                  EXPECT_EQ(p.trail.common.resolution.width, 12);
                  EXPECT_EQ(p.trail.common.resolution.height, 12);
                  EXPECT_EQ(p.trail.minArea, 0);
                  // "7.9" is cut to 7, not rounded to 8, and 7 lies within 1 to 51, so the run
                  // goes ahead with a warning.
                  EXPECT_EQ(p.trail.common.elementSize, 7);
                },
                "Warning: `abc' for -f is not a number; it counts as 0.\n"
                "Warning: `12px' for -r is not a resolution (N or WIDTHxHEIGHT); it counts as 12x12.\n"
                "Warning: `x' for -a is not a whole number; it counts as 0.\n"
                "Warning: `7.9' for -s is not a whole number; it counts as 7.\n"},
        RunCase{"OutOfRangeNumbersSaturate",
                Tool::HueTrail,
                {"-a", "-99999999999999999999", "-f", "1e300", "-r", "99999999999x-5"},
                [](const Parsed &p) {
                  EXPECT_EQ(p.trail.minArea, INT_MIN);
                  // 1e300 is beyond the range of float, about 3.4e38, and ends as infinity.
                  // Neither it nor the huge area brings a warning; only the malformed -r text
                  // does.
                  EXPECT_EQ(p.trail.common.frameRate, INFINITY);
                  EXPECT_EQ(p.trail.common.resolution.width, INT_MAX);
                  EXPECT_EQ(p.trail.common.resolution.height, INT_MAX);  // "x-5" is no height
                },
                "Warning: `99999999999x-5' for -r is not a resolution (N or WIDTHxHEIGHT); it counts as "
                "2147483647x2147483647.\n"},
        RunCase{"ElementSizeAtTheMaximum",
                Tool::HsvTune,
                {"-s", "51", "-m"},
                [](const Parsed &p) {
                  // The upper limit itself is allowed; 52 is among the cases that stop.
                  EXPECT_EQ(p.tune.common.elementSize, 51);
                  EXPECT_TRUE(p.tune.maskedWindow);
                }},
        RunCase{"WidthByHeightAndTheTrackerOptions",
                Tool::HueTrail,
                {"-r", "640x480", "-o", "track.csv", "-nm"},
                [](const Parsed &p) {
                  EXPECT_EQ(p.trail.common.resolution.width, 640);
                  EXPECT_EQ(p.trail.common.resolution.height, 480);
                  EXPECT_EQ(p.trail.trackPath, "track.csv");
                  // "-nm" is a group of two flags, and both have to be set.
                  EXPECT_TRUE(p.trail.headless);
                  EXPECT_TRUE(p.trail.markCentre);
                }},
        RunCase{"AnEarlierBadSizeIsReplaced",
                Tool::HsvTune,
                {"-s", "0", "-s", "1"},
                [](const Parsed &p) { EXPECT_EQ(p.tune.common.elementSize, 1); }},
        RunCase{"WrapAndSourceInAGroup",
                Tool::HueTrail,
                {"-wd2"},
                [](const Parsed &p) {
                  EXPECT_TRUE(p.trail.common.hueWrap);
                  // In "-wd2" the w takes no argument, so the scan goes on to d, which takes the
                  // rest of the word. The source stays text here, even when it is a number.
                  EXPECT_EQ(p.trail.common.source, "2");
                }}),
    camarm::test::caseName);

// getopt keeps state between calls; a second parse must not depend on the first.
TEST(Options, ParsingTwiceInOneProcessStartsAfresh) {
  // This parse fails in the middle of a word: w is accepted, then i finds no argument. That is the
  // state most likely to spoil a following call, since getopt remembers its position.
  parseFor(Tool::HsvTune, {"-wi"});
  const Parsed second = parseFor(Tool::HsvTune, {"-i", "again.xml"});
  ASSERT_TRUE(second.outcome.run);
  EXPECT_EQ(second.tune.common.intrinsicsPath, "again.xml");
  EXPECT_FALSE(second.tune.common.hueWrap);
}

}  // namespace
}  // namespace camarm::vision
