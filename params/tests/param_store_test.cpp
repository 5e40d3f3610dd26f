// SPDX-License-Identifier: Apache-2.0
#include "camarm/ParamStore.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "camarm/test_support/child_process.hpp"
#include "test_support.hpp"

namespace {

// Two empty matrices count as equal whatever their types, and an empty one never equals a filled
// one. The size and type checks come before cv::norm because it throws on operands that differ in
// either. An infinity norm of 0 means the largest absolute difference is 0, so the match is exact,
// with no tolerance.
bool sameMat(const cv::Mat &a, const cv::Mat &b) {
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  return a.size == b.size && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The fixed seed makes the contents repeatable, and different seeds let a test notice matrices
// that changed places. The fill range includes -1000 and excludes 1000. Floating-point types get
// fractional values, so a round trip also tests how many digits are stored.
cv::Mat randomMat(int rows, int cols, int type, int seed) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(static_cast<uint64_t>(seed));
  rng.fill(m, cv::RNG::UNIFORM, -1000, 1000);
  return m;
}

// Point i sits at its column and row on a 25 mm style grid step of 0.025, with a z that mostly has
// no short decimal form. For i = 10, row is 1 and column is 1, giving (0.025, 0.025, -1/13). An n
// of 0 gives an empty list.
std::vector<cv::Point3f> objectPoints(int n) {
  std::vector<cv::Point3f> points;
  points.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const int row = i / 9, column = i % 9;  // a board nine points wide
    points.emplace_back(0.025f * static_cast<float>(column), 0.025f * static_cast<float>(row),
                        -1.0f / static_cast<float>(i + 3));
  }
  return points;
}

// The y values, such as 7/3 for i = 2, are mostly not exact in decimal, so a writer that rounds
// too early would fail an exact comparison. The divisor i + 1 keeps the first point finite.
std::vector<cv::Point2f> imagePoints(int n) {
  std::vector<cv::Point2f> points;
  points.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) points.emplace_back(100.125f + static_cast<float>(i), 7.0f / static_cast<float>(i + 1));
  return points;
}

// ---------------------------------------------------------------------------------------------------
// Round trips in every syntax the file name can select.

class RoundTrip : public ScratchDir, public ::testing::WithParamInterface<const char *> {
 protected:
  // The parameter is a file name suffix, so ".yml.gz" gives params.yml.gz in the scratch
  // directory. The storage layer picks syntax and compression from that name.
  std::string file() const { return path(std::string("params") + GetParam()); }
};

// Values such as -5, 400 and 99999 must survive unchanged, which pins down that neither the writer
// nor the reader clamps or rejects a threshold.
TEST_P(RoundTrip, ColourThresholdsIncludingOutOfRangeValues) {
  ASSERT_TRUE(writeColorParameters(file(), -5, 400, 3, 250, 0, 99999));
  // 7 is not among the stored values, so an out-parameter the reader skipped would show up in the
  // comparison.
  int v[6] = {7, 7, 7, 7, 7, 7};
  ASSERT_TRUE(readColorParameters(file(), v[0], v[1], v[2], v[3], v[4], v[5]));
  EXPECT_EQ(std::vector<int>(v, v + 6), (std::vector<int>{-5, 400, 3, 250, 0, 99999}));
}

// The two matrices differ in shape, element type and seed, so a swap or a type conversion on the
// way through the file fails sameMat.
TEST_P(RoundTrip, CameraIntrinsicsKeepSizeTypeAndValues) {
  const cv::Mat camera = randomMat(3, 3, CV_64F, 1), distortion = randomMat(1, 5, CV_32F, 2);
  ASSERT_TRUE(writeMonoCameraParameters(file(), camera, distortion));
  cv::Mat a, b;
  ASSERT_TRUE(readMonoCameraCalibParameters(file(), a, b));
  EXPECT_TRUE(sameMat(a, camera));
  EXPECT_TRUE(sameMat(b, distortion));
}

