// SPDX-License-Identifier: Apache-2.0
#include "stereo_scene.hpp"

#include <opencv2/calib3d.hpp>

#include <cmath>
#include <cstdint>

namespace camarm::demo {
namespace {

// Renders stereo pictures by casting rays instead of warping images. LensRays works out the
// undistorted rays of each camera once; the renderers intersect them with flat boards, average the
// samples of each pixel into a float grey picture, and toFrame turns that into a noisy colour
// frame. Poses and scene positions are kept in the left camera's frame, and the rig's rotation and
// translation carry them to the right camera or its rays back. Noise and texture come from fixed
// seeds, so the same input gives the same picture.
constexpr double kMarginSquares = 0.8;  // white paper around the squares
constexpr double kWhite = 215.0;
constexpr double kBlack = 30.0;
constexpr double kNoiseSigma = 1.5;
constexpr int kPictureMargin = 8;  // pixels between the board's paper and the picture's edge

// Floor keeps the result in 0..1 for negative values too: -0.25 gives 0.75.
double fraction(double value) {
  return value - std::floor(value);
}

double radians(double degrees) {
  return degrees * CV_PI / 180.0;
}

cv::Matx33d rotationOf(const cv::Vec3d &rvec) {
  cv::Matx33d rotation;
  cv::Rodrigues(rvec, rotation);
  return rotation;
}

// Pixel centres lie on whole numbers, so pixel 0 spans -0.5 to 0.5. Two samples fall at -0.25 and
// 0.25, three at -1/3, 0 and 1/3.
float sampleAt(int pixel, int sample, int n) {
  return static_cast<float>(pixel) - 0.5f + (static_cast<float>(sample) + 0.5f) / static_cast<float>(n);
}

// A grey picture with a little sensor noise, as 8-bit BGR with the demo's slight colour cast.
void toFrame(cv::Mat &grey, uint64_t seed, cv::Mat &frame) {
  cv::Mat noise(grey.size(), CV_32F);
  cv::RNG rng(seed);
  rng.fill(noise, cv::RNG::NORMAL, 0.0, kNoiseSigma);
  // Changes the caller's picture in place. Adding the noise before the channels are split gives
  // all three the same grain, and the conversion below rounds and clips to 0..255.
  grey += noise;
  cv::Mat channels[3];
  grey.convertTo(channels[0], CV_8U, 0.96);
  grey.convertTo(channels[1], CV_8U, 1.0);
  grey.convertTo(channels[2], CV_8U, 1.03);
  cv::merge(channels, 3, frame);
}

// Smooth value noise in 0..1 over the plane, one independent pattern per `seed`, cells of side 1.
double valueNoise(double x, double y, uint32_t seed) {
  // Hashes a lattice point to a repeatable value. Casting negative coordinates to unsigned wraps
  // in a defined way, and the top 24 bits divided by 2^24 give a result from 0 up to but not
  // including 1.
  const auto lattice = [seed](int64_t ix, int64_t iy) {
    uint64_t h = static_cast<uint64_t>(ix) * 0x9E3779B97F4A7C15ULL ^ static_cast<uint64_t>(iy) * 0xC2B2AE3D27D4EB4FULL ^
                 (static_cast<uint64_t>(seed) << 17U);
    h ^= h >> 31U;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 29U;
    return static_cast<double>(h >> 40U) / static_cast<double>(1ULL << 24U);
  };
  // Floor, not a plain cast, keeps cells even across zero: x = -0.3 gives cell -1 and offset 0.7.
  // Neighbouring cells share their corner values, so the noise has no jumps at cell edges.
  const double fx = std::floor(x), fy = std::floor(y);
  const auto ix = static_cast<int64_t>(fx), iy = static_cast<int64_t>(fy);
  const double tx = x - fx, ty = y - fy;
  const double top = lattice(ix, iy) * (1.0 - tx) + lattice(ix + 1, iy) * tx;
  const double bottom = lattice(ix, iy + 1) * (1.0 - tx) + lattice(ix + 1, iy + 1) * tx;
  return top * (1.0 - ty) + bottom * ty;
}

// The pose of a board seen by the left camera, as the right camera sees it.
BoardPose inRightCamera(const StereoRigTruth &rig, const BoardPose &inLeft) {
  BoardPose inRight;
  // Substituting the left pose into x_right = R * x_left + T gives rotation R * R_left and
  // translation R * t_left + T. The order of the product matters.
  cv::Rodrigues(rig.rotation * rotationOf(inLeft.rvec), inRight.rvec);
  inRight.tvec = rig.rotation * inLeft.tvec + rig.translation;
  return inRight;
}

}  // namespace

StereoRigTruth makeStereoRig(cv::Size size) {
  StereoRigTruth rig;
  rig.size = size;
  rig.left = makeLens(size);
  // For 640x480 this gives a focal length of 588.8 and a principal point of (325.9, 235.66), so
  // the picture's centre is deliberately not the optical one.
  const double focal = 0.92 * size.width;
  rig.right.cameraMatrix = (cv::Mat_<double>(3, 3) << focal, 0, 0.5 * (size.width - 1) + 0.01 * size.width, 0, focal,
                            0.5 * (size.height - 1) - 0.008 * size.height, 0, 0, 1);
  rig.right.distCoeffs = (cv::Mat_<double>(1, 5) << -0.24, 0.07, -0.0005, 0.0009, 0.0);
  // The rotation vector's length is its angle: 0.014 radians, about 0.8 degrees. The negative x
  // translation below puts the right camera on the left one's positive x side.
  rig.rotation = rotationOf(cv::Vec3d(0.004, -0.012, 0.006));
  rig.translation = cv::Vec3d(-3.0, 0.03, -0.02);
  return rig;
}

LensRays::LensRays(const Lens &lens, cv::Size size, int samples) : m_iSamples(samples) {
  // Exact rays at whole pixels (one more all round), bilinear between them: the smooth lens allows it to
  // far below a thousandth of a pixel.
  const cv::Size grid(size.width + 2, size.height + 2);
  std::vector<cv::Point2f> delivered;
  delivered.reserve(static_cast<size_t>(grid.area()));
  for (int y = -1; y <= size.height; ++y)
    for (int x = -1; x <= size.width; ++x) delivered.emplace_back(static_cast<float>(x), static_cast<float>(y));
  std::vector<cv::Point2f> gridRays;
  // With no new camera matrix given, the results are normalised ray coordinates, not pixels.
  // Undoing the distortion is iterative, hence the explicit limit and tolerance.
  cv::undistortPoints(delivered, gridRays, lens.cameraMatrix, lens.distCoeffs, cv::noArray(), cv::noArray(),
                      cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 100, 1e-12));
  const auto rayAt = [&](float x, float y) {
    // The shift by one accounts for the grid starting at -1. With three samples, the last one of a
    // 640-wide row is at 639.33, giving cell 640 and right neighbour 641, the grid's last column.
    const float gx = x + 1.0f, gy = y + 1.0f;
    const int x0 = static_cast<int>(std::floor(gx)), y0 = static_cast<int>(std::floor(gy));
    const float fx = gx - static_cast<float>(x0), fy = gy - static_cast<float>(y0);
    const cv::Point2f *row = &gridRays[static_cast<size_t>(y0) * grid.width + x0];
    const cv::Point2f top = row[0] * (1.0f - fx) + row[1] * fx;
    const cv::Point2f bottom = row[grid.width] * (1.0f - fx) + row[grid.width + 1] * fx;
    return top * (1.0f - fy) + bottom * fy;
  };
  m_vRays.reserve(static_cast<size_t>(size.area()) * samples * samples);
  // Both renderOne methods walk this array with a single advancing pointer, so the nesting order
  // here and there must stay the same.
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x)
      for (int j = 0; j < samples; ++j)
        for (int i = 0; i < samples; ++i) m_vRays.push_back(rayAt(sampleAt(x, i, samples), sampleAt(y, j, samples)));
}

