// SPDX-License-Identifier: Apache-2.0
// make_demo_clip: writes a short synthetic camera recording for trying HsvTune and HueTrail without a
// camera, plus the parameter files that go with it (the scene: demo_scene.hpp).
//
// The intrinsics file holds the lens the clip was rendered with, so undistortion really straightens the
// picture ('u' in the tools shows the difference). The ball's path is closed, so a looping file source
// joins the end of the clip to its start without a jump.
//
// Output directory layout (the directory doubles as the tools' working directory, whose default
// parameter paths are ./data/...):
//   ball.avi                              Motion-JPEG clip (or frames/%04d.png, .jpg: --png, --jpg)
//   data/color_params.xml                 thresholds that isolate the ball
//   data/camera_calibration_params.xml    the intrinsics the clip was rendered with
//   ball_path.txt                         "frame x y": the ball's mask centroid in each delivered frame,
//                                         truncated as HueTrail truncates it
//
// With --chessboard it writes a calibration recording instead: a 9x6 chessboard (inner corners) seen
// through the same lens from a different pose in every frame (chessboard_scene.hpp), for CamCalib:
//   chessboard.avi                        Motion-JPEG clip (or frames/%04d.png, .jpg), 48 frames unless
//                                         --frames says otherwise
//   chessboard_true_intrinsics.xml        the intrinsics it was rendered with
//
// With --stereo-chessboard or --stereo-depth it writes stereo recordings through the demo's stereo rig
// (stereo_clips.hpp), for StereoCalib and DisparityTune.
//
// With --robot-board it writes only data/robot_board_transform.xml: where the chessboard lies in the
// robot's frame (robot_board_pose.hpp), for CamCalib -T and -b.
#include "chessboard_scene.hpp"
#include "demo_scene.hpp"
#include "robot_board_pose.hpp"
#include "stereo_clips.hpp"

#include <camarm/ParamStore.hpp>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <utility>

namespace {

struct Options {
  std::string outDir;
  int frames = 0;  // 0: the clip's own default
  cv::Size size{640, 480};
  std::string sequence;  // "png" or "jpg": an image sequence instead of the clip
  double fps = 30.0;
  bool chessboard = false;
  std::string stereo;  // "chessboard" or "depth": a stereo recording
  bool robotBoard = false;
};

constexpr int kBallFrames = 120;
constexpr int kChessboardFrames = 48;

void printUsage(std::ostream &out) {
  out << "Usage: make_demo_clip [--chessboard | --stereo-chessboard | --stereo-depth | --robot-board]\n"
         "                      [--frames N] [--size WxH] [--fps F] [--png | --jpg] OUTPUT_DIR\n"
         "Writes OUTPUT_DIR/ball.avi (or OUTPUT_DIR/frames/%04d.png, .jpg), OUTPUT_DIR/data/\n"
         "color_params.xml, OUTPUT_DIR/data/camera_calibration_params.xml and OUTPUT_DIR/ball_path.txt.\n"
         "Defaults: 120 frames, 640x480, 30 frames per second.\n"
         "With --chessboard: OUTPUT_DIR/chessboard.avi (or frames/...), a 9x6 chessboard in a new pose in\n"
         "every frame (48 by default), and OUTPUT_DIR/chessboard_true_intrinsics.xml, its lens.\n"
         "With --stereo-chessboard: OUTPUT_DIR/stereo_left.avi, stereo_right.avi and stereo_side_by_side.avi,\n"
         "the chessboard seen by a stereo rig (48 frames by default), and stereo_true_rig.xml, the rig.\n"
         "With --stereo-depth: OUTPUT_DIR/depth_left.png, depth_right.png and depth_side_by_side.png, boards\n"
         "at known depths (depth_truth.txt), and OUTPUT_DIR/data/stereo_params.xml, the rig's file.\n"
         "For the stereo recordings --size is each camera's picture; --png and --jpg do not apply.\n"
         "With --robot-board: only OUTPUT_DIR/data/robot_board_transform.xml, where the chessboard lies in\n"
         "the robot's frame (in metres: CamCalib -q 0.025 -T ... -b ...).\n";
}

bool parsePositiveInt(const char *text, int &value) {
  char *end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || parsed < 1 || parsed > 100000) return false;
  value = static_cast<int>(parsed);
  return true;
}

bool parseSize(const char *text, cv::Size &size) {
  int width = 0, height = 0;
  char tail = 0;
  if (std::sscanf(text, "%dx%d%c", &width, &height, &tail) != 2) return false;
  if (width < 64 || height < 64 || width > 8192 || height > 8192) return false;
  size = cv::Size(width, height);
  return true;
}

bool parseOptions(int argc, char **argv, Options &options) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool hasValue = i + 1 < argc;
    if (word == "--frames" && hasValue) {
      if (!parsePositiveInt(argv[++i], options.frames)) return false;
    } else if (word == "--size" && hasValue) {
      if (!parseSize(argv[++i], options.size)) return false;
    } else if (word == "--fps" && hasValue) {
      options.fps = std::atof(argv[++i]);
      if (!(options.fps > 0.0)) return false;
    } else if (word == "--chessboard") {
      options.chessboard = true;
    } else if (word == "--robot-board") {
      options.robotBoard = true;
    } else if (word == "--stereo-chessboard" || word == "--stereo-depth") {
      options.stereo = word.substr(9);
    } else if (word == "--png" || word == "--jpg") {
      options.sequence = word.substr(2);
    } else if (!word.empty() && word[0] != '-' && options.outDir.empty()) {
      options.outDir = word;
    } else {
      return false;
    }
  }
  if (options.frames == 0)
    options.frames = options.chessboard || !options.stereo.empty() ? kChessboardFrames : kBallFrames;
  return !options.outDir.empty();
}