TEST_P(RoundTrip, StereoRigMatricesComeBackInTheirPositions) {
  // Each slot differs from the others in content, and the types include 16-bit integers and a
  // two-channel map. Slot 7 is empty on purpose: an empty matrix must be stored and come back
  // empty without shifting slot 8.
  std::vector<cv::Mat> in = {
      randomMat(3, 3, CV_64F, 1), randomMat(1, 5, CV_64F, 2), randomMat(3, 3, CV_32F, 3),   randomMat(1, 8, CV_64F, 4),
      randomMat(6, 8, CV_32F, 5), randomMat(6, 8, CV_16S, 6), randomMat(6, 8, CV_16SC2, 7), cv::Mat(),
      randomMat(4, 4, CV_64F, 9)};
  ASSERT_TRUE(writeStereoCameraParameters(file(), in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7], in[8]));
  // The outputs start as 2x2 byte matrices, a shape and type found nowhere in the input. For slot
  // 7 the reader must therefore actively empty the matrix, not just leave it alone.
  std::vector<cv::Mat> out(9, cv::Mat::ones(2, 2, CV_8U));
  ASSERT_TRUE(
      readStereoCameraParameters(file(), out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7], out[8]));
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(sameMat(out[i], in[i])) << "matrix " << i;
}

TEST_P(RoundTrip, PointListsKeepLengthOrderAndValues) {
  const cv::Mat transform = randomMat(4, 4, CV_64F, 3);
  // The 10 and 7 case shows that the two lists need not be equally long. The passes share one file
  // name, so the last one also proves that empty lists replace the points saved before them.
  for (const auto &[nObj, nImg] : std::vector<std::pair<int, int>>{{54, 54}, {10, 7}, {0, 0}}) {
    SCOPED_TRACE(testing::Message() << nObj << " object points, " << nImg << " image points");
    ASSERT_TRUE(writeCameraChessboardCalibrationParameters(file(), objectPoints(nObj), imagePoints(nImg), transform));
    // The lists start with 3 and 5 default points, so a reader that appended would return too
    // many, and the empty case would keep leftovers.
    std::vector<cv::Point3f> obj(3);
    std::vector<cv::Point2f> img(5);
    cv::Mat t;
    ASSERT_TRUE(readCameraChessboardCalibrationParameters(file(), obj, img, t));
    EXPECT_EQ(obj, objectPoints(nObj));
    EXPECT_EQ(img, imagePoints(nImg));
    EXPECT_TRUE(sameMat(t, transform));
  }
}

// The file is read back with cv::FileStorage directly, so the key name itself is under test in
// every syntax, not only agreement between a writer and a reader.
TEST_P(RoundTrip, RobotCameraTransformIsStoredUnderItsKey) {
  const cv::Mat transform = randomMat(4, 4, CV_64F, 4);
  ASSERT_TRUE(writeCamRobotCalibrationParameters(file(), transform));
  cv::FileStorage fs(file(), cv::FileStorage::READ);
  cv::Mat back;
  fs["robotCamTransform"] >> back;
  EXPECT_TRUE(sameMat(back, transform));
}

// Each test of the fixture runs once per suffix. Supporting another syntax means adding its suffix
// here.
INSTANTIATE_TEST_SUITE_P(Syntaxes, RoundTrip,
                         ::testing::Values(".xml", ".yml", ".yaml", ".json", ".xml.gz", ".yml.gz", ".json.gz"),
                         [](const ::testing::TestParamInfo<const char *> &suffix) {
                           // Test names may not contain dots, so each one becomes an underscore:
                           // ".yml.gz" turns into "_yml_gz". The results must stay distinct, since
                           // duplicate names are refused.
                           std::string name = suffix.param;
                           for (char &c : name) c = c == '.' ? '_' : c;
                           return name;
                         });

// ---------------------------------------------------------------------------------------------------
// Document layout: key names, node kinds and order.

class Layout : public ScratchDir {};

// Walks the children of the document's root mapping in file order, so comparing the result with a
// list checks both the names and their sequence.
std::vector<std::string> topLevelKeys(const std::string &file) {
  cv::FileStorage fs(file, cv::FileStorage::READ);
  std::vector<std::string> keys;
  for (const auto &node : fs.root()) keys.push_back(node.name());
  return keys;
}