// ---- The chessboard ----

StereoChessboardRenderer::StereoChessboardRenderer(cv::Size size, cv::Size innerCorners)
    : m_size(size),
      m_corners(innerCorners),
      m_rig(makeStereoRig(size)),
      m_leftRays(m_rig.left, size, size.area() > 1000000 ? 2 : 3),
      m_rightRays(m_rig.right, size, size.area() > 1000000 ? 2 : 3) {}

// Tests edge midpoints as well as corners, because lens distortion bends straight edges and a
// midpoint can leave the picture while both its corners are inside.
bool StereoChessboardRenderer::insideBoth(const BoardPose &pose) const {
  // Board coordinates count squares from the first inner corner, so the squares start at -1. For
  // 9x6 inner corners the paper spans -1.8 to 9.8 across and -1.8 to 6.8 down.
  const double left = -1.0 - kMarginSquares, right = m_corners.width + kMarginSquares;
  const double top = -1.0 - kMarginSquares, bottom = m_corners.height + kMarginSquares;
  const double midX = 0.5 * (left + right), midY = 0.5 * (top + bottom);
  const std::vector<cv::Point3d> outline{{left, top, 0},     {midX, top, 0},    {right, top, 0},   {right, midY, 0},
                                         {right, bottom, 0}, {midX, bottom, 0}, {left, bottom, 0}, {left, midY, 0}};
  const struct {
    BoardPose pose;
    const Lens &lens;
  } views[] = {{pose, m_rig.left}, {inRightCamera(m_rig, pose), m_rig.right}};
  for (const auto &view : views) {
    const cv::Matx33d r = rotationOf(view.pose.rvec);
    for (const cv::Point3d &p : outline) {
      // Must come before the projection, which would also give pixel positions to points behind
      // the camera.
      if ((r * cv::Vec3d(p.x, p.y, p.z) + view.pose.tvec)[2] <= 0.0) return false;
    }
    std::vector<cv::Point2d> projected;
    cv::projectPoints(outline, view.pose.rvec, view.pose.tvec, view.lens.cameraMatrix, view.lens.distCoeffs, projected);
    for (const cv::Point2d &p : projected) {
      if (p.x < kPictureMargin || p.y < kPictureMargin || p.x > m_size.width - 1 - kPictureMargin ||
          p.y > m_size.height - 1 - kPictureMargin)
        return false;
    }
  }
  return true;
}

