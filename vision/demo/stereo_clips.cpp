// SPDX-License-Identifier: Apache-2.0
#include "stereo_clips.hpp"

#include <camarm/param_file.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "stereo_pair.hpp"
#include "stereo_scene.hpp"

namespace camarm::demo {
namespace {

// Renders two demo sets through a known stereo rig and saves each beside the truth it was made
// from. The chessboard path writes the rig, opens all three clips, then renders each pose once and
// feeds it to them. The depth path writes the pictures and board positions first, then a rectified
// rig under data. Both stop at the first failure, keeping the files already written, and both need
// outDir to exist beforehand.
std::string pathIn(const std::string &dir, const std::string &name) {
  return (std::filesystem::path(dir) / name).string();
}

// The constant false lets a caller report a failure and return it in one statement.
bool cannot(const std::string &what) {
  std::cerr << "make_demo_clip: cannot write " << what << "\n";
  return false;
}

// Stores the very matrices the renderer uses, for comparison with a calibration's result. Baseline
// is the length of the whole translation, about 3.0002 squares for this rig, not its x part alone.
bool writeTruth(const std::string &path, const StereoRigTruth &rig) {
  cv::FileStorage file(path, cv::FileStorage::WRITE);
  if (!file.isOpened()) return cannot(path);
  file << "Left_Camera_Matrix" << rig.left.cameraMatrix << "Left_Camera_Distortion" << rig.left.distCoeffs
       << "Right_Camera_Matrix" << rig.right.cameraMatrix << "Right_Camera_Distortion" << rig.right.distCoeffs
       << "Rotation" << cv::Mat(rig.rotation) << "Translation" << cv::Mat(rig.translation) << "Baseline"
       << rig.baseline();
  return true;
}

vision::CalibratedPair calibratedPairOf(const StereoRigTruth &rig) {
  vision::CalibratedPair pair;
  pair.picture = rig.size;
  pair.leftCameraMatrix = rig.left.cameraMatrix;
  pair.leftDistortion = rig.left.distCoeffs;
  pair.rightCameraMatrix = rig.right.cameraMatrix;
  pair.rightDistortion = rig.right.distCoeffs;
  pair.rotation = cv::Mat(rig.rotation);
  pair.translation = cv::Mat(rig.translation);
  return pair;
}

}  // namespace

bool writeStereoChessboardClips(const StereoClipOptions &options) {
  const StereoChessboardRenderer scene(options.size);
  if (!writeTruth(pathIn(options.outDir, "stereo_true_rig.xml"), scene.rig())) return false;
  const int fourcc = cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
  // The order must match the writer indices in the frame loop, and each size must equal that of
  // the frames written: 640x480 pictures need 1280x480 for the joined clip.
  const struct {
    const char *name;
    cv::Size size;
  } clips[] = {{"stereo_left.avi", options.size},
               {"stereo_right.avi", options.size},
               {"stereo_side_by_side.avi", cv::Size(2 * options.size.width, options.size.height)}};
  cv::VideoWriter writers[3];
  for (int i = 0; i < 3; ++i) {
    if (!writers[i].open(pathIn(options.outDir, clips[i].name), fourcc, options.fps, clips[i].size, true))
      return cannot(pathIn(options.outDir, clips[i].name));
  }
  cv::Mat left, right;
  for (int i = 0; i < options.frames; ++i) {
    // One rendering feeds all three clips, so frame i shows the same pose and noise in each,
    // before compression.
    scene.render(i, left, right);
    writers[0].write(left);
    writers[1].write(right);
    writers[2].write(sideBySide(left, right));
  }
  std::cout << "make_demo_clip: " << options.frames << " stereo chessboard frames of " << options.size.width << "x"
            << options.size.height << " in " << pathIn(options.outDir, "stereo_left.avi") << ", stereo_right.avi and "
            << "stereo_side_by_side.avi\n";
  return true;
}

bool writeStereoDepthScene(const StereoClipOptions &options) {
  const StereoDepthRenderer scene(options.size);
  cv::Mat left, right;
  scene.render(left, right);
  for (const auto &[name, picture] : {std::pair<const char *, cv::Mat>{"depth_left.png", left},
                                      {"depth_right.png", right},
                                      {"depth_side_by_side.png", sideBySide(left, right)}}) {
    if (!cv::imwrite(pathIn(options.outDir, name), picture)) return cannot(pathIn(options.outDir, name));
  }
  std::ofstream truth(pathIn(options.outDir, "depth_truth.txt"));
  for (const DepthObject &o : scene.objects()) truth << o.centre.x << ' ' << o.centre.y << ' ' << o.centre.z << '\n';
  truth << "wall " << StereoDepthRenderer::wallDepth() << '\n';
  // A failed open also leaves the stream in a failed state, so this one check covers opening and
  // writing. Without the flush, an error in buffered text would surface only in the destructor.
  if (!truth.flush()) return cannot(pathIn(options.outDir, "depth_truth.txt"));

  std::error_code error;
  std::filesystem::create_directories(pathIn(options.outDir, "data"), error);
  const vision::CalibratedPair pair = calibratedPairOf(scene.rig());
  const std::string rigPath = pathIn(options.outDir, "data/stereo_params.xml");
  // The error code is tested because create_directories also returns false when the directory
  // already exists.
  if (error || !camarm::writeStereoRig(rigPath, vision::stereoRigOf(pair, vision::rectify(pair))).done())
    return cannot(rigPath);
  std::cout << "make_demo_clip: a stereo pair of boards at known depths in " << pathIn(options.outDir, "depth_left.png")
            << " and depth_right.png (side by side: depth_side_by_side.png), its rig in " << rigPath << "\n";
  return true;
}

}  // namespace camarm::demo