// One matrix serves for every slot because only names and order matter here; the round trips check
// that values reach the right place.
TEST_F(Layout, WritersEmitTheirKeysInFileOrder) {
  const cv::Mat m = cv::Mat::eye(3, 3, CV_64F);
  ASSERT_TRUE(writeColorParameters(path("c.yml"), 1, 2, 3, 4, 5, 6));
  EXPECT_EQ(topLevelKeys(path("c.yml")), (std::vector<std::string>{"lowH", "highH", "lowS", "highS", "lowV", "highV"}));
  ASSERT_TRUE(writeMonoCameraParameters(path("m.yml"), m, m));
  EXPECT_EQ(topLevelKeys(path("m.yml")), (std::vector<std::string>{"camera_matrix", "distortion_coefficients"}));
  ASSERT_TRUE(writeStereoCameraParameters(path("s.yml"), m, m, m, m, m, m, m, m, m));
  EXPECT_EQ(topLevelKeys(path("s.yml")),
            (std::vector<std::string>{"Left_Camera_Matrix", "Left_Camera_Distortion", "Right_Camera_Matrix",
                                      "Right_Camera_Distortion", "Left_Stereo_Map_x", "Left_Stereo_Map_y",
                                      "Right_Stereo_Map_x", "Right_Stereo_Map_y", "Q"}));
  ASSERT_TRUE(writeCameraChessboardCalibrationParameters(path("k.yml"), objectPoints(2), imagePoints(2), m));
  EXPECT_EQ(topLevelKeys(path("k.yml")),
            (std::vector<std::string>{"objPoints", "imagePoints", "cameraChessboardTransform"}));
  ASSERT_TRUE(writeCamRobotCalibrationParameters(path("r.yml"), m));
  EXPECT_EQ(topLevelKeys(path("r.yml")), std::vector<std::string>{"robotCamTransform"});
}

// The disparity writer takes minDisparity last but stores it sixth; the reader returns it sixth.
TEST_F(Layout, DisparityParametersGoToTheKeysOfTheirNames) {
  ASSERT_TRUE(writeDisparityParameters(path("d.yml"), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11));
  // These are the keys in file order, used twice: against the document's own key list, then to
  // look up each stored value.
  const std::vector<std::string> order = {"numDisparities", "blockSize",         "preFilterType",    "preFilterSize",
                                          "preFilterCap",   "minDisparity",      "textureThreshold", "uniquenessRatio",
                                          "speckleRange",   "speckleWindowSize", "disp12MaxDiff"};
  EXPECT_EQ(topLevelKeys(path("d.yml")), order);
  cv::FileStorage fs(path("d.yml"), cv::FileStorage::READ);
  std::vector<int> stored;
  stored.reserve(order.size());
  for (const auto &key : order) stored.push_back(static_cast<int>(fs[key]));
  // The writer's eleventh argument, 11, lands in sixth place, and its arguments 6 to 10 each move
  // back by one, so 6 is stored under textureThreshold.
  EXPECT_EQ(stored, (std::vector<int>{1, 2, 3, 4, 5, 11, 6, 7, 8, 9, 10}));

  // The reader's arguments follow the file order, not the writer's. A caller that passes the same
  // argument list to both would mix up six of the values.
  int v[11] = {};
  ASSERT_TRUE(
      readDisparityParameters(path("d.yml"), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10]));
  EXPECT_EQ(std::vector<int>(v, v + 11), (std::vector<int>{1, 2, 3, 4, 5, 11, 6, 7, 8, 9, 10}));
}

// Points are flattened, not stored as nested triples or pairs: 4 object points of 3 floats give 12
// numbers, and 3 image points of 2 give 6.
TEST_F(Layout, PointListsAreOneFlowSequenceOfRawFloats) {
  ASSERT_TRUE(writeCameraChessboardCalibrationParameters(path("k.yml"), objectPoints(4), imagePoints(3), cv::Mat()));
  cv::FileStorage fs(path("k.yml"), cv::FileStorage::READ);
  EXPECT_TRUE(fs["objPoints"].isSeq());
  EXPECT_EQ(fs["objPoints"].size(), 12u);
  EXPECT_EQ(fs["imagePoints"].size(), 6u);
  // The first number is an x of exactly 0, yet it must still be stored as a real and not as an
  // integer.
  EXPECT_TRUE(fs["objPoints"][0].isReal());
  // The opening bracket on the key's own line is what marks flow style. The parsed nodes look the
  // same in block style, so this has to be checked in the raw text.
  EXPECT_NE(readFile(path("k.yml")).find("objPoints: [ "), std::string::npos);
}

