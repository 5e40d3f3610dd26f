// SPDX-License-Identifier: Apache-2.0
// The robot/board and robot/camera transform files: a measured board pose read back exactly, and the
// matrices that are no rigid transform refused on reading and on writing.
#include "camarm/robot_transforms.hpp"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "camarm/test_support/named_case.hpp"
#include "test_support.hpp"

namespace {

using ::testing::HasSubstr;

// A board turned 30 degrees about the robot's z axis, 400 units out along x and 50 up; its values as a
// user types them, to four decimals.
const char kTurnedBoard[] = "0.8660, -0.5000, 0, 400, 0.5000, 0.8660, 0, 0, 0, 0, 1, 50, 0, 0, 0, 1";

// Builds the text of a FileStorage YAML document with one matrix in it. `type` is OpenCV's dt
// letter ("d" doubles, "f" floats, "i" ints) and `data` lists the elements row by row; their
// number is not checked against rows times cols, so the caller keeps them in step.
std::string document(const std::string &key, int rows, int cols, const char *type, const std::string &data) {
  return "%YAML:1.0\n" + key + ": !!opencv-matrix\n   rows: " + std::to_string(rows) +
         "\n   cols: " + std::to_string(cols) + "\n   dt: " + type + "\n   data: [ " + data + " ]\n";
}

std::string transformDocument(const std::string &data, const char *type = "d") {
  return document("robotBoardTransform", 4, 4, type, data);
}

using RobotBoardTransform = ScratchDir;

TEST_F(RobotBoardTransform, AWrittenPoseReadsBackExactly) {
  const double values[16] = {0.8660, -0.5, 0, 400, 0.5, 0.8660, 0, 0, 0, 0, 1, 50, 0, 0, 0, 1};
  // The matrix is a header over `values`, not a copy, so the array has to outlive it. The
  // constructor takes a non-const pointer, hence the cast; the test itself never writes through
  // `pose`.
  const cv::Mat pose(4, 4, CV_64F, const_cast<double *>(values));
  const std::string file = path("board.yml");
  // The first column has squared length 0.8660^2 + 0.5^2 = 0.999956, so the orthonormality check
  // has to tolerate an error of 0.000044 for four-decimal poses to pass.
  ASSERT_TRUE(camarm::writeRobotBoardTransform(file, pose).done());
  EXPECT_THAT(readFile(file), HasSubstr("robotBoardTransform: !!opencv-matrix"));
  cv::Mat read;
  ASSERT_TRUE(camarm::readRobotBoardTransform(file, read).done());
  // The infinity norm is the largest absolute difference between elements, so 0.0 demands that
  // each double survives the trip through text unchanged.
  EXPECT_EQ(cv::norm(read, pose, cv::NORM_INF), 0.0);
}

TEST_F(RobotBoardTransform, AHandTypedPoseIsRead) {
  const std::string file = path("board.yml");
  writeFile(file, transformDocument(kTurnedBoard));
  cv::Mat read;
  ASSERT_TRUE(camarm::readRobotBoardTransform(file, read).done());
  EXPECT_DOUBLE_EQ(read.at<double>(0, 3), 400.0);
}

TEST_F(RobotBoardTransform, AMissingFileIsNoContentProblem) {
  cv::Mat read;
  const camarm::FileResult result = camarm::readRobotBoardTransform(path("none.yml"), read);
  // A file that is not there is reported apart from one whose content is refused.
  EXPECT_EQ(result.status, camarm::FileResult::Status::CannotOpen);
  EXPECT_TRUE(read.empty());
}

// The robot/camera file as its writer leaves it, checked by its reader as the board's is.
TEST_F(RobotBoardTransform, TheRobotCameraTransformIsCheckedTheSameWay) {
  const std::string file = path("camera.yml");
  cv::Mat pose = cv::Mat::eye(4, 4, CV_64F);
  pose.at<double>(2, 3) = 0.75;
  ASSERT_TRUE(camarm::writeRobotCameraTransform(file, pose).done());
  cv::Mat read;
  ASSERT_TRUE(camarm::readRobotCameraTransform(file, read).done());
  EXPECT_EQ(cv::norm(read, pose, cv::NORM_INF), 0.0);

  // Stretches the first column to length 2, so R^T R has a 4 where a 1 belongs. The robot/camera
  // writer still accepts the matrix, which is how the bad file gets in front of the reader.
  pose.at<double>(0, 0) = 2.0;
  ASSERT_TRUE(camarm::writeRobotCameraTransform(file, pose).done());
  const camarm::FileResult refused = camarm::readRobotCameraTransform(file, read);
  EXPECT_EQ(refused.status, camarm::FileResult::Status::UnusableContent);
  EXPECT_THAT(refused.reason, HasSubstr("robotCamTransform: the rotation is not orthonormal"));
  // `read` still holds the identity rotation of the earlier good read; 2.0 here would mean that
  // the refused matrix had reached the output.
  EXPECT_EQ(read.at<double>(0, 0), 1.0);
  // A board file is no robot/camera file.
  writeFile(file, transformDocument(kTurnedBoard));
  EXPECT_EQ(camarm::readRobotCameraTransform(file, read).status, camarm::FileResult::Status::UnusableContent);
}

// The first string of a table row initialises the NamedCase base, the next two `text` and
// `reason`.
struct RefusedCase : camarm::test::NamedCase {
  std::string text;
  std::string reason;
};

// ScratchDir is already a ::testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class RefusedTransform : public ScratchDir, public ::testing::WithParamInterface<RefusedCase> {};

// The reader refuses the matrix and leaves its output alone; the writer will not put it in a file.
TEST_P(RefusedTransform, IsRefusedByTheReaderAndTheWriter) {
  const std::string file = path("board.yml");
  writeFile(file, GetParam().text);
  // A 2x2 byte matrix cannot be confused with a 4x4 transform, so its unchanged size below shows
  // that the reader did not touch it.
  cv::Mat read = cv::Mat::eye(2, 2, CV_8U);
  const camarm::FileResult result = camarm::readRobotBoardTransform(file, read);
  EXPECT_EQ(result.status, camarm::FileResult::Status::UnusableContent);
  EXPECT_EQ(result.key, "robotBoardTransform");
  EXPECT_THAT(result.reason, HasSubstr(GetParam().reason));
  EXPECT_EQ(read.size(), cv::Size(2, 2));

  cv::Mat loaded;
  // Loads the matrix with plain FileStorage, past the reader's checks, so that the writer is
  // handed the same bad matrix. For MissingKey this gives an empty matrix, which the writer must
  // refuse with the same words.
  cv::FileStorage(file, cv::FileStorage::READ)["robotBoardTransform"] >> loaded;
  const std::string target = path("written.yml");
  const camarm::FileResult written = camarm::writeRobotBoardTransform(target, loaded);
  EXPECT_EQ(written.status, camarm::FileResult::Status::UnusableContent);
  EXPECT_THAT(written.reason, HasSubstr(GetParam().reason));
  EXPECT_FALSE(std::filesystem::exists(target));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedTransform,
    ::testing::Values(
        RefusedCase{"MissingKey", "%YAML:1.0\nrobotCamTransform: 1\n", "missing or empty"},
        RefusedCase{"ThreeByThree", document("robotBoardTransform", 3, 3, "d", "1, 0, 0, 0, 1, 0, 0, 0, 1"),
                    "a 3x3 matrix, not the 4x4"},
        RefusedCase{"Floats", transformDocument(kTurnedBoard, "f"), "not a matrix of doubles"},
        RefusedCase{"Integers", transformDocument("1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1", "i"),
                    "not a matrix of doubles"},
        RefusedCase{"NotANumber", transformDocument("1, 0, 0, .nan, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1"), "not finite"},
        RefusedCase{"Infinite", transformDocument("1, 0, 0, 0, 0, 1, 0, .inf, 0, 0, 1, 0, 0, 0, 0, 1"), "not finite"},
        RefusedCase{"Projective", transformDocument("1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1"),
                    "the last row is not 0 0 0 1"},
        RefusedCase{"ScaledLastRow", transformDocument("1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2"),
                    "the last row is not 0 0 0 1"},
        RefusedCase{"Scaled", transformDocument("2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1"), "not orthonormal"},
        RefusedCase{"Sheared", transformDocument("1, 0.01, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1"),
                    "not orthonormal"},
        // Two decimals are too coarse for a rotation: cos 30 = 0.87 leaves R^T R 0.0069 off.
        RefusedCase{"RoundedTooFar", transformDocument("0.87, -0.5, 0, 0, 0.5, 0.87, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1"),
                    "not orthonormal"},
        RefusedCase{"Mirrored", transformDocument("-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1"),
                    "the rotation mirrors"}),
    camarm::test::caseName);

}  // namespace