BoardPose StereoChessboardRenderer::pose(int index) const {
  // Additive recurrences with irrational steps: every stretch of the sequence covers its range evenly.
  const double i = index;
  // Each value depends on the index alone, so poses can be asked for in any order. Index 0 is
  // centred with tilts of -14 and 14 degrees and a roll of -20.
  const double across = 2.0 * fraction(0.5 + i * 0.6180339887) - 1.0;
  const double down = 2.0 * fraction(0.5 + i * 0.7548776662) - 1.0;
  const double tiltX = radians(35.0 * (2.0 * fraction(0.3 + i * 0.5698402910) - 1.0));
  const double tiltY = radians(35.0 * (2.0 * fraction(0.7 + i * 0.4301597090) - 1.0));
  const double roll = radians(25.0 * (2.0 * fraction(0.1 + i * 0.3247179572) - 1.0));
  const cv::Matx33d rotation =
      rotationOf(cv::Vec3d(0, 0, roll)) * rotationOf(cv::Vec3d(0, tiltY, 0)) * rotationOf(cv::Vec3d(tiltX, 0, 0));
  const cv::Vec3d centre(0.5 * (m_corners.width - 1), 0.5 * (m_corners.height - 1), 0.0);
  // Midway between the cameras, so that both see the board.
  const cv::Vec3d middle = -0.5 * (m_rig.rotation.t() * m_rig.translation);

  BoardPose pose;
  cv::Rodrigues(rotation, pose.rvec);
  // Starts close, at 8 squares for a 9-corner row, and backs off by 3% a step, so the first pose
  // that fits shows the board about as large as it can be. The sideways offset grows with the
  // distance, which keeps the viewing direction.
  double distance = 0.8 * (m_corners.width + 1);
  for (int step = 0; step < 300; ++step, distance *= 1.03) {
    // Subtracting the rotated centre makes the board turn about its middle rather than its first
    // corner.
    pose.tvec = middle + distance * cv::Vec3d(0.25 * across, 0.18 * down, 1.0) - rotation * centre;
    if (insideBoth(pose)) break;
  }
  return pose;
}

