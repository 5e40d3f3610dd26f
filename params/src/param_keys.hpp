// SPDX-License-Identifier: Apache-2.0
// Node names of the robot's parameter files, spelled exactly as stored; used only by the readers and
// writers of the file kinds.
#ifndef CAMARM_PARAM_KEYS_HPP
#define CAMARM_PARAM_KEYS_HPP

namespace camarm::param_keys {

// Camera intrinsics file
inline constexpr char kCameraMatrix[] = "camera_matrix";
inline constexpr char kDistortionCoefficients[] = "distortion_coefficients";

// Colour threshold file
inline constexpr char kLowH[] = "lowH";
inline constexpr char kHighH[] = "highH";
inline constexpr char kLowS[] = "lowS";
inline constexpr char kHighS[] = "highS";
inline constexpr char kLowV[] = "lowV";
inline constexpr char kHighV[] = "highV";

// Stereo rig file
inline constexpr char kLeftCameraMatrix[] = "Left_Camera_Matrix";
inline constexpr char kLeftCameraDistortion[] = "Left_Camera_Distortion";
inline constexpr char kRightCameraMatrix[] = "Right_Camera_Matrix";
inline constexpr char kRightCameraDistortion[] = "Right_Camera_Distortion";
inline constexpr char kLeftStereoMapX[] = "Left_Stereo_Map_x";
inline constexpr char kLeftStereoMapY[] = "Left_Stereo_Map_y";
inline constexpr char kRightStereoMapX[] = "Right_Stereo_Map_x";
inline constexpr char kRightStereoMapY[] = "Right_Stereo_Map_y";
inline constexpr char kQ[] = "Q";

// Disparity parameter file
inline constexpr char kNumDisparities[] = "numDisparities";
inline constexpr char kBlockSize[] = "blockSize";
inline constexpr char kPreFilterType[] = "preFilterType";
inline constexpr char kPreFilterSize[] = "preFilterSize";
inline constexpr char kPreFilterCap[] = "preFilterCap";
inline constexpr char kMinDisparity[] = "minDisparity";
inline constexpr char kTextureThreshold[] = "textureThreshold";
inline constexpr char kUniquenessRatio[] = "uniquenessRatio";
inline constexpr char kSpeckleRange[] = "speckleRange";
inline constexpr char kSpeckleWindowSize[] = "speckleWindowSize";
inline constexpr char kDisp12MaxDiff[] = "disp12MaxDiff";

// Robot/board transform file
inline constexpr char kRobotBoardTransform[] = "robotBoardTransform";

// Camera/chessboard calibration file and robot/camera transform file
inline constexpr char kObjPoints[] = "objPoints";
inline constexpr char kImagePoints[] = "imagePoints";
inline constexpr char kCameraChessboardTransform[] = "cameraChessboardTransform";
inline constexpr char kRobotCamTransform[] = "robotCamTransform";

// Follow settings file
inline constexpr char kJacobian[] = "jacobian";
inline constexpr char kGain[] = "gain";
inline constexpr char kDeadBand[] = "dead_band";
inline constexpr char kMaxStep[] = "max_step";

}  // namespace camarm::param_keys

#endif  // CAMARM_PARAM_KEYS_HPP