// Hand-written documents: other order, extra nodes, other syntax. Readers look keys up by name.
TEST_F(Layout, ReadersIgnoreOrderAndExtraNodes) {
  // The keys stand in reverse order and each has its own value, so a reader that went by position
  // would return 250 for lowH instead of 3.
  writeFile(path("c.xml"),
            "<?xml version=\"1.0\"?>\n<opencv_storage>\n<note>tuned by hand</note>\n<highV>250</highV>\n"
            "<lowV>40</lowV>\n<highS>240</highS>\n<lowS>90</lowS>\n<highH>15</highH>\n<lowH>3</lowH>\n"
            "</opencv_storage>\n");
  int v[6] = {};
  ASSERT_TRUE(readColorParameters(path("c.xml"), v[0], v[1], v[2], v[3], v[4], v[5]));
  EXPECT_EQ(std::vector<int>(v, v + 6), (std::vector<int>{3, 15, 90, 240, 40, 250}));

  writeFile(path("d.yml"),
            "%YAML:1.0\n---\ndisp12MaxDiff: 11\nextra: [1, 2]\nminDisparity: -16\nnumDisparities: 64\n"
            "blockSize: 21\nspeckleWindowSize: 100\nspeckleRange: 32\nuniquenessRatio: 15\n"
            "textureThreshold: 10\npreFilterCap: 31\npreFilterSize: 9\npreFilterType: 1\n");
  int d[11] = {};
  ASSERT_TRUE(
      readDisparityParameters(path("d.yml"), d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10]));
  // Expected values are listed in the reader's argument order, so the -16 written near the top of
  // the document belongs in sixth place.
  EXPECT_EQ(std::vector<int>(d, d + 11), (std::vector<int>{64, 21, 1, 9, 31, -16, 10, 15, 32, 100, 11}));

  writeFile(path("k.json"),
            "{\n  \"cameraChessboardTransform\": { \"type_id\": \"opencv-matrix\", \"rows\": 1, \"cols\": 2,"
            " \"dt\": \"d\", \"data\": [ 1.5, 2.5 ] },\n  \"comment\": \"x\",\n"
            "  \"imagePoints\": [ 1.0, 2.0, 3.0, 4.0 ],\n  \"objPoints\": [ 1.0, 2.0, 3.0 ]\n}\n");
  // Three numbers make one object point and four make two image points. The matrix is declared
  // with dt "d", so the expected one must be of doubles, because sameMat compares types too.
  std::vector<cv::Point3f> obj;
  std::vector<cv::Point2f> img;
  cv::Mat t;
  ASSERT_TRUE(readCameraChessboardCalibrationParameters(path("k.json"), obj, img, t));
  EXPECT_EQ(obj, (std::vector<cv::Point3f>{{1, 2, 3}}));
  EXPECT_EQ(img, (std::vector<cv::Point2f>{{1, 2}, {3, 4}}));
  EXPECT_TRUE(sameMat(t, (cv::Mat_<double>(1, 2) << 1.5, 2.5)));
}

// The old document holds one key the writer also emits and one it does not. Finding "stale" gone
// shows that the save starts a new document and does not merge into the old one.
TEST_F(Layout, AWriteReplacesTheWholeFile) {
  writeFile(path("c.yml"), "%YAML:1.0\n---\nlowH: 1\nstale: 5\n");
  ASSERT_TRUE(writeColorParameters(path("c.yml"), 1, 2, 3, 4, 5, 6));
  cv::FileStorage fs(path("c.yml"), cv::FileStorage::READ);
  EXPECT_TRUE(fs["stale"].empty());
}

// ---------------------------------------------------------------------------------------------------
// Missing keys reset the out-parameters; open failures touch none of them.

class Readers : public ScratchDir {};

