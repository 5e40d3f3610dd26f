#include "camarm/vision/frame_source.hpp"

#include <cstdio>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "camarm/vision/display.hpp"
#include "test_support.hpp"

namespace camarm::vision {
namespace {

using testing::TempDir;

TEST(SourceSpec, TellsCamerasFromFiles) {
  const struct {
    const char *text;
    SourceKind kind;
    int index;
    const char *path;
  } cases[] = {{"", SourceKind::CameraIndex, 0, ""},
               {"0", SourceKind::CameraIndex, 0, ""},
               {"2", SourceKind::CameraIndex, 2, ""},
               {"/dev/video2", SourceKind::DevicePath, 0, "/dev/video2"},
               {"clip.avi", SourceKind::File, 0, "clip.avi"},
               {"frames/%04d.png", SourceKind::File, 0, "frames/%04d.png"},
               {"2.png", SourceKind::File, 0, "2.png"},
               {"-1", SourceKind::File, 0, "-1"}};
  for (const auto &c : cases) {
    const SourceSpec spec = parseSourceSpec(c.text);
    EXPECT_EQ(spec.kind, c.kind) << c.text;
    EXPECT_EQ(spec.index, c.index) << c.text;
    EXPECT_EQ(spec.path, c.path) << c.text;
  }
}

class FileSource : public ::testing::Test {
 protected:
  std::vector<cv::Mat> writeSequence(int count) {
    std::vector<cv::Mat> frames;
    for (int i = 0; i < count; ++i) {
      frames.push_back(testing::ballFrame({64, 48}, {10 + 10 * i, 24}, 6));
      char name[32];
      std::snprintf(name, sizeof name, "f%03d.png", i);
      cv::imwrite(dir.file(name), frames.back());
    }
    return frames;
  }
  std::unique_ptr<FrameSource> open(const std::string &name) {
    return openFrameSource(parseSourceSpec(dir.file(name)), 800);
  }

  TempDir dir;
};

TEST_F(FileSource, ImageSequenceStartsAgainAtItsEnd) {
  const std::vector<cv::Mat> frames = writeSequence(3);
  std::unique_ptr<FrameSource> source = open("f%03d.png");
  ASSERT_TRUE(source);
  cv::Mat frame;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(source->read(frame)) << i;
    EXPECT_TRUE(testing::sameImage(frame, frames[i % 3])) << i;
  }
}

TEST_F(FileSource, StillImageRepeatsAndIsNotChangedByTheReader) {
  const std::vector<cv::Mat> frames = writeSequence(1);
  std::unique_ptr<FrameSource> source = open("f000.png");
  ASSERT_TRUE(source);
  cv::Mat frame;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(source->read(frame));
    EXPECT_TRUE(testing::sameImage(frame, frames[0]));
    frame.setTo(cv::Scalar(1, 2, 3));  // the loop draws into its frame
  }
}

TEST_F(FileSource, VideoFileStartsAgainAtItsEnd) {
  const std::string path = dir.file("clip.avi");
  {
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30, {64, 48});
    if (!writer.isOpened()) GTEST_SKIP() << "no MJPG writer in this OpenCV";
    for (int i = 0; i < 4; ++i) writer.write(testing::ballFrame({64, 48}, {10 + 10 * i, 24}, 6));
  }
  std::unique_ptr<FrameSource> source = open("clip.avi");
  ASSERT_TRUE(source);
  cv::Mat frame;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(source->read(frame)) << i;
    EXPECT_EQ(frame.size(), cv::Size(64, 48));
  }
}

TEST_F(FileSource, MissingOrUnreadableFilesDoNotOpen) {
  testing::writeText(dir.file("garbage.avi"), "not a video at all");
  for (const char *name : {"absent.avi", "absent.png", "absent%03d.png", "garbage.avi"})
    EXPECT_FALSE(open(name)) << name;
}

// The display check looks at the environment only; each case sets what it needs and clears the rest.
class DisplayCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *name : kNames) {
      const char *value = std::getenv(name);
      m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto &entry : m_saved) {
      if (entry.second) ::setenv(entry.first.c_str(), entry.second->c_str(), 1);
      else ::unsetenv(entry.first.c_str());
    }
  }
  static constexpr const char *kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(DisplayCheck, NeedsAServerOrAnOffscreenPlatform) {
  const struct {
    const char *display, *wayland, *platform;
    bool available;
  } cases[] = {{nullptr, nullptr, nullptr, false},
               {"", "", "", false},
               {":4711", nullptr, nullptr, false},  // nothing listens there
               {"nonsense", nullptr, nullptr, false},
               {"127.0.0.1:4711", nullptr, nullptr, false},
               {nullptr, "wayland-0", nullptr, true},
               {nullptr, nullptr, "offscreen", true},
               {nullptr, nullptr, "xcb", false}};
  for (const auto &c : cases) {
    const std::pair<const char *, const char *> settings[] = {
        {"DISPLAY", c.display}, {"WAYLAND_DISPLAY", c.wayland}, {"QT_QPA_PLATFORM", c.platform}};
    for (const auto &s : settings) {
      if (s.second) ::setenv(s.first, s.second, 1);
      else ::unsetenv(s.first);
    }
    EXPECT_EQ(displayAvailable(), c.available)
        << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-") << " " << (c.platform ? c.platform : "-");
  }
}

}  // namespace
}  // namespace camarm::vision
