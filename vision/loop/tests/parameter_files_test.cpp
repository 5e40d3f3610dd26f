// SPDX-License-Identifier: Apache-2.0
#include "camarm/vision/parameter_files.hpp"

#include <sys/stat.h>

#include <cmath>
#include <sstream>

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <ostream>

#include "camarm/test_support/named_case.hpp"
#include "camarm/test_support/temp_dir.hpp"
#include "test_support.hpp"

namespace camarm::vision {
namespace {

using camarm::test::TempDir;
using camarm::test::writeFile;

// An empty matrix leaves its node out of the file, which is how tests get files without a matrix
// or without coefficients. The extension of the path picks the format, and the storage's
// destructor completes the file before the caller reads it.
void writeIntrinsics(const std::string &path, const cv::Mat &cameraMatrix, const cv::Mat &distortion) {
  cv::FileStorage storage(path, cv::FileStorage::WRITE);
  if (!cameraMatrix.empty()) storage << "camera_matrix" << cameraMatrix;
  if (!distortion.empty()) storage << "distortion_coefficients" << distortion;
}

// The second line of a failure report; the first names the file and the step that failed.
std::string reasonLine(const std::string &reason) {
  return "[ERROR] Reason: " + reason + "\n";
}

// Tests call read() and then look at three things: the result, the exact text in m_out and the two
// matrices, which must keep their marker after a failure.
class Intrinsics : public ::testing::Test {
 protected:
  // Reads `path` into matrices that start out holding a marker, to see whether they were touched.
  bool read(const std::string &path) {
    // A 2x2 byte matrix can be neither a camera matrix nor a set of coefficients, so its size
    // alone tells whether the reader assigned anything.
    m_cameraMatrix = cv::Mat::eye(2, 2, CV_8U);
    m_distortion = cv::Mat::eye(2, 2, CV_8U);
    return readCameraParameters(path, m_cameraMatrix, m_distortion, m_out);
  }
  // Both matrices are checked, since a reader that filled one before it found fault with the other
  // would leave the caller a mixed set.
  void expectUntouched() const {
    EXPECT_EQ(m_cameraMatrix.size(), cv::Size(2, 2));
    EXPECT_EQ(m_distortion.size(), cv::Size(2, 2));
  }