// The rays must have been built for m_size, since the pointer advances through them without a
// bounds check.
void StereoChessboardRenderer::renderOne(const BoardPose &pose, const LensRays &rays, int seed, cv::Mat &frame) const {
  const cv::Matx33d rotation = rotationOf(pose.rvec);
  // A ray d meets the board where d ~ [r1 r2 t] (u, v, 1): the inverse homography takes rays to the board.
  const cv::Matx33d toBoard = cv::Matx33d(rotation(0, 0), rotation(0, 1), pose.tvec[0], rotation(1, 0), rotation(1, 1),
                                          pose.tvec[1], rotation(2, 0), rotation(2, 1), pose.tvec[2])
                                  .inv();
  const int samples = rays.samples() * rays.samples();
  cv::Mat grey(m_size, CV_32F);
  const cv::Point2f *ray = rays.data();
  for (int y = 0; y < m_size.height; ++y) {
    float *row = grey.ptr<float>(y);
    for (int x = 0; x < m_size.width; ++x) {
      double sum = 0.0;
      for (int s = 0; s < samples; ++s, ++ray) {
        const cv::Vec3d board = toBoard * cv::Vec3d(ray->x, ray->y, 1.0);
        // The backdrop depends on the ray's direction alone, so it has no position in space and
        // both cameras see the same gradient.
        const double wall = 105.0 + 25.0 * ray->x;
        // The third component is the reciprocal of the depth along the ray. Zero or less means the
        // ray doesn't meet the board in front of the camera, and leaving here also avoids dividing
        // by zero.
        if (board[2] <= 0.0) {
          sum += wall;
          continue;
        }
        const double u = board[0] / board[2], v = board[1] / board[2];
        const bool onPaper = u >= -1.0 - kMarginSquares && u <= m_corners.width + kMarginSquares &&
                             v >= -1.0 - kMarginSquares && v <= m_corners.height + kMarginSquares;
        if (!onPaper) {
          sum += wall;
          continue;
        }
        const bool onSquares = u >= -1.0 && u < m_corners.width && v >= -1.0 && v < m_corners.height;
        // Comparing with 0 works for negative sums, where % can yield -1. The outer square at (-1,
        // -1) sums to -2 and is black; its neighbour sums to -1 and is white.
        const bool black = onSquares && (static_cast<long>(std::floor(u)) + static_cast<long>(std::floor(v))) % 2 == 0;
        // Uneven lighting: white paper goes from 193.5 at u = -1 to 215 at the last square's far
        // edge.
        sum += (black ? kBlack : kWhite) * (0.9 + 0.1 * (u + 1.0) / (m_corners.width + 1.0));
      }
      row[x] = static_cast<float>(sum / samples);
    }
  }
  toFrame(grey, static_cast<uint64_t>(seed), frame);
}

void StereoChessboardRenderer::render(int index, cv::Mat &left, cv::Mat &right) const {
  const BoardPose inLeft = pose(index);
  // Left seeds are odd and right ones even, so no two pictures of a sequence share their noise:
  // 7919 and 7920, then 7921 and 7922.
  renderOne(inLeft, m_leftRays, 7919 + 2 * index, left);
  renderOne(inRightCamera(m_rig, inLeft), m_rightRays, 7920 + 2 * index, right);
}

// ---- Boards at known depths ----

StereoDepthRenderer::StereoDepthRenderer(cv::Size size)
    : m_size(size), m_rig(makeStereoRig(size)), m_leftRays(m_rig.left, size, 2), m_rightRays(m_rig.right, size, 2) {
  // Placed by where the left camera sees them, so that every board is whole in both pictures at any size.
  const cv::Matx33d k = m_rig.left.cameraMatrix;
  const double scale = size.width / 640.0;
  const struct {
    double x, y, half, depth;
  } boards[] = {{190, 250, 70, 20.0}, {350, 180, 60, 32.0}, {510, 300, 60, 48.0}};
  for (const auto &b : boards) {
    // Back-projects a pixel position to the given depth with the pinhole model. The size below
    // also grows with depth, so a board keeps its size in pixels however far away it is.
    const double x = (b.x * scale - k(0, 2)) * b.depth / k(0, 0), y = (b.y * scale - k(1, 2)) * b.depth / k(1, 1);
    const double half = b.half * scale * b.depth / k(0, 0);
    m_vObjects.push_back(DepthObject{cv::Point3d(x, y, b.depth), half, half});
  }
}

