// SPDX-License-Identifier: Apache-2.0
// Whether the pipeline's vector code is compiled: OpenCV's 128-bit universal intrinsics (SSE2 on x86,
// NEON on ARM), unless the build forces the scalar path (CAMARM_VISION_SCALAR) to check it gives the
// same bits.
#ifndef CAMARM_VISION_PIPELINE_SIMD_HPP
#define CAMARM_VISION_PIPELINE_SIMD_HPP

#include <opencv2/core/hal/intrin.hpp>

#if CV_SIMD128 && !defined(CAMARM_VISION_SCALAR)
#define CAMARM_PIPELINE_SIMD 1
#else
#define CAMARM_PIPELINE_SIMD 0
#endif

#include <cstdint>

namespace camarm::vision::pipeline {

// The set bits of a word. Without a population-count instruction in the baseline instruction set,
// __builtin_popcountll is a library call, slower than this.
inline int64_t popcount64(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int64_t>((x * 0x0101010101010101ull) >> 56);
}

}  // namespace camarm::vision::pipeline

#endif  // CAMARM_VISION_PIPELINE_SIMD_HPP
