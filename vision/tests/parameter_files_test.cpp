/*
 * Checks the readers and writer of the two parameter files: camera intrinsics and HSV colour
 * thresholds. Each test writes a file into a temporary directory, reads it back and compares both
 * the values and the exact text sent to the log stream. Outputs start with marker values, so the
 * tests can tell a failed read that left them alone from one that changed them. The intrinsics
 * tests also cover matrices that parse well but have an unusable shape or type.
 */
#include "camarm/vision/parameter_files.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include <ostream>
#include <opencv2/calib3d.hpp>

#include "test_support.hpp"

namespace camarm::vision {
namespace {

using testing::TempDir;
using testing::writeText;

// An empty matrix leaves its node out of the file altogether, which is how the tests make files
// lacking one of the two. The storage is closed as the function returns, so the file is complete
// before it is read.
void writeIntrinsics(const std::string &path, const cv::Mat &cameraMatrix, const cv::Mat &distortion) {
  cv::FileStorage storage(path, cv::FileStorage::WRITE);
  if (!cameraMatrix.empty()) storage << "camera_matrix" << cameraMatrix;
  if (!distortion.empty()) storage << "distortion_coefficients" << distortion;
}

class Intrinsics : public ::testing::Test {
 protected:
  // Reads `path` into matrices that start out holding a marker, to see whether they were touched.
  bool read(const std::string &path) {
    // A 2x2 matrix is neither a camera matrix nor a coefficient vector, so its size alone shows
    // that nothing was stored.
    cameraMatrix = cv::Mat::eye(2, 2, CV_8U);
    distortion = cv::Mat::eye(2, 2, CV_8U);
    return readCameraParameters(path, cameraMatrix, distortion, out);
  }
  void expectUntouched() const {
    EXPECT_EQ(cameraMatrix.size(), cv::Size(2, 2));
    EXPECT_EQ(distortion.size(), cv::Size(2, 2));
  }

