// SPDX-License-Identifier: Apache-2.0
#include "chessboard_scene.hpp"

#include <opencv2/calib3d.hpp>

#include <cmath>

namespace camarm::demo {
namespace {

constexpr double kMarginSquares = 0.8;  // white paper around the squares
constexpr double kWhite = 215.0;
constexpr double kBlack = 30.0;
constexpr double kNoiseSigma = 1.5;
constexpr int kPictureMargin = 8;  // pixels between the board's paper and the picture's edge

double fraction(double value) {
  return value - std::floor(value);
}

double radians(double degrees) {
  return degrees * CV_PI / 180.0;
}

cv::Matx33d rotationX(double a) {
  return {1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)};
}
cv::Matx33d rotationY(double a) {
  return {std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)};
}
cv::Matx33d rotationZ(double a) {
  return {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
}

// Sample (i, j) of pixel (x, y) on a grid of n x n samples; pixel centres lie on whole coordinates.
float sampleAt(int pixel, int sample, int n) {
  return static_cast<float>(pixel) - 0.5f + (static_cast<float>(sample) + 0.5f) / static_cast<float>(n);
}

}  // namespace

ChessboardRenderer::ChessboardRenderer(cv::Size size, cv::Size innerCorners)
    : m_size(size), m_corners(innerCorners), m_lens(makeLens(size)), m_iSamples(size.area() > 1000000 ? 2 : 4) {
  // The rays of whole pixels (one more all round), exactly; those of the samples between them by bilinear
  // interpolation, which the smooth lens allows to far below a thousandth of a pixel.
  const cv::Size grid(size.width + 2, size.height + 2);
  std::vector<cv::Point2f> delivered;
  delivered.reserve(static_cast<size_t>(grid.area()));
  for (int y = -1; y <= size.height; ++y)
    for (int x = -1; x <= size.width; ++x) delivered.emplace_back(static_cast<float>(x), static_cast<float>(y));
  // The default five iterations leave a tenth of a pixel in the corners of this lens: the truth of the
  // clip must be far finer than what a calibration can recover.
  std::vector<cv::Point2f> gridRays;
  cv::undistortPoints(delivered, gridRays, m_lens.cameraMatrix, m_lens.distCoeffs, cv::noArray(), cv::noArray(),
                      cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 100, 1e-12));
  const auto rayAt = [&](float x, float y) {
    const float gx = x + 1.0f, gy = y + 1.0f;
    const int x0 = static_cast<int>(std::floor(gx)), y0 = static_cast<int>(std::floor(gy));
    const float fx = gx - static_cast<float>(x0), fy = gy - static_cast<float>(y0);
    const cv::Point2f *row = &gridRays[static_cast<size_t>(y0) * grid.width + x0];
    const cv::Point2f top = row[0] * (1.0f - fx) + row[1] * fx;
    const cv::Point2f bottom = row[grid.width] * (1.0f - fx) + row[grid.width + 1] * fx;
    return top * (1.0f - fy) + bottom * fy;
  };
  const int n = m_iSamples;
  m_vRays.reserve(static_cast<size_t>(size.area()) * n * n);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) m_vRays.push_back(rayAt(sampleAt(x, i, n), sampleAt(y, j, n)));
}

bool ChessboardRenderer::insidePicture(const BoardPose &pose) const {
  const double left = -1.0 - kMarginSquares, right = m_corners.width + kMarginSquares;
  const double top = -1.0 - kMarginSquares, bottom = m_corners.height + kMarginSquares;
  const double midX = 0.5 * (left + right), midY = 0.5 * (top + bottom);
  const std::vector<cv::Point3d> outline{{left, top, 0},     {midX, top, 0},    {right, top, 0},   {right, midY, 0},
                                         {right, bottom, 0}, {midX, bottom, 0}, {left, bottom, 0}, {left, midY, 0}};
  cv::Matx33d rotation;
  cv::Rodrigues(pose.rvec, rotation);
  for (const cv::Point3d &p : outline) {
    if ((rotation * cv::Vec3d(p.x, p.y, p.z) + pose.tvec)[2] <= 0.0) return false;
  }
  std::vector<cv::Point2d> projected;
  cv::projectPoints(outline, pose.rvec, pose.tvec, m_lens.cameraMatrix, m_lens.distCoeffs, projected);
  for (const cv::Point2d &p : projected) {
    if (p.x < kPictureMargin || p.y < kPictureMargin || p.x > m_size.width - 1 - kPictureMargin ||
        p.y > m_size.height - 1 - kPictureMargin)
      return false;
  }
  return true;
}