bool makeDirectory(const std::filesystem::path &dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    std::cerr << "make_demo_clip: cannot create " << dir.string() << ": " << error.message() << "\n";
    return false;
  }
  return true;
}

class FrameSink {
 public:
  FrameSink(const Options &options, std::string clipName)
      : m_sSequence(options.sequence), m_dir(options.outDir), m_sClip(std::move(clipName)) {
    if (!m_sSequence.empty()) return;
    m_writer.open((m_dir / m_sClip).string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), options.fps, options.size,
                  true);
  }
  bool isOpen() const { return !m_sSequence.empty() || m_writer.isOpened(); }
  bool write(const cv::Mat &frame, int index) {
    if (m_sSequence.empty()) {
      m_writer.write(frame);
      return true;
    }
    char name[32];
    std::snprintf(name, sizeof name, "%04d.%s", index, m_sSequence.c_str());
    return cv::imwrite((m_dir / "frames" / name).string(), frame);
  }
  std::string sourceName() const {
    return (m_dir / (m_sSequence.empty() ? m_sClip : "frames/%04d." + m_sSequence)).string();
  }

 private:
  std::string m_sSequence;
  std::filesystem::path m_dir;
  std::string m_sClip;
  cv::VideoWriter m_writer;
};

bool writeClip(const Options &options, const camarm::demo::SceneRenderer &scene) {
  const std::filesystem::path dir(options.outDir);
  if (!options.sequence.empty() && !makeDirectory(dir / "frames")) return false;
  FrameSink sink(options, "ball.avi");
  if (!sink.isOpen()) {
    std::cerr << "make_demo_clip: cannot write " << sink.sourceName() << "\n";
    return false;
  }
  std::ofstream path(dir / "ball_path.txt");
  if (!path) {
    std::cerr << "make_demo_clip: cannot write " << (dir / "ball_path.txt").string() << "\n";
    return false;
  }
  cv::Mat frame;
  cv::Point centre;
  for (int i = 0; i < options.frames; ++i) {
    scene.render(static_cast<double>(i) / options.frames, frame, centre);
    path << i << ' ' << centre.x << ' ' << centre.y << '\n';
    if (!sink.write(frame, i)) {
      std::cerr << "make_demo_clip: cannot write frame " << i << "\n";
      return false;
    }
  }
  std::cout << "make_demo_clip: " << options.frames << " frames of " << options.size.width << "x" << options.size.height
            << " in " << sink.sourceName() << "\n";
  return static_cast<bool>(path.flush());
}

bool writeParameterFiles(const Options &options, const camarm::demo::Lens &lens) {
  const std::filesystem::path data = std::filesystem::path(options.outDir) / "data";
  if (!makeDirectory(data)) return false;
  const camarm::demo::BallThresholds t;
  return writeColorParameters((data / "color_params.xml").string(), t.lowH, t.highH, t.lowS, t.highS, t.lowV,
                              t.highV) &&
         writeMonoCameraParameters((data / "camera_calibration_params.xml").string(), lens.cameraMatrix,
                                   lens.distCoeffs);
}

bool writeChessboardClip(const Options &options) {
  const std::filesystem::path dir(options.outDir);
  if (!options.sequence.empty() && !makeDirectory(dir / "frames")) return false;
  const camarm::demo::ChessboardRenderer scene(options.size);
  if (!writeMonoCameraParameters((dir / "chessboard_true_intrinsics.xml").string(), scene.lens().cameraMatrix,
                                 scene.lens().distCoeffs))
    return false;
  FrameSink sink(options, "chessboard.avi");
  if (!sink.isOpen()) {
    std::cerr << "make_demo_clip: cannot write " << sink.sourceName() << "\n";
    return false;
  }
  cv::Mat frame;
  for (int i = 0; i < options.frames; ++i) {
    scene.render(i, frame);
    if (!sink.write(frame, i)) {
      std::cerr << "make_demo_clip: cannot write frame " << i << "\n";
      return false;
    }
  }
  std::cout << "make_demo_clip: " << options.frames << " chessboard frames of " << options.size.width << "x"
            << options.size.height << " in " << sink.sourceName() << "\n";
  return true;
}

bool writeRobotBoard(const Options &options) {
  const std::filesystem::path data = std::filesystem::path(options.outDir) / "data";
  const std::string file = (data / "robot_board_transform.xml").string();
  if (!makeDirectory(data) || !camarm::demo::writeRobotBoardFile(file)) return false;
  std::cout << "make_demo_clip: the chessboard's pose in the robot's frame in " << file << "\n";
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    printUsage(std::cout);
    return 0;
  }
  if (!parseOptions(argc, argv, options)) {
    printUsage(std::cerr);
    return 2;
  }
  if (!makeDirectory(options.outDir)) return 1;
  if (options.chessboard) return writeChessboardClip(options) ? 0 : 1;
  if (options.robotBoard) return writeRobotBoard(options) ? 0 : 1;
  if (!options.stereo.empty()) {
    const camarm::demo::StereoClipOptions stereo{options.outDir, options.frames, options.size, options.fps};
    const bool written = options.stereo == "chessboard" ? camarm::demo::writeStereoChessboardClips(stereo)
                                                        : camarm::demo::writeStereoDepthScene(stereo);
    return written ? 0 : 1;
  }
  const camarm::demo::SceneRenderer scene(options.size);
  if (!writeParameterFiles(options, scene.lens())) return 1;
  return writeClip(options, scene) ? 0 : 1;
}
