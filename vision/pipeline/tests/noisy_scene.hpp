// SPDX-License-Identifier: Apache-2.0
// Noisy textured scenes through strong lenses with arbitrary thresholds: a floor of random 8x8 blocks
// under pixel noise (nothing for a block screen or a branch predictor to lean on), a lens whose k1
// runs from -0.4 (strong barrel) to +0.15, and random HSV bounds. The benchmark times the pipeline on
// them and the exactness tests check it there.
#ifndef CAMARM_VISION_PIPELINE_TESTS_NOISY_SCENE_HPP
#define CAMARM_VISION_PIPELINE_TESTS_NOISY_SCENE_HPP

#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "camarm/vision/mask_pipeline.hpp"

namespace camarm::vision::testing {

constexpr int kNoisyScenes = 4;

struct NoisyScene {
  cv::Mat frame, cameraMatrix, distCoeffs;
  HsvThresholds thresholds;
};

// Scene `index` (0 to kNoisyScenes - 1) of a size; the same scene on every run.
inline NoisyScene makeNoisyScene(cv::Size size, int index) {
  cv::RNG rng(0x5eed0000U + static_cast<unsigned>(index));
  NoisyScene scene;
  cv::Mat blocks(size.height / 8 + 1, size.width / 8 + 1, CV_8UC3);
  rng.fill(blocks, cv::RNG::UNIFORM, 0, 256);
  cv::resize(blocks, scene.frame, cv::Size(blocks.cols * 8, blocks.rows * 8), 0, 0, cv::INTER_NEAREST);
  scene.frame = scene.frame(cv::Rect(cv::Point(), size)).clone();
  cv::Mat noise(size, CV_8UC3);
  rng.fill(noise, cv::RNG::NORMAL, 0, 24);
  cv::add(scene.frame, noise, scene.frame);
  const double f = size.width * rng.uniform(0.6, 1.0);
  scene.cameraMatrix = (cv::Mat_<double>(3, 3) << f, 0, size.width * rng.uniform(0.45, 0.55), 0, f,
                        size.height * rng.uniform(0.45, 0.55), 0, 0, 1);
  const double k1[kNoisyScenes] = {-0.4, -0.3, -0.15, 0.15};
  scene.distCoeffs = (cv::Mat_<double>(1, 5) << k1[index], rng.uniform(0.0, 0.15), rng.uniform(-0.002, 0.002),
                      rng.uniform(-0.002, 0.002), 0.0);
  HsvThresholds &t = scene.thresholds;
  t.lowH = rng.uniform(0, 180), t.highH = rng.uniform(0, 180);
  t.lowS = rng.uniform(0, 200), t.highS = rng.uniform(t.lowS, 256);
  t.lowV = rng.uniform(0, 200), t.highV = rng.uniform(t.lowV, 256);
  if (t.lowH > t.highH) std::swap(t.lowH, t.highH);
  return scene;
}

}  // namespace camarm::vision::testing

#endif  // CAMARM_VISION_PIPELINE_TESTS_NOISY_SCENE_HPP