  TempDir dir;
  std::ostringstream out;
  cv::Mat cameraMatrix, distortion;
};

TEST_F(Intrinsics, ReadsMatrixAndCoefficients) {
  const std::string path = dir.file("cam.xml");
  const cv::Mat k = testing::exampleCameraMatrix({640, 480});
  writeIntrinsics(path, k, testing::exampleDistortion());
  ASSERT_TRUE(read(path));
  // sameImage also compares the element type, so the doubles must come back as doubles and without
  // rounding.
  EXPECT_TRUE(testing::sameImage(cameraMatrix, k));
  EXPECT_TRUE(testing::sameImage(distortion, testing::exampleDistortion()));
  EXPECT_EQ(out.str(), "");
}

TEST_F(Intrinsics, MatrixWithoutCoefficientsMeansNoDistortion) {
  const std::string path = dir.file("cam.yml");
  writeIntrinsics(path, testing::exampleCameraMatrix({640, 480}), cv::Mat());
  ASSERT_TRUE(read(path));
  // The marker was not empty, so the reader must have cleared it; coefficients left from an
  // earlier load would not survive.
  EXPECT_TRUE(distortion.empty());
}

TEST_F(Intrinsics, MissingFileDoesNotOpen) {
  const std::string path = dir.file("absent.xml");
  EXPECT_FALSE(read(path));
  EXPECT_EQ(out.str(), "[ERROR] Could not open the camera parameter file storage: " + path + " !\n");
  expectUntouched();
}

TEST_F(Intrinsics, UnparsableFileIsReportedNotThrown) {
  const std::string path = dir.file("broken.xml");
  // The text ends inside camera_matrix, so the file opens but parsing fails. This gives a
  // different message from a missing file.
  writeText(path, "<?xml version=\"1.0\"?>\n<opencv_storage>\n<camera_matrix type_id=\"opencv-matrix\">\n");
  EXPECT_FALSE(read(path));
  EXPECT_EQ(out.str(), "[ERROR] Could not parse the camera parameter file: " + path + " !\n");
  expectUntouched();
}

// One rejected file: an empty matrix here means that its node is not written.
struct UnusableCase {
  const char *name;
  cv::Mat cameraMatrix;
  cv::Mat distortion;
};

// Test names and failure messages show the case's name rather than its bytes.
void PrintTo(const UnusableCase &c, std::ostream *os) { *os << c.name; }

class UnusableIntrinsics : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(UnusableIntrinsics, CountAsNotLoaded) {
  TempDir dir;
  std::ostringstream out;
  const std::string path = dir.file("cam.xml");
  writeIntrinsics(path, GetParam().cameraMatrix, GetParam().distortion);
  cv::Mat cameraMatrix, distortion;
  EXPECT_FALSE(readCameraParameters(path, cameraMatrix, distortion, out));
  EXPECT_EQ(out.str(),
            "[ERROR] No usable camera_matrix (3x3) and distortion_coefficients (none, 4, 5, 8, 12 or 14) in the "
            "camera parameter file: " +
                path + " !\n");
  // These outputs start empty, so a rejected camera matrix must not have been handed to the
  // caller.
  EXPECT_TRUE(cameraMatrix.empty());
}

// A valid matrix for the cases where only the coefficients are at fault: focal length 0.9 * 640 =
// 576 and centre (320, 240).
const cv::Mat kK = testing::exampleCameraMatrix({640, 480});

// Each case breaks one condition. The 2x4 matrix holds eight values, an accepted count, so only
// its shape rules it out; likewise the 1x4 one fails only for its two channels. The lambda turns
// the case names into test names, so they must be unique and contain no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Intrinsics, UnusableIntrinsics,
    ::testing::Values(UnusableCase{"NoCameraMatrix", cv::Mat(), testing::exampleDistortion()},
                      UnusableCase{"CameraMatrixNotThreeByThree", cv::Mat::eye(3, 4, CV_64F), cv::Mat()},
                      UnusableCase{"CameraMatrixOfBytes", cv::Mat::eye(3, 3, CV_8U), cv::Mat()},
                      UnusableCase{"SixCoefficients", kK, cv::Mat::zeros(1, 6, CV_64F)},
                      UnusableCase{"CoefficientsAsAMatrix", kK, cv::Mat::zeros(2, 4, CV_64F)},
                      UnusableCase{"CoefficientsWithTwoChannels", kK, cv::Mat::zeros(1, 4, CV_64FC2)}),
    [](const ::testing::TestParamInfo<UnusableCase> &param) { return std::string(param.param.name); });

// Everything the reader accepts, cv::undistort accepts too.
TEST(IntrinsicsCheck, AcceptedCoefficientCountsUndistort) {
  const cv::Mat frame(40, 50, CV_8UC3, cv::Scalar(1, 2, 3));
  // The counts match those listed in the reader's error message, with 0 giving an empty matrix.
  // Each is tried as a row and as a column, in floats, whereas the file tests above use doubles.
  for (const int n : {0, 4, 5, 8, 12, 14}) {
    for (const bool column : {false, true}) {
      const cv::Mat d = n == 0 ? cv::Mat() : cv::Mat::zeros(column ? n : 1, column ? 1 : n, CV_32F);
      ASSERT_TRUE(usableIntrinsics(kK, d)) << n;
      cv::Mat out;
      EXPECT_NO_THROW(cv::undistort(frame, out, kK, d)) << n;
    }
  }
}

class ColourFile : public ::testing::Test {
 protected:
  TempDir dir;
  std::ostringstream out;
  // -1 is the marker for untouched: it differs from the 0 that an absent node gives.
  HsvThresholds t{-1, -1, -1, -1, -1, -1};
  bool read(const std::string &path) {
    return readColorParameters(path, t.lowH, t.highH, t.lowS, t.highS, t.lowV, t.highV, out);
  }
};

TEST_F(ColourFile, WrittenValuesReadBackInTheirPlaces) {
  for (const char *name : {"colour.xml", "colour.yml", "colour.json"}) {
    const std::string path = dir.file(name);
    // Six different values, so any two swapped fields would be noticed. 300 lies above the 8-bit
    // range and must still come back unclamped. FileStorage picks XML, YAML or JSON from the
    // file's extension.
    ASSERT_TRUE(writeColorParameters(path, 3, 170, 40, 250, 7, 300, out));
    ASSERT_TRUE(read(path));
    EXPECT_EQ(t, (HsvThresholds{3, 170, 40, 250, 7, 300})) << name;
  }
  EXPECT_EQ(out.str(), "");
}

TEST_F(ColourFile, SecondSaveReplacesTheFirst) {
  const std::string path = dir.file("colour.xml");
  ASSERT_TRUE(writeColorParameters(path, 1, 2, 3, 4, 5, 6, out));
  // Every value differs from the first save, so anything left over from it would fail the
  // comparison.
  ASSERT_TRUE(writeColorParameters(path, 10, 20, 30, 40, 50, 60, out));
  ASSERT_TRUE(read(path));
  EXPECT_EQ(t, (HsvThresholds{10, 20, 30, 40, 50, 60}));
}

TEST_F(ColourFile, SaveIntoMissingDirectoryFailsWithTheWritersLine) {
  // The directory is never created, so the writer has to report the failure rather than make the
  // path itself.
  const std::string path = dir.file("no-such-dir/colour.xml");
  EXPECT_FALSE(writeColorParameters(path, 1, 2, 3, 4, 5, 6, out));
  EXPECT_EQ(out.str(), "[ERROR] Could not open the file storage: " + path + " !\n");
}

TEST_F(ColourFile, AbsentNodesReadAsZeroAndOthersAreIgnored) {
  const std::string path = dir.file("colour.yml");
  // Nodes are found by name, so their order in the file does not matter: lowH gives the leading
  // 12, highV the closing 200, and the four missing ones turn from -1 into 0.
  writeText(path, "%YAML:1.0\nhighV: 200\nextra: 5\nlowH: 12\n");
  ASSERT_TRUE(read(path));
  EXPECT_EQ(t, (HsvThresholds{12, 0, 0, 0, 0, 200}));
}

TEST_F(ColourFile, MissingFileLeavesValuesUntouched) {
  const std::string path = dir.file("absent.xml");
  EXPECT_FALSE(read(path));
  EXPECT_EQ(out.str(), "[ERROR] Could not open the color paramter file storage: " + path + " !\n");
  EXPECT_EQ(t, (HsvThresholds{-1, -1, -1, -1, -1, -1}));
}

TEST_F(ColourFile, UnparsableFileIsReportedNotThrown) {
  const std::string path = dir.file("broken.yml");
  // The unclosed bracket and brace make the YAML parser fail after it has already met lowH.
  writeText(path, "%YAML:1.0\nlowH: [1, 2\nhighH: {\n");
  EXPECT_FALSE(read(path));
  EXPECT_EQ(out.str(), "[ERROR] Could not parse the color parameter file: " + path + " !\n");
  // All six must still be -1: a file that fails to parse may not leave some of the thresholds
  // changed.
  EXPECT_EQ(t, (HsvThresholds{-1, -1, -1, -1, -1, -1}));
}

}  // namespace
}  // namespace camarm::vision
