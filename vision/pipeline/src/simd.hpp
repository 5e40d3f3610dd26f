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

#endif  // CAMARM_VISION_PIPELINE_SIMD_HPP