// The document opens and parses, so each reader returns true although none of its keys exist.
// Success therefore says nothing about completeness: absent integers come back as 0, and absent
// matrices and lists come back empty.
TEST_F(Readers, MissingKeysResetOutParametersThatHeldData) {
  writeFile(path("empty.yml"), "%YAML:1.0\n---\nunrelated: 1\n");
  const std::string file = path("empty.yml");
  const cv::Mat full = cv::Mat::ones(3, 3, CV_64F);

  // The nines make a reset to 0 distinguishable from an argument that was never written.
  int c[6] = {9, 9, 9, 9, 9, 9};
  ASSERT_TRUE(readColorParameters(file, c[0], c[1], c[2], c[3], c[4], c[5]));
  EXPECT_EQ(std::vector<int>(c, c + 6), std::vector<int>(6, 0));

  int d[11] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  ASSERT_TRUE(readDisparityParameters(file, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10]));
  EXPECT_EQ(std::vector<int>(d, d + 11), std::vector<int>(11, 0));

  cv::Mat a = full.clone(), b = full.clone();
  ASSERT_TRUE(readMonoCameraCalibParameters(file, a, b));
  EXPECT_TRUE(a.empty() && b.empty());

  std::vector<cv::Mat> s(9, full);
  ASSERT_TRUE(readStereoCameraParameters(file, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8]));
  for (const auto &m : s) EXPECT_TRUE(m.empty());

  std::vector<cv::Point3f> obj = objectPoints(3);
  std::vector<cv::Point2f> img = imagePoints(3);
  cv::Mat t = full.clone();
  ASSERT_TRUE(readCameraChessboardCalibrationParameters(file, obj, img, t));
  EXPECT_TRUE(obj.empty() && img.empty() && t.empty());
}

// Only highV is absent. It becomes 0, not its earlier 9, while the five keys present are read
// normally and the call still returns true.
TEST_F(Readers, OneMissingKeyLeavesTheOthersFromTheFile) {
  writeFile(path("c.yml"), "%YAML:1.0\n---\nlowH: 1\nhighH: 2\nlowS: 3\nhighS: 4\nlowV: 5\n");
  int c[6] = {9, 9, 9, 9, 9, 9};
  ASSERT_TRUE(readColorParameters(path("c.yml"), c[0], c[1], c[2], c[3], c[4], c[5]));
  EXPECT_EQ(std::vector<int>(c, c + 6), (std::vector<int>{1, 2, 3, 4, 5, 0}));
}

// One row of the failure table. The call runs the function on the given path, checks its
// out-parameters where it has them, and passes on the result. The line is the fixed start of the
// expected message; the loop appends the path and " !".
struct OpenFailureCase {
  const char *name;
  std::function<bool(const std::string &)> call;
  const char *line;
};

