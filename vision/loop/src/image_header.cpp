// SPDX-License-Identifier: Apache-2.0
#include "image_header.hpp"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

namespace camarm::vision::detail {
namespace {

using Bytes = std::vector<unsigned char>;

// Reads `count` bytes with the most significant first: 00 00 03 20 gives 800. The result has 32
// bits, so `count` may be at most 4, and the caller must make sure that many bytes are there.
uint32_t bigEndian(const unsigned char *p, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | p[i];
  return value;
}

uint32_t littleEndian(const unsigned char *p, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// The length is passed in because some magics hold a zero byte, where strlen would stop. The size
// test comes first, so a short or empty head gives false and memcmp stays inside the buffer.
bool startsWith(const Bytes &head, const char *magic, size_t length, size_t offset = 0) {
  return head.size() >= offset + length && std::memcmp(head.data() + offset, magic, length) == 0;
}

std::optional<ImageExtent> pngExtent(const Bytes &head) {
  // The 8-byte signature and the 4-byte chunk length put the chunk type at 12, the width at 16 and
  // the height at 20, so 24 bytes are needed.
  if (head.size() < 24 || !startsWith(head, "IHDR", 4, 12)) return std::nullopt;
  return ImageExtent{bigEndian(&head[16], 4), bigEndian(&head[20], 4)};
}

// Walks the marker segments up to the first start-of-frame; EXIF and other segments before it may be
// up to 64 KB each, so the file is read segment by segment.
std::optional<ImageExtent> jpegExtent(std::ifstream &file) {
  // Skips the two-byte FF D8 that readImageExtent has already matched. The cap of 1000 rounds
  // bounds the work on a file that is nothing but markers.
  file.seekg(2);
  for (int segments = 0; segments < 1000; ++segments) {
    int byte = file.get();
    if (byte != 0xFF) return std::nullopt;
    while (byte == 0xFF) byte = file.get();  // fill bytes
    if (byte == EOF) return std::nullopt;
    const int marker = byte;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;           // end, or scan before any frame
    unsigned char length[2];
    if (!file.read(reinterpret_cast<char *>(length), 2)) return std::nullopt;
    const uint32_t size = bigEndian(length, 2);
    if (size < 2) return std::nullopt;
    // C4, C8 and CC lie within the C0 to CF range but are not frame headers, so their segments are
    // skipped like the others.
    const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (startOfFrame) {
      unsigned char frame[5];
      // The size counts its own two bytes, so 7 leaves just the five needed here: one of sample
      // precision, then height before width, two bytes each.
      if (size < 7 || !file.read(reinterpret_cast<char *>(frame), 5)) return std::nullopt;
      return ImageExtent{bigEndian(&frame[3], 2), bigEndian(&frame[1], 2)};
    }
    // The two length bytes are already read: a segment of size 16 has 14 bytes left to skip before
    // the next marker.
    file.seekg(size - 2, std::ios::cur);
  }
  return std::nullopt;
}

std::optional<ImageExtent> bmpExtent(const Bytes &head) {
  if (head.size() < 26) return std::nullopt;
  // A header size of 12 marks the old core header, whose width and height are 16-bit fields; the
  // later headers use signed 32-bit ones.
  if (littleEndian(&head[14], 4) == 12) return ImageExtent{littleEndian(&head[18], 2), littleEndian(&head[20], 2)};
  const auto width = static_cast<int32_t>(littleEndian(&head[18], 4));
  const auto height = static_cast<int32_t>(littleEndian(&head[22], 4));  // negative: rows top-down
  // Widened before the sign is changed, because -2147483648 has no positive counterpart in
  // int32_t.
  return ImageExtent{width < 0 ? -static_cast<long long>(width) : width,
                     height < 0 ? -static_cast<long long>(height) : height};
}

// The header's words, skipping blanks and # comments; stops at `count` words or the end of `head`.
std::vector<std::string> pnmWords(const Bytes &head, size_t count) {
  std::vector<std::string> words;
  std::string word;
  // Starts after the two magic characters. A word is added only once white space follows it, so a
  // number cut off by the end of `head` is dropped rather than returned too small.
  for (size_t i = 2; i < head.size() && words.size() < count; ++i) {
    const char c = static_cast<char>(head[i]);
    if (c == '#' && word.empty()) {
      while (i < head.size() && head[i] != '\n') ++i;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

long long pnmNumber(const std::string &word) {
  // Twelve digits at most keep the value far below the long long limit, so the loop cannot
  // overflow. Signs fail the digit test, which leaves -1 free to mean "not a number".
  if (word.empty() || word.size() > 12) return -1;
  long long value = 0;
  for (const char c : word) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<ImageExtent> pnmExtent(const Bytes &head) {
  if (head[1] == '7') {  // PAM: WIDTH n, HEIGHT n in any order before ENDHDR
    const std::vector<std::string> words = pnmWords(head, 40);
    ImageExtent extent{-1, -1};
    // Each word is tried as a key and the one after it as its value, hence the i + 1 bound. "WIDTH
    // 640 HEIGHT 480 ENDHDR" sets the width at i = 0 and the height at i = 2.
    for (size_t i = 0; i + 1 < words.size() && words[i] != "ENDHDR"; ++i) {
      if (words[i] == "WIDTH") extent.width = pnmNumber(words[i + 1]);
      if (words[i] == "HEIGHT") extent.height = pnmNumber(words[i + 1]);
    }
    if (extent.width < 0 || extent.height < 0) return std::nullopt;
    return extent;
  }
  const std::vector<std::string> words = pnmWords(head, 2);
  if (words.size() < 2 || pnmNumber(words[0]) < 0 || pnmNumber(words[1]) < 0) return std::nullopt;
  return ImageExtent{pnmNumber(words[0]), pnmNumber(words[1])};
}

// The first directory's ImageWidth (256) and ImageLength (257) tags, SHORT or LONG.
std::optional<ImageExtent> tiffExtent(std::ifstream &file, bool little) {
  const auto number = [little](const unsigned char *p, int count) {
    return little ? littleEndian(p, count) : bigEndian(p, count);
  };
  unsigned char word[12];
  file.seekg(4);
  if (!file.read(reinterpret_cast<char *>(word), 4)) return std::nullopt;
  // Bytes 4 to 7 hold the offset of the first directory, which can lie far beyond the 512 bytes in
  // `head`; that is why this function takes the stream.
  file.seekg(number(word, 4));
  if (!file.read(reinterpret_cast<char *>(word), 2)) return std::nullopt;
  const uint32_t entries = number(word, 2);
  ImageExtent extent{-1, -1};
  for (uint32_t i = 0; i < entries && (extent.width < 0 || extent.height < 0); ++i) {
    if (!file.read(reinterpret_cast<char *>(word), 12)) return std::nullopt;
    const uint32_t tag = number(word, 2), type = number(word + 2, 2);
    if ((tag != 256 && tag != 257) || (type != 3 && type != 4)) continue;
    // A SHORT sits in the first two bytes of the four-byte value field. Read as four bytes in a
    // big-endian file, 800 would come out as 52428800.
    const long long value = number(word + 8, type == 3 ? 2 : 4);
    (tag == 256 ? extent.width : extent.height) = value;
  }
  if (extent.width < 0 || extent.height < 0) return std::nullopt;
  return extent;
}

std::optional<ImageExtent> webpExtent(const Bytes &head) {
  if (head.size() < 30) return std::nullopt;
  if (startsWith(head, "VP8X", 4, 12))
    return ImageExtent{littleEndian(&head[24], 3) + 1LL, littleEndian(&head[27], 3) + 1LL};
  if (startsWith(head, "VP8L", 4, 12) && head[20] == 0x2F) {
    const uint32_t bits = littleEndian(&head[21], 4);
    // Both sides are stored less one, in 14 bits each, width lowest: 640 x 480 is stored as 639 +
    // (479 << 14).
    return ImageExtent{(bits & 0x3FFF) + 1LL, ((bits >> 14) & 0x3FFF) + 1LL};
  }
  if (startsWith(head, "VP8 ", 4, 12) && head[23] == 0x9D && head[24] == 0x01 && head[25] == 0x2A)
    return ImageExtent{littleEndian(&head[26], 2) & 0x3FFF, littleEndian(&head[28], 2) & 0x3FFF};
  return std::nullopt;
}

}  // namespace

// The first 512 bytes select the format. PNG, BMP, PNM and WebP are parsed from that buffer alone,
// while JPEG and TIFF seek in the open stream. A declared size of zero can be returned, so the
// caller has to judge the range.
std::optional<ImageExtent> readImageExtent(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  Bytes head(512);
  file.read(reinterpret_cast<char *>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(file.gcount()));
  // A file shorter than 512 bytes leaves the stream in a failed state, in which the later seekg
  // calls would do nothing.
  file.clear();
  if (startsWith(head, "\x89PNG\r\n\x1a\n", 8)) return pngExtent(head);
  if (startsWith(head, "\xFF\xD8", 2)) return jpegExtent(file);
  if (startsWith(head, "BM", 2)) return bmpExtent(head);
  if (head.size() >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7' && std::isspace(head[2]))
    return pnmExtent(head);
  if (startsWith(head, "II*\0", 4)) return tiffExtent(file, true);
  if (startsWith(head, "MM\0*", 4)) return tiffExtent(file, false);
  if (startsWith(head, "RIFF", 4) && startsWith(head, "WEBP", 4, 8)) return webpExtent(head);
  return std::nullopt;
}

}  // namespace camarm::vision::detail