  TempDir m_dir;
  std::ostringstream m_out;
  cv::Mat m_cameraMatrix, m_distortion;
};

TEST_F(Intrinsics, ReadsMatrixAndCoefficients) {
  const std::string path = m_dir.file("cam.xml");
  const cv::Mat k = testing::exampleCameraMatrix({640, 480});
  writeIntrinsics(path, k, testing::exampleDistortion());
  ASSERT_TRUE(read(path));
  EXPECT_TRUE(testing::sameImage(m_cameraMatrix, k));
  EXPECT_TRUE(testing::sameImage(m_distortion, testing::exampleDistortion()));
  EXPECT_EQ(m_out.str(), "");
}

// The coefficients start as the 2x2 marker, so an empty result shows that the reader cleared them;
// old coefficients would otherwise be applied along with the new matrix.
TEST_F(Intrinsics, MatrixWithoutCoefficientsMeansNoDistortion) {
  const std::string path = m_dir.file("cam.yml");
  writeIntrinsics(path, testing::exampleCameraMatrix({640, 480}), cv::Mat());
  ASSERT_TRUE(read(path));
  EXPECT_TRUE(m_distortion.empty());
}

TEST_F(Intrinsics, MissingFileDoesNotOpenAndSaysWhy) {
  const std::string path = m_dir.file("absent.xml");
  EXPECT_FALSE(read(path));
  EXPECT_EQ(m_out.str(), "[ERROR] Could not open the camera parameter file storage: " + path + " !\n" +
                             reasonLine("No such file or directory"));
  expectUntouched();
}

TEST_F(Intrinsics, UnparsableFileIsReportedWithTheStorageLayersMessage) {
  const std::string path = m_dir.file("broken.xml");
  // The document breaks off inside camera_matrix with its elements still open.
  writeFile(path, "<?xml version=\"1.0\"?>\n<opencv_storage>\n<camera_matrix type_id=\"opencv-matrix\">\n");
  EXPECT_FALSE(read(path));
  const std::string text = m_out.str();
  const std::string first = "[ERROR] Could not parse the camera parameter file: " + path + " !\n";
  // This has to stop the test on failure: the substr below throws if the text is shorter than the
  // first line.
  ASSERT_EQ(text.substr(0, first.size()), first);
  // 16 is the length of "[ERROR] Reason: ". What follows is the storage layer's own wording, so it
  // is not compared.
  EXPECT_EQ(text.substr(first.size(), 16), "[ERROR] Reason: ");
  EXPECT_EQ(text.find("/proc/"), std::string::npos) << "the reason names the file as the user gave it: " << text;
  expectUntouched();
}

// Files that would block the tool before any window (a FIFO without a writer) or are no files at all.
TEST_F(Intrinsics, FilesThatAreNotRegularAreRefusedAtOnce) {
  const std::string fifo = m_dir.file("fifo.xml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // An empty name makes the second path the temporary directory itself. The third, /dev/zero,
  // opens without trouble but can be read without end, so the kind of file has to be found out
  // before its content is read.
  const struct {
    std::string path;
    const char *kind;
  } cases[] = {{fifo, "a FIFO"}, {m_dir.file(""), "a directory"}, {"/dev/zero", "a character device"}};
  for (const auto &c : cases) {
    m_out.str("");
    EXPECT_FALSE(read(c.path)) << c.path;
    EXPECT_EQ(m_out.str(), "[ERROR] Could not open the camera parameter file storage: " + c.path + " !\n" +
                               reasonLine(std::string("not a regular file but ") + c.kind));
    expectUntouched();
  }
}

// Each bracket opens one more level, 100000 against a limit of 64. The reason is compared whole,
// unlike that of other parse failures, because the depth limit has a fixed text of its own.
TEST_F(Intrinsics, DeeplyNestedDocumentIsRefusedAsUnparsable) {
  const std::string path = m_dir.file("deep.yml");
  writeFile(path, "%YAML:1.0\ncamera_matrix: " + std::string(100000, '[') + "\n");
  EXPECT_FALSE(read(path));
  EXPECT_EQ(m_out.str(), "[ERROR] Could not parse the camera parameter file: " + path + " !\n" +
                             reasonLine("the document nests deeper than 64 levels"));
}

// An empty matrix stands for a node left out of the file. The reason is what the report's second
// line says after its prefix.
struct UnusableCase : camarm::test::NamedCase {
  cv::Mat cameraMatrix;
  cv::Mat distortion;
  const char *reason;
};

// Every unusable file shares this first line, whether the shape, the type or the values are wrong;
// only the reason line tells them apart.
const std::string kUnusableLine =
    "[ERROR] No usable camera_matrix (3x3) and distortion_coefficients (none, 4, 5, 8, 12 or 14) in the camera "
    "parameter file: ";

class UnusableIntrinsics : public ::testing::TestWithParam<UnusableCase> {};

// The output matrices start empty here, so an empty camera matrix afterwards means that the
// rejected one was not handed out.
TEST_P(UnusableIntrinsics, CountAsNotLoaded) {
  TempDir dir;
  std::ostringstream out;
  const std::string path = dir.file("cam.xml");
  writeIntrinsics(path, GetParam().cameraMatrix, GetParam().distortion);
  cv::Mat cameraMatrix, distortion;
  EXPECT_FALSE(readCameraParameters(path, cameraMatrix, distortion, out));
  EXPECT_EQ(out.str(), kUnusableLine + path + " !\n" + reasonLine(GetParam().reason));
  EXPECT_TRUE(cameraMatrix.empty());
}

// Copies of a cv::Mat share their pixels, so the rows and tests that use this matrix all see the
// same data; it must not be written to.
const cv::Mat kK = testing::exampleCameraMatrix({640, 480});

// Shapes are printed as rows x columns, the other way round from picture sizes. A 2x4 matrix has 8
// values, an accepted count, but is refused because it is neither a row nor a column. In the same
// way 1x4 with two channels holds 8 numbers and is refused for its channels.
INSTANTIATE_TEST_SUITE_P(
    Intrinsics, UnusableIntrinsics,
    ::testing::Values(
        UnusableCase{"NoCameraMatrix", cv::Mat(), testing::exampleDistortion(), "camera_matrix: absent or empty"},
        UnusableCase{"CameraMatrixNotThreeByThree", cv::Mat::eye(3, 4, CV_64F), cv::Mat(),
                     "camera_matrix: 3x4, 1 channel(s), floating-point"},
        UnusableCase{"CameraMatrixOfBytes", cv::Mat::eye(3, 3, CV_8U), cv::Mat(),
                     "camera_matrix: 3x3, 1 channel(s), not floating-point"},
        UnusableCase{"SixCoefficients", kK, cv::Mat::zeros(1, 6, CV_64F),
                     "distortion_coefficients: 1x6, 1 channel(s), floating-point"},
        UnusableCase{"CoefficientsAsAMatrix", kK, cv::Mat::zeros(2, 4, CV_64F),
                     "distortion_coefficients: 2x4, 1 channel(s), floating-point"},
        UnusableCase{"CoefficientsWithTwoChannels", kK, cv::Mat::zeros(1, 4, CV_64FC2),
                     "distortion_coefficients: 1x4, 2 channel(s), floating-point"},
        // Shapes undistort takes, values no camera has.
        UnusableCase{"CameraMatrixOfZeros", cv::Mat::zeros(3, 3, CV_64F), testing::exampleDistortion(),
                     "camera_matrix: the focal lengths fx 0 and fy 0 must be "
                     "above 0"},
        UnusableCase{"NegativeFocalLength", (cv::Mat_<double>(3, 3) << 500, 0, 320, 0, -500, 240, 0, 0, 1), cv::Mat(),
                     "camera_matrix: the focal lengths fx 500 and fy -500 must be "
                     "above 0"},
        UnusableCase{"NotANumberInTheMatrix", (cv::Mat_<float>(3, 3) << NAN, 0, 320, 0, 500, 240, 0, 0, 1), cv::Mat(),
                     "camera_matrix: a value is not a finite number"},
        UnusableCase{"InfiniteCoefficient", kK, (cv::Mat_<double>(1, 5) << -0.28, INFINITY, 0, 0, 0),
                     "distortion_coefficients: a value is not a finite number"}),
    camarm::test::caseName);

// Everything the reader accepts, cv::undistort accepts too.
TEST(IntrinsicsCheck, AcceptedCoefficientCountsUndistort) {
  const cv::Mat frame(40, 50, CV_8UC3, cv::Scalar(1, 2, 3));
  // These are the counts named in kUnusableLine, with 0 for no coefficients at all. A count added
  // to the reader belongs here too, so that it is tried against cv::undistort.
  for (const int n : {0, 4, 5, 8, 12, 14}) {
    for (const bool column : {false, true}) {
      // Coefficients may lie in a row or in a column, and single precision is accepted as well as
      // double. The zeros do not distort; only the acceptance is tested.
      const cv::Mat d = n == 0 ? cv::Mat() : cv::Mat::zeros(column ? n : 1, column ? 1 : n, CV_32F);
      // Asserted first, so that the undistort below runs just for intrinsics the check has let
      // through.
      ASSERT_TRUE(usableIntrinsics(kK, d)) << n;
      cv::Mat out;
      EXPECT_NO_THROW(cv::undistort(frame, out, kK, d)) << n;
    }
  }
}

// Unlike UnusableCase, which covers shapes and values wrong for any picture, this is about
// intrinsics that are sound in themselves but may not suit a given picture size.
struct FitCase : camarm::test::NamedCase {
  cv::Mat cameraMatrix;
  cv::Mat distortion;
  std::string problem;  // empty: the intrinsics fit a 640x480 picture
};

class IntrinsicsFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(IntrinsicsFit, AgainstThePicture) {
  EXPECT_EQ(intrinsicsFitProblem(GetParam().cameraMatrix, GetParam().distortion, {640, 480}), GetParam().problem);
}

// With the focal length fixed at 576 the rows vary only the principal point. The limits are
// inclusive: (0, 480) lies on the edge of a 640x480 picture and fits, 641 and -1 do not.
cv::Mat lensAt(double cx, double cy) {
  return (cv::Mat_<double>(3, 3) << 576, 0, cx, 0, 576, cy, 0, 0, 1);
}

// Only the first radial term is set, so a point at distance r from the principal point, in focal
// lengths, comes from 1 + k1 * r^2 times that distance.
cv::Mat radial(double k1) {
  return (cv::Mat_<double>(1, 5) << k1, 0, 0, 0, 0);
}

// For CentreFromOutside the centre (319.5, 239.5) is 309.5 and 229.5 from the principal point, so
// r^2 is about 0.447 and the factor 45.7: 10 + 309.5 * 45.7 gives about 14168. With k1 0.1 and a
// principal point at the middle, the corner (0, 0) comes from about (-15, -12), which is still
// allowed. At the corners a margin is granted, at the centre none.
INSTANTIATE_TEST_SUITE_P(
    Intrinsics, IntrinsicsFit,
    ::testing::Values(FitCase{"BarrelLens", kK, testing::exampleDistortion(), ""},
                      FitCase{"NoDistortion", kK, cv::Mat(), ""},
                      // Its corners come from a little beyond the picture: black corners, a real lens.
                      FitCase{"MildPincushion", kK, radial(0.1), ""},
                      FitCase{"PrincipalPointOnTheEdge", lensAt(0, 480), cv::Mat(), ""},
                      FitCase{"PrincipalPointOutside", lensAt(641, 240), cv::Mat(),
                              "camera_matrix: the principal point (641, 240) is outside the picture"},
                      FitCase{"PrincipalPointAbove", lensAt(320, -1), cv::Mat(),
                              "camera_matrix: the principal point (320, -1) is outside the picture"},
                      FitCase{"HugeCoefficient", kK, radial(1e300),
                              "distortion_coefficients: the picture's centre would come from (-7.5352e+293, "
                              "-7.5352e+293), outside the picture"},
                      FitCase{"CentreFromOutside", lensAt(10, 10), radial(100),
                              "distortion_coefficients: the picture's centre would come from (14168.8, 10509), "
                              "outside the picture"},
                      // The centre stays, the corners are thrown out of reach.
                      FitCase{"CornersFromFarOutside", lensAt(319.5, 239.5), radial(50),
                              "distortion_coefficients: the picture's corner (0, 0) would come from (-7677.05, "
                              "-5754.79), far outside the picture"}),
    camarm::test::caseName);

// ---- ROS camera calibration files ----

std::string rosFile(const std::string &model, const std::string &distortion, const std::string &matrix = "3, 3") {
  // The matrix argument is cut by position: character 0 is the rows, everything from character 3
  // the columns, so "3, 4" claims 12 values while data keeps its 9. The coefficient count is the
  // number of commas plus one. The projection matrix has other focal lengths (600) than
  // camera_matrix, so a reader that took the wrong block would be noticed.
  return "image_width: 640\nimage_height: 480\ncamera_name: narrow_stereo/left\ncamera_matrix:\n  rows: " +
         matrix.substr(0, 1) + "\n  cols: " + matrix.substr(3) +
         "\n  data: [612.5, 0, 320.25,\n    0, 611.75, 239.5, 0, 0, 1]\ndistortion_model: " + model +
         "\ndistortion_coefficients:\n  rows: 1\n  cols: " +
         std::to_string(std::count(distortion.begin(), distortion.end(), ',') + 1) + "\n  data: [" + distortion +
         "]\nrectification_matrix:\n  rows: 3\n  cols: 3\n  data: [1, 0, 0, 0, 1, 0, 0, 0, 1]\n"
         "projection_matrix:\n  rows: 3\n  cols: 4\n  data: [600, 0, 320, 0, 0, 600, 240, 0, 0, 0, 1, 0]\n";
}

// The files lack the %YAML line, so they must be recognised by their content. Five coefficients go
// with plumb_bob and eight with rational_polynomial; both are expected as one row in file order.
TEST_F(Intrinsics, RosCalibrationFilesOfBothModels) {
  const struct {
    const char *model;
    const char *coefficients;
    cv::Mat expected;
  } cases[] = {
      {"plumb_bob", "-0.28, 0.09, 0.001, -0.0005, 0", (cv::Mat_<double>(1, 5) << -0.28, 0.09, 0.001, -0.0005, 0)},
      {"rational_polynomial", "0.1, -0.2, 0, 0, 0.01, 0.05, -0.01, 0.002",
       (cv::Mat_<double>(1, 8) << 0.1, -0.2, 0, 0, 0.01, 0.05, -0.01, 0.002)},
  };
  for (const auto &c : cases) {
    const std::string path = m_dir.file(std::string(c.model) + ".yaml");
    writeFile(path, rosFile(c.model, c.coefficients));
    ASSERT_TRUE(read(path)) << m_out.str();
    // The nine values of data fill the matrix row by row, which puts 320.25 and 239.5 in the last
    // column.
    EXPECT_TRUE(
        testing::sameImage(m_cameraMatrix, (cv::Mat_<double>(3, 3) << 612.5, 0, 320.25, 0, 611.75, 239.5, 0, 0, 1)));
    EXPECT_TRUE(testing::sameImage(m_distortion, c.expected)) << c.model;
  }
  EXPECT_EQ(m_out.str(), "");
}

// The same file with fx 0.
std::string withoutFocalLengthX(std::string text) {
  // 5 is the length of "612.5", which occurs once in the file. The text is taken by value, so the
  // caller's string keeps its focal length.
  return text.replace(text.find("612.5"), 5, "0");
}

// Each row has a single fault. The four equidistant coefficients would be an accepted count, so
// only the model's name can get that file refused. The first line is the one that OpenCV files get
// too; the reason names the node at fault.
TEST_F(Intrinsics, RosFilesThatCannotUndistortNameTheirFault) {
  const struct {
    std::string text, reason;
  } cases[] = {
      {rosFile("equidistant", "0.1, 0.01, 0, 0"),
       "distortion_model: the distortion model equidistant is not supported (plumb_bob and rational_polynomial "
       "are)"},
      {rosFile("plumb_bob", "0, 0, 0, 0, 0", "3, 4"), "camera_matrix: 3x4 does not match the 9 values of data"},
      {withoutFocalLengthX(rosFile("plumb_bob", "0, 0, 0, 0, 0")),
       "camera_matrix: the focal lengths fx 0 and fy 611.75 must be above 0"},
  };
  for (const auto &c : cases) {
    m_out.str("");
    const std::string path = m_dir.file("ros.yaml");
    writeFile(path, c.text);
    EXPECT_FALSE(read(path));
    EXPECT_EQ(m_out.str(), kUnusableLine + path + " !\n" + reasonLine(c.reason));
    expectUntouched();
  }
}

// A document without the storage layer's first line that is not a ROS file keeps the parse failure.
TEST_F(Intrinsics, HeaderlessDocumentThatIsNoRosFileDoesNotParse) {
  const std::string path = m_dir.file("plain.yaml");
  // The content is plain YAML, but with neither the %YAML line nor any calibration key it is not
  // taken for a ROS file.
  writeFile(path, "lowH: 5\n");
  EXPECT_FALSE(read(path));
  // rfind with position 0 can match only at the start, so this checks the first line and leaves
  // the reason open.
  EXPECT_EQ(m_out.str().rfind("[ERROR] Could not parse the camera parameter file: " + path + " !\n", 0), 0u)
      << m_out.str();
}

// The thresholds start at -1, a value that no test writes. That tells a value left alone (-1) from
// a node that was absent and read as 0.
class ColourFile : public ::testing::Test {
 protected:
  TempDir m_dir;
  std::ostringstream m_out;
  HsvThresholds m_t{-1, -1, -1, -1, -1, -1};
  bool read(const std::string &path) { return readColorParameters(path, m_t, m_out); }
};

// The extension picks XML, YAML, JSON or gzipped YAML. All six values differ, so two swapped
// fields would show, and 300 checks that the files keep values beyond 255 as they are.
TEST_F(ColourFile, WrittenValuesReadBackInTheirPlaces) {
  for (const char *name : {"colour.xml", "colour.yml", "colour.json", "colour.yml.gz"}) {
    const std::string path = m_dir.file(name);
    ASSERT_TRUE(writeColorParameters(path, HsvThresholds{3, 170, 40, 250, 7, 300}, m_out));
    ASSERT_TRUE(read(path));
    EXPECT_EQ(m_t, (HsvThresholds{3, 170, 40, 250, 7, 300})) << name;
  }
  EXPECT_EQ(m_out.str(), "");
}

// All six values change between the saves, so anything left over from the first would be seen.
TEST_F(ColourFile, SecondSaveReplacesTheFirst) {
  const std::string path = m_dir.file("colour.xml");
  ASSERT_TRUE(writeColorParameters(path, HsvThresholds{1, 2, 3, 4, 5, 6}, m_out));
  ASSERT_TRUE(writeColorParameters(path, HsvThresholds{10, 20, 30, 40, 50, 60}, m_out));
  ASSERT_TRUE(read(path));
  EXPECT_EQ(m_t, (HsvThresholds{10, 20, 30, 40, 50, 60}));
}

TEST_F(ColourFile, FailedSavePrintsTheWritersLineAndTheReason) {
  const std::string fifo = m_dir.file("fifo.xml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The three fail at different steps: the directory is absent, the FIFO has no reader and must
  // not hold up the save, and /dev/full can be opened but refuses the data. The last shows that
  // errors in writing count as well, and are reported under the same first line as a failed open.
  const struct {
    std::string path, reason;
  } cases[] = {{m_dir.file("no-such-dir/colour.xml"), "No such file or directory"},
               {fifo, "no process reads from the FIFO"},
               {"/dev/full", "No space left on device"}};
  for (const auto &c : cases) {
    m_out.str("");
    EXPECT_FALSE(writeColorParameters(c.path, HsvThresholds{1, 2, 3, 4, 5, 6}, m_out));
    EXPECT_EQ(m_out.str(), "[ERROR] Could not open the file storage: " + c.path + " !\n" + reasonLine(c.reason));
  }
}

TEST_F(ColourFile, AbsentNodesReadAsZeroAndOthersAreIgnored) {
  const std::string path = m_dir.file("colour.yml");
  // The keys stand in another order than the fields, so values are found by name: lowH goes to the
  // first place and highV to the last. The four absent ones become 0 and do not keep their -1.
  writeFile(path, "%YAML:1.0\nhighV: 200\nextra: 5\nlowH: 12\n");
  ASSERT_TRUE(read(path));
  EXPECT_EQ(m_t, (HsvThresholds{12, 0, 0, 0, 0, 200}));
}

TEST_F(ColourFile, MissingFileLeavesValuesUntouched) {
  const std::string path = m_dir.file("absent.xml");
  EXPECT_FALSE(read(path));
  EXPECT_EQ(m_out.str(), "[ERROR] Could not open the color paramter file storage: " + path + " !\n" +
                             reasonLine("No such file or directory"));
  EXPECT_EQ(m_t, (HsvThresholds{-1, -1, -1, -1, -1, -1}));
}

// OpenCV reports malformed input by throwing, so the reader has to catch that and turn it into the
// two lines. The thresholds must stay whole although the file begins with a lowH node.
TEST_F(ColourFile, UnparsableFileIsReportedNotThrown) {
  const std::string path = m_dir.file("broken.yml");
  writeFile(path, "%YAML:1.0\nlowH: [1, 2\nhighH: {\n");
  EXPECT_FALSE(read(path));
  const std::string first = "[ERROR] Could not parse the color parameter file: " + path + " !\n";
  // The comparison ends 16 characters into the second line, after "[ERROR] Reason: ", because the
  // rest is the storage layer's wording.
  EXPECT_EQ(m_out.str().substr(0, first.size() + 16), first + "[ERROR] Reason: ");
  EXPECT_EQ(m_t, (HsvThresholds{-1, -1, -1, -1, -1, -1}));
}

}  // namespace
}  // namespace camarm::vision