// Every function on a path that cannot be opened: its own line, false, and (for readers, checked inside
// the calls) out-parameters as they were.
TEST_F(Readers, OpenFailuresPrintTheirLineAndTouchNothing) {
  const cv::Mat m = cv::Mat::eye(2, 2, CV_64F);
  // The callbacks capture m by reference, so it has to be declared first and outlive the table.
  const std::vector<OpenFailureCase> cases = {
      {"readMonoCameraCalibParameters",
       [&](const std::string &p) {
         // Clones are needed here. Plain copies would share m's data, and an in-place write would
         // then change both sides of the comparison and go unnoticed.
         cv::Mat a = m.clone(), b = m.clone();
         const bool ok = readMonoCameraCalibParameters(p, a, b);
         EXPECT_TRUE(sameMat(a, m) && sameMat(b, m));
         return ok;
       },
       "[ERROR] Could not open (READ) the mono camera calibration parameter file storage: "},
      {"writeMonoCameraParameters", [&](const std::string &p) { return writeMonoCameraParameters(p, m, m); },
       "[ERROR] Could not open (WRITE) the mono camera parameter file storage: "},
      {"readColorParameters",
       [&](const std::string &p) {
         int v[6] = {1, 2, 3, 4, 5, 6};
         const bool ok = readColorParameters(p, v[0], v[1], v[2], v[3], v[4], v[5]);
         EXPECT_EQ(std::vector<int>(v, v + 6), (std::vector<int>{1, 2, 3, 4, 5, 6}));
         return ok;
       },
       "[ERROR] Could not open (READ) the color parameter file storage: "},
      {"writeColorParameters", [&](const std::string &p) { return writeColorParameters(p, 1, 2, 3, 4, 5, 6); },
       "[ERROR] Could not open (WRITE) the color parameter file storage: "},
      {"readStereoCameraParameters",
       [&](const std::string &p) {
         std::vector<cv::Mat> s(9);
         // Each slot gets its own copy, so a write to one matrix can alter neither m nor the other
         // slots.
         for (auto &x : s) x = m.clone();
         const bool ok = readStereoCameraParameters(p, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8]);
         for (const auto &x : s) EXPECT_TRUE(sameMat(x, m));
         return ok;
       },
       "[ERROR] Could not open (READ) the stereo camera parameter file storage: "},
      {"writeStereoCameraParameters",
       [&](const std::string &p) { return writeStereoCameraParameters(p, m, m, m, m, m, m, m, m, m); },
       "[ERROR] Could not open (WRITE) the stereo camera parameter file storage: "},
      {"readDisparityParameters",
       [&](const std::string &p) {
         int d[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
         const bool ok = readDisparityParameters(p, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10]);
         EXPECT_EQ(std::vector<int>(d, d + 11), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
         return ok;
       },
       "[ERROR] Could not open (READ) the disparity parameter file storage: "},
      {"writeDisparityParameters",
       [&](const std::string &p) { return writeDisparityParameters(p, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11); },
       "[ERROR] Could not open (WRITE) the disparity parameter file storage: "},
      {"readCameraChessboardCalibrationParameters",
       [&](const std::string &p) {
         std::vector<cv::Point3f> obj = objectPoints(2);
         std::vector<cv::Point2f> img = imagePoints(2);
         cv::Mat t = m.clone();
         const bool ok = readCameraChessboardCalibrationParameters(p, obj, img, t);
         EXPECT_EQ(obj, objectPoints(2));
         EXPECT_EQ(img, imagePoints(2));
         EXPECT_TRUE(sameMat(t, m));
         return ok;
       },
       "[ERROR] Could not open (READ) the camera/chessboard calibration parameter file storage: "},
      {"writeCameraChessboardCalibrationParameters",
       [&](const std::string &p) {
         return writeCameraChessboardCalibrationParameters(p, objectPoints(2), imagePoints(2), m);
       },
       "[ERROR] Could not open (WRITE) the camera/chessboard calibration parameter file storage: "},
      {"writeCamRobotCalibrationParameters",
       [&](const std::string &p) { return writeCamRobotCalibrationParameters(p, m); },
       "[ERROR] Could not open (WRITE) the camera/robot calibration parameter file storage: "},
  };
  // The parent directories do not exist, so opening fails for writers as well as readers.
  const std::string missing = path("no/such/dir/file.xml");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The capture is created inside the loop so that each case is compared with its own output
    // alone.
    CapturedStdout out;
    EXPECT_FALSE(c.call(missing));
    // Comparing the full text also rules out extra output around the expected line.
    EXPECT_EQ(out.text(), std::string(c.line) + missing + " !\n");
  }
  // A failed writer must not create the missing directories or leave a file behind.
  EXPECT_TRUE(entries().empty());
}

// ---------------------------------------------------------------------------------------------------
// Storage-layer exceptions reach the caller; earlier out-parameters keep their new values.

class MalformedPointList : public ScratchDir {};

// Ten numbers cannot be split into points of three, as 10 % 3 leaves 1. The image points in the
// document are valid, so finding them unloaded shows that the exception ends the call before they
// are reached.
TEST_F(MalformedPointList, ObjectPointsOfTenNumbersThrowBeforeAnythingIsLoaded) {
  writeFile(path("k.yml"),
            "%YAML:1.0\n---\nobjPoints: [ 1., 2., 3., 4., 5., 6., 7., 8., 9., 10. ]\n"
            "imagePoints: [ 1., 2. ]\n");
  std::vector<cv::Point3f> obj = objectPoints(2);
  std::vector<cv::Point2f> img = imagePoints(2);
  cv::Mat t = cv::Mat::eye(2, 2, CV_64F);
  // A plain EXPECT_THROW would not do, because the message is inspected to make sure the exception
  // comes from the element count check and not from something else.
  try {
    readCameraChessboardCalibrationParameters(path("k.yml"), obj, img, t);
    FAIL() << "expected the storage layer's assertion";
  } catch (const cv::Exception &e) {
    EXPECT_NE(std::string(e.what()).find("(remaining % cn) == 0"), std::string::npos) << e.what();
  }
  EXPECT_EQ(obj, objectPoints(2));
  EXPECT_EQ(img, imagePoints(2));
  EXPECT_TRUE(sameMat(t, cv::Mat::eye(2, 2, CV_64F)));
}

