// SPDX-License-Identifier: Apache-2.0
// The picture size an image file declares in its header, read without decoding the picture, so that a
// small file claiming a huge picture is refused before anything is allocated for it.
#ifndef CAMARM_VISION_LOOP_IMAGE_HEADER_HPP
#define CAMARM_VISION_LOOP_IMAGE_HEADER_HPP

#include <optional>
#include <string>

namespace camarm::vision::detail {

struct ImageExtent {
  long long width = 0;
  long long height = 0;
};

// Knows PNG, JPEG, BMP, PNM/PAM, TIFF and WebP; nullopt for other formats and for headers it cannot
// read (the decoder then has the last word).
std::optional<ImageExtent> readImageExtent(const std::string &path);

}  // namespace camarm::vision::detail

#endif  // CAMARM_VISION_LOOP_IMAGE_HEADER_HPP