BoardPose ChessboardRenderer::pose(int index) const {
  // Additive recurrences with irrational steps: every stretch of the sequence covers its range evenly.
  const double i = index;
  const double across = 2.0 * fraction(0.5 + i * 0.6180339887) - 1.0;
  const double down = 2.0 * fraction(0.5 + i * 0.7548776662) - 1.0;
  const double tiltX = radians(40.0 * (2.0 * fraction(0.3 + i * 0.5698402910) - 1.0));
  const double tiltY = radians(40.0 * (2.0 * fraction(0.7 + i * 0.4301597090) - 1.0));
  const double roll = radians(30.0 * (2.0 * fraction(0.1 + i * 0.3247179572) - 1.0));
  const cv::Matx33d rotation = rotationZ(roll) * rotationY(tiltY) * rotationX(tiltX);
  const cv::Vec3d centre(0.5 * (m_corners.width - 1), 0.5 * (m_corners.height - 1), 0.0);

  BoardPose pose;
  cv::Rodrigues(rotation, pose.rvec);
  // From close up outwards until the whole sheet is in the picture at its place.
  double distance = 0.8 * (m_corners.width + 1);
  for (int step = 0; step < 200; ++step, distance *= 1.03) {
    pose.tvec = distance * cv::Vec3d(0.30 * across, 0.22 * down, 1.0) - rotation * centre;
    if (insidePicture(pose)) break;
  }
  return pose;
}

float ChessboardRenderer::shade(cv::Point3d board, cv::Point2f ray) const {
  const double wall = 105.0 + 25.0 * ray.x;
  if (board.z <= 0.0) return static_cast<float>(wall);  // the plane lies behind the camera on this ray
  const double u = board.x / board.z, v = board.y / board.z;
  const bool onPaper = u >= -1.0 - kMarginSquares && u <= m_corners.width + kMarginSquares &&
                       v >= -1.0 - kMarginSquares && v <= m_corners.height + kMarginSquares;
  if (!onPaper) return static_cast<float>(wall);
  const bool onSquares = u >= -1.0 && u < m_corners.width && v >= -1.0 && v < m_corners.height;
  const bool black = onSquares && (static_cast<long>(std::floor(u)) + static_cast<long>(std::floor(v))) % 2 == 0;
  const double light = 0.9 + 0.1 * (u + 1.0) / (m_corners.width + 1.0);
  return static_cast<float>((black ? kBlack : kWhite) * light);
}

void ChessboardRenderer::render(int index, cv::Mat &frame) const {
  const BoardPose p = pose(index);
  cv::Matx33d rotation;
  cv::Rodrigues(p.rvec, rotation);
  // A ray d meets the board where d ~ [r1 r2 t] (u, v, 1): the inverse homography takes rays to the board.
  const cv::Matx33d toBoard = cv::Matx33d(rotation(0, 0), rotation(0, 1), p.tvec[0], rotation(1, 0), rotation(1, 1),
                                          p.tvec[1], rotation(2, 0), rotation(2, 1), p.tvec[2])
                                  .inv();
  const int samples = m_iSamples * m_iSamples;
  cv::Mat grey(m_size, CV_32F);
  const cv::Point2f *ray = m_vRays.data();
  for (int y = 0; y < m_size.height; ++y) {
    float *row = grey.ptr<float>(y);
    for (int x = 0; x < m_size.width; ++x) {
      float sum = 0.0f;
      for (int s = 0; s < samples; ++s, ++ray) {
        const cv::Vec3d board = toBoard * cv::Vec3d(ray->x, ray->y, 1.0);
        sum += shade(cv::Point3d(board[0], board[1], board[2]), *ray);
      }
      row[x] = sum / static_cast<float>(samples);
    }
  }
  cv::Mat noise(m_size, CV_32F);
  cv::RNG rng(static_cast<uint64_t>(7919 + index));
  rng.fill(noise, cv::RNG::NORMAL, 0.0, kNoiseSigma);
  grey += noise;
  cv::Mat channels[3];
  grey.convertTo(channels[0], CV_8U, 0.96);
  grey.convertTo(channels[1], CV_8U, 1.0);
  grey.convertTo(channels[2], CV_8U, 1.03);
  cv::merge(channels, 3, frame);
}

std::vector<cv::Point2f> ChessboardRenderer::corners(int index) const {
  std::vector<cv::Point3f> board;
  for (int r = 0; r < m_corners.height; ++r)
    for (int c = 0; c < m_corners.width; ++c) board.emplace_back(static_cast<float>(c), static_cast<float>(r), 0.0f);
  const BoardPose p = pose(index);
  std::vector<cv::Point2f> image;
  cv::projectPoints(board, p.rvec, p.tvec, m_lens.cameraMatrix, m_lens.distCoeffs, image);
  return image;
}

}  // namespace camarm::demo