// Three numbers make one object point but one and a half image points, so the call throws at the
// second list. Together the checks fix the load order: object points, image points, transform. The
// transform keeps its value; had the reader got that far, the absent key would have emptied it.
TEST_F(MalformedPointList, OddImagePointsKeepTheObjectPointsJustLoaded) {
  writeFile(path("k.yml"), "%YAML:1.0\n---\nobjPoints: [ 1., 2., 3. ]\nimagePoints: [ 1., 2., 3. ]\n");
  std::vector<cv::Point3f> obj;
  std::vector<cv::Point2f> img = imagePoints(2);
  cv::Mat t = cv::Mat::eye(2, 2, CV_64F);
  EXPECT_THROW(readCameraChessboardCalibrationParameters(path("k.yml"), obj, img, t), cv::Exception);
  EXPECT_EQ(obj, (std::vector<cv::Point3f>{{1, 2, 3}}));
  EXPECT_EQ(img, imagePoints(2));
  EXPECT_TRUE(sameMat(t, cv::Mat::eye(2, 2, CV_64F)));
}

// The closing tag lacks its final bracket. A file that opens but does not parse raises an
// exception, while a file that cannot be opened gives false, so callers have to handle both.
TEST_F(MalformedPointList, UnparsableDocumentThrowsFromTheReader) {
  writeFile(path("c.xml"), "<?xml version=\"1.0\"?>\n<opencv_storage>\n<lowH>1</lowH\n");
  int v[6] = {};
  EXPECT_THROW(readColorParameters(path("c.xml"), v[0], v[1], v[2], v[3], v[4], v[5]), cv::Exception);
}

