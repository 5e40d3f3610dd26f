// SPDX-License-Identifier: Apache-2.0
// Saving and loading a stereo rig file (four 800x800 rectification maps and the camera matrices, about
// 41 MB of text) and a small camera intrinsics file: the atomic save of ParamStore against a plain
// cv::FileStorage write of the same document, and the reader against a plain read, per syntax. Compare
// the pairs of one run; times are wall-clock, as a save waits for the disk. The directory is $BENCH_DIR
// (default /tmp, often a tmpfs: give a directory on the robot's real disk to see the flushes).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <camarm/ParamStore.hpp>

namespace {

// Times each save and load twice, once through bare cv::FileStorage and once through the
// ParamStore functions, on the same matrices. registerAll enters each benchmark once per syntax,
// and the index 0 to 2 it passes as the argument picks both the file suffix and the label in the
// report. Save benchmarks write inside the timed loop; load benchmarks write their file once
// before it, so only reading is measured. The large matrices come from one shared object filled
// from a fixed seed, so runs can be compared with each other. Every benchmark removes its file
// after the loop.
struct Rig {
  std::vector<cv::Mat> m;
  Rig() {
    cv::RNG rng(7);
    for (int i = 0; i < 2; ++i) {
      m.push_back((cv::Mat_<double>(3, 3) << 812.4, 0, 401.2, 0, 811.9, 398.7, 0, 0, 1));
      // Declared inside the loop because push_back shares the matrix data instead of copying it:
      // one matrix reused for both passes would leave two entries showing the second fill.
      cv::Mat d(1, 5, CV_64F);
      rng.fill(d, cv::RNG::UNIFORM, -0.2, 0.2);
      m.push_back(d);
    }
    std::swap(m[1], m[2]);  // left matrix, left distortion, right matrix, right distortion
    for (int i = 0; i < 4; ++i) {
      cv::Mat map(800, 800, CV_32F);
      rng.fill(map, cv::RNG::UNIFORM, 0.0, 800.0);
      m.push_back(map);
    }
    cv::Mat q = cv::Mat::eye(4, 4, CV_64F);
    q.at<double>(2, 3) = 812.0;
    m.push_back(q);
  }
};

// Built on the first call and then shared read-only. The intrinsics benchmarks do not call it, so
// a run filtered to them never allocates the four maps (4 x 800 x 800 floats, about 10 MB).
const Rig &rig() {
  static const Rig instance;
  return instance;
}

// These must be spelled exactly as the stereo reader expects, since BM_LoadParamStore reads a file
// written with them. A misspelt key would not fail: it would load as an empty matrix and make the
// load look faster.
const char *const kKeys[9] = {"Left_Camera_Matrix",      "Left_Camera_Distortion", "Right_Camera_Matrix",
                              "Right_Camera_Distortion", "Left_Stereo_Map_x",      "Left_Stereo_Map_y",
                              "Right_Stereo_Map_x",      "Right_Stereo_Map_y",     "Q"};
// Indexed by the benchmark argument. FileStorage chooses the syntax from the suffix, so this is
// the only place where it is selected.
const char *const kSuffixes[3] = {".xml", ".yml", ".json"};

// The process id keeps two runs at the same time off each other's files. With BENCH_DIR unset,
// syntax 1 and process 4242 this gives /tmp/camarm-bench-rig-4242.yml. The directory must already
// exist.
std::string benchPath(int syntax, const char *kind = "rig") {
  const char *dir = std::getenv("BENCH_DIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/camarm-bench-" + kind + "-" + std::to_string(::getpid()) +
         kSuffixes[syntax];
}

const cv::Mat kCameraMatrix = (cv::Mat_<double>(3, 3) << 812.4, 0, 401.2, 0, 811.9, 398.7, 0, 0, 1);
const cv::Mat kDistortion = (cv::Mat_<double>(1, 5) << -0.28, 0.09, 0.001, -0.0005, 0.0);

void BM_SaveIntrinsicsPlainFileStorage(benchmark::State &state) {
  const std::string path = benchPath(static_cast<int>(state.range(0)), "intrinsics");
  for (auto _ : state) {
    cv::FileStorage fs(path, cv::FileStorage::WRITE);
    fs << "camera_matrix" << kCameraMatrix << "distortion_coefficients" << kDistortion;
    // Closing inside the loop makes each iteration pay for finishing the document and handing its
    // last bytes to the system.
    fs.release();
  }
  std::remove(path.c_str());
  state.SetLabel(kSuffixes[state.range(0)]);
}

void BM_SaveIntrinsicsParamStore(benchmark::State &state) {
  const std::string path = benchPath(static_cast<int>(state.range(0)), "intrinsics");
  for (auto _ : state) {
    // A failed save marks the benchmark as an error, so its time is not reported as a valid
    // result.
    if (!writeMonoCameraParameters(path, kCameraMatrix, kDistortion)) state.SkipWithError("save failed");
  }
  std::remove(path.c_str());
  state.SetLabel(kSuffixes[state.range(0)]);
}

void BM_LoadIntrinsicsPlainFileStorage(benchmark::State &state) {
  const std::string path = benchPath(static_cast<int>(state.range(0)), "intrinsics");
  // Both intrinsics load benchmarks prepare their file with this same writer, so they parse the
  // same text.
  writeMonoCameraParameters(path, kCameraMatrix, kDistortion);
  cv::Mat a, b;
  for (auto _ : state) {
    cv::FileStorage fs(path, cv::FileStorage::READ);
    fs["camera_matrix"] >> a;
    fs["distortion_coefficients"] >> b;
    fs.release();
  }
  std::remove(path.c_str());
  state.SetLabel(kSuffixes[state.range(0)]);
}

void BM_LoadIntrinsicsParamStore(benchmark::State &state) {
  const std::string path = benchPath(static_cast<int>(state.range(0)), "intrinsics");
  writeMonoCameraParameters(path, kCameraMatrix, kDistortion);
  cv::Mat a, b;
  for (auto _ : state) readMonoCameraCalibParameters(path, a, b);
  std::remove(path.c_str());
  state.SetLabel(kSuffixes[state.range(0)]);
}

// Serves as the timed baseline for saving and as the untimed preparation of both rig load
// benchmarks, which therefore read identical content.
void plainWrite(const std::string &path) {
  cv::FileStorage fs(path, cv::FileStorage::WRITE);
  for (int i = 0; i < 9; ++i) fs << kKeys[i] << rig().m[i];
  fs.release();
}

void BM_SavePlainFileStorage(benchmark::State &state) {
  const std::string path = benchPath(static_cast<int>(state.range(0)));
  for (auto _ : state) plainWrite(path);
  std::remove(path.c_str());
  state.SetLabel(kSuffixes[state.range(0)]);
}

void BM_SaveParamStore(benchmark::State &state) {
  const std::string path = benchPath(static_cast<int>(state.range(0)));
  const auto &m = rig().m;
  for (auto _ : state) {
    // The matrices are passed by value, but that copies only their headers; the map data stays
    // shared with rig() and is not duplicated per iteration.
    if (!writeStereoCameraParameters(path, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]))
      state.SkipWithError("save failed");
  }
  std::remove(path.c_str());
  state.SetLabel(kSuffixes[state.range(0)]);
}

void BM_LoadPlainFileStorage(benchmark::State &state) {
  const std::string path = benchPath(static_cast<int>(state.range(0)));
  plainWrite(path);
  // Sized up front so that each m[i] is an existing empty matrix to load into.
  std::vector<cv::Mat> m(9);
  for (auto _ : state) {
    cv::FileStorage fs(path, cv::FileStorage::READ);
    for (int i = 0; i < 9; ++i) fs[kKeys[i]] >> m[i];
    fs.release();
  }
  std::remove(path.c_str());
  state.SetLabel(kSuffixes[state.range(0)]);
}

void BM_LoadParamStore(benchmark::State &state) {
  const std::string path = benchPath(static_cast<int>(state.range(0)));
  plainWrite(path);
  std::vector<cv::Mat> m(9);
  for (auto _ : state) readStereoCameraParameters(path, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
  std::remove(path.c_str());
  state.SetLabel(kSuffixes[state.range(0)]);
}

// Interleaved per syntax so that each pair runs under the same conditions.
void registerAll() {
  // Each argument reaches the benchmark as state.range(0). UseRealTime also makes the library
  // choose the iteration count from elapsed time; CPU time would leave out the wait for the disk.
  for (int syntax = 0; syntax < 3; ++syntax) {
    benchmark::RegisterBenchmark("SavePlainFileStorage", BM_SavePlainFileStorage)->Arg(syntax)->UseRealTime();
    benchmark::RegisterBenchmark("SaveParamStore", BM_SaveParamStore)->Arg(syntax)->UseRealTime();
    benchmark::RegisterBenchmark("LoadPlainFileStorage", BM_LoadPlainFileStorage)->Arg(syntax)->UseRealTime();
    benchmark::RegisterBenchmark("LoadParamStore", BM_LoadParamStore)->Arg(syntax)->UseRealTime();
  }
  for (int syntax = 0; syntax < 3; ++syntax) {
    // The small files are shown in microseconds, while the rig entries above keep the library's
    // default unit.
    const auto micro = benchmark::kMicrosecond;
    benchmark::RegisterBenchmark("SaveIntrinsicsPlainFileStorage", BM_SaveIntrinsicsPlainFileStorage)
        ->Arg(syntax)
        ->Unit(micro)
        ->UseRealTime();
    benchmark::RegisterBenchmark("SaveIntrinsicsParamStore", BM_SaveIntrinsicsParamStore)
        ->Arg(syntax)
        ->Unit(micro)
        ->UseRealTime();
    benchmark::RegisterBenchmark("LoadIntrinsicsPlainFileStorage", BM_LoadIntrinsicsPlainFileStorage)
        ->Arg(syntax)
        ->Unit(micro)
        ->UseRealTime();
    benchmark::RegisterBenchmark("LoadIntrinsicsParamStore", BM_LoadIntrinsicsParamStore)
        ->Arg(syntax)
        ->Unit(micro)
        ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char **argv) {
  // Registration must come before RunSpecifiedBenchmarks, which runs only what is registered by
  // then. Initialize takes its own flags out of argv, so anything left over is a mistyped option
  // and ends the program before a benchmark starts.
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