// Origin and direction are in the left camera's frame, whichever camera is being rendered. The
// direction's z must not be zero; the rig's small rotation keeps it near 1.
float StereoDepthRenderer::shade(const cv::Vec3d &origin, const cv::Vec3d &direction) const {
  double depth = wallDepth();
  uint32_t seed = 0;
  for (size_t i = 0; i < m_vObjects.size(); ++i) {
    const DepthObject &o = m_vObjects[i];
    const double t = (o.centre.z - origin[2]) / direction[2];
    const cv::Vec3d p = origin + t * direction;
    // Starting from the wall and accepting only nearer hits makes the result independent of the
    // boards' order.
    if (o.centre.z < depth && std::abs(p[0] - o.centre.x) <= o.halfWidth &&
        std::abs(p[1] - o.centre.y) <= o.halfHeight) {
      depth = o.centre.z;
      seed = static_cast<uint32_t>(i + 1);
    }
  }
  // The texture is looked up by position in the shared frame, so both cameras see the same pattern
  // at the same point, which is what lets a matcher pair them.
  const cv::Vec3d p = origin + ((depth - origin[2]) / direction[2]) * direction;
  // Texture cells of about 3.5 pixels at every depth: fine enough for the matcher, coarse enough to
  // survive the lens.
  const double cell = 0.006 * depth;
  const double fine = valueNoise(p[0] / cell, p[1] / cell, seed);
  // The offset of 100 keeps the coarse seeds, 100 to 103, apart from the fine ones, 0 to 3.
  const double coarse = valueNoise(p[0] / (6.0 * cell), p[1] / (6.0 * cell), seed + 100);
  // The boards lighter than the wall, so that the eye finds them too.
  const double base = seed == 0 ? 25.0 : 70.0;
  // The wall stays within 25 to 195 and the boards within 70 to 240, so even the strongest channel
  // factor, 1.03, reaches only 247.2 before noise.
  return static_cast<float>(base + 130.0 * fine + 40.0 * coarse);
}

void StereoDepthRenderer::renderOne(const LensRays &rays, const cv::Matx33d &toLeft, const cv::Vec3d &origin, int seed,
                                    cv::Mat &frame) const {
  const int samples = rays.samples() * rays.samples();
  cv::Mat grey(m_size, CV_32F);
  const cv::Point2f *ray = rays.data();
  for (int y = 0; y < m_size.height; ++y) {
    float *row = grey.ptr<float>(y);
    for (int x = 0; x < m_size.width; ++x) {
      float sum = 0.0f;
      for (int s = 0; s < samples; ++s, ++ray) sum += shade(origin, toLeft * cv::Vec3d(ray->x, ray->y, 1.0));
      row[x] = sum / static_cast<float>(samples);
    }
  }
  toFrame(grey, static_cast<uint64_t>(seed), frame);
}

void StereoDepthRenderer::render(cv::Mat &left, cv::Mat &right) const {
  // The left camera defines the frame, so its rays need no turning. Separate seeds keep the two
  // pictures' noise independent.
  renderOne(m_leftRays, cv::Matx33d::eye(), cv::Vec3d(), 31, left);
  // The right camera sits at -R^T T in the left camera's frame and looks along R^T.
  const cv::Matx33d back = m_rig.rotation.t();
  renderOne(m_rightRays, back, -(back * m_rig.translation), 32, right);
}

cv::Mat sideBySide(const cv::Mat &left, const cv::Mat &right) {
  cv::Mat both;
  // Both pictures need the same height and type. Two 640x480 pictures give one of 1280x480 with
  // its own pixels.
  cv::hconcat(left, right, both);
  return both;
}

}  // namespace camarm::demo