// A document no real parameter file resembles is refused before the storage layer parses it, with the
// storage layer's own kind of parse error; the out-parameters stay as they were.
TEST_F(MalformedPointList, HostileDocumentThrowsAParseErrorAndTouchesNothing) {
  // This nests 50000 sequences, far past the limit of 64 levels named in the expected message.
  writeFile(path("c.yml"), "%YAML:1.0\nlowH: " + std::string(50000, '[') + "\n");
  int v[6] = {1, 2, 3, 4, 5, 6};
  try {
    readColorParameters(path("c.yml"), v[0], v[1], v[2], v[3], v[4], v[5]);
    FAIL() << "expected a parse error";
  } catch (const cv::Exception &e) {
    // Callers can treat this refusal like an ordinary syntax error, since it carries the same
    // error code.
    EXPECT_EQ(e.code, cv::Error::StsParseError);
    EXPECT_NE(std::string(e.what()).find("nests deeper than 64 levels"), std::string::npos) << e.what();
  }
  EXPECT_EQ(std::vector<int>(v, v + 6), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

// A FIFO without a writer used to block the reader for ever; now it does not open, at once.
TEST_F(Readers, AFifoDoesNotOpen) {
  // Mode 0600 lets the owner read and write, so the refusal checked below is about the kind of
  // file and not about its permissions.
  ASSERT_EQ(::mkfifo(path("c.xml").c_str(), 0600), 0);
  CapturedStdout out;
  int v[6] = {};
  EXPECT_FALSE(readColorParameters(path("c.xml"), v[0], v[1], v[2], v[3], v[4], v[5]));
  EXPECT_EQ(out.text(), "[ERROR] Could not open (READ) the color parameter file storage: " + path("c.xml") + " !\n");
}

// ---------------------------------------------------------------------------------------------------
// A save that cannot complete never destroys the old file.

class SafeSave : public ScratchDir {
 protected:
  // Builds nine matrices in the order the stereo writer takes them. The four 800x800 maps hold
  // 2,560,000 floats together, which makes a save slow enough to interrupt and larger than the
  // size limit used below. The fill value reaches every matrix, so rigs with different fills
  // differ in each slot.
  std::vector<cv::Mat> rig(float fill) const {
    std::vector<cv::Mat> m;
    m.reserve(9);
    for (int i = 0; i < 4; ++i) m.push_back(cv::Mat::eye(3, 3, CV_64F) * fill);
    for (int i = 0; i < 4; ++i) m.push_back(cv::Mat(800, 800, CV_32F, cv::Scalar(fill)));
    m.push_back(cv::Mat::eye(4, 4, CV_64F) * fill);
    return m;
  }
  // Expects at least nine matrices in the vector, in the order rig builds them.
  bool saveRig(const std::string &file, const std::vector<cv::Mat> &m) const {
    return writeStereoCameraParameters(file, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
  }
  // Reads the file and compares it with a freshly built rig of the same fill. A failed ASSERT_TRUE
  // returns from this helper only, so the calling test carries on.
  void expectRig(const std::string &file, float fill) const {
    std::vector<cv::Mat> m(9);
    ASSERT_TRUE(readStereoCameraParameters(file, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]));
    const auto want = rig(fill);
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(sameMat(m[i], want[i])) << "matrix " << i;
  }
};

// A child killed at random moments while it saves a large rig file over and over: the file always reads
// back complete, as the old rig or the new one. A temporary file the kill left is the next save's to
// remove.
TEST_F(SafeSave, AKilledSaveLeavesACompleteFile) {
  const std::string file = path("rig.yml");
  // The first save finishes before any child exists, so even a child killed before its first save
  // completes must leave a readable file.
  ASSERT_TRUE(saveRig(file, rig(1.0f)));
  // The different delays aim at different stages of a save, from the start of the first one to
  // somewhere in later ones.
  for (int delayMs : {5, 40, 120}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never leaves this loop, so it cannot run on into the parent's checks or clean up
      // the shared scratch directory.
      for (;;) saveRig(file, rig(1.0f));
    }
    ::usleep(static_cast<useconds_t>(delayMs) * 1000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child writes the same fill as the first save, so a single comparison covers both the old
    // and the new file. It runs after the child has been waited for, when nothing else is writing.
    expectRig(file, 1.0f);
    expectAtMostTheTemporaryOf(child, entries(), "rig.yml");
    // This save comes from the parent, not from the process that may have left a temporary file.
    // The next line requires that file to be gone as well.
    ASSERT_TRUE(saveRig(file, rig(1.0f)));
    EXPECT_EQ(entries(), std::set<std::string>{"rig.yml"});
  }
}

TEST_F(SafeSave, AFullDiskReportsTheFailureAndKeepsTheOldFile) {
  const std::string file = path("rig.xml");
  ASSERT_TRUE(saveRig(file, rig(1.0f)));
  const std::string before = readFile(file);
  // The size limit and the ignored signal apply to a whole process, so they are set in a child and
  // cannot affect later tests. The outcome travels back as the callback's return value, because a
  // failed expectation inside the child would not be recorded in the parent.
  EXPECT_EQ(camarm::test::inChild([&] {
              ::signal(SIGXFSZ, SIG_IGN);
              // Caps file size at 65536 bytes, well below what the rig needs. With SIGXFSZ
              // ignored, a write past the cap fails with an error instead of killing the process,
              // much as it would on a full disk.
              const rlimit limit{1 << 16, 1 << 16};
              ::setrlimit(RLIMIT_FSIZE, &limit);
              CapturedStdout out;
              // The new rig uses fill 2 while the old one used 1, so even a partial overwrite
              // would change the bytes compared afterwards.
              const bool saved = saveRig(file, rig(2.0f));
              const std::string want =
                  "[ERROR] Could not open (WRITE) the stereo camera parameter file storage: " + file + " !\n";
              // A reported success gives 1 whatever was printed. After a reported failure the
              // printed line decides between 0 and 2.
              return saved ? 1 : (out.text() == want ? 0 : 2);
            }),
            0)
      << "1: reported success, 2: wrong or missing WRITE line, -1: the child did not exit normally";
  // Comparing raw bytes is stricter than reading the rig back, and the directory listing after it
  // shows that the failed save removed its temporary file.
  EXPECT_EQ(readFile(file), before);
  EXPECT_EQ(entries(), std::set<std::string>{"rig.xml"});
}

// On Linux /dev/full can be opened, but writes to it fail with a no-space error. The failure
// therefore appears only once bytes are sent, and it must still give false and the same line as a
// path that cannot be opened.
TEST_F(SafeSave, ADeviceThatRefusesTheBytesIsAFailure) {
  CapturedStdout out;
  EXPECT_FALSE(writeColorParameters("/dev/full", 1, 2, 3, 4, 5, 6));
  EXPECT_EQ(out.text(), "[ERROR] Could not open (WRITE) the color parameter file storage: /dev/full !\n");
}

}  // namespace
