// SPDX-License-Identifier: Apache-2.0
// A vision tool's run function from command line to exit status, on recorded frames and a scripted
// display, with what it asks of its outside world counted.
#ifndef CAMARM_VISION_TEST_SUPPORT_TOOL_RUN_HPP
#define CAMARM_VISION_TEST_SUPPORT_TOOL_RUN_HPP

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "camarm/test_support/temp_dir.hpp"
#include "camarm/vision/frame_source.hpp"
#include "camarm/vision/tool_environment.hpp"
#include "test_support.hpp"

namespace camarm::vision::testing {

using ToolMain = int (*)(int argc, char **argv, ToolEnvironment &env);

class ToolRun : public ::testing::Test {
 protected:
  // Runs `tool` as `program` with `words`. Each run reads m_vFrames afresh and gets a new display
  // scripted with m_vScript, kept in m_pDisplay until the next run; the windowed and the headless
  // display both lead to it.
  int runTool(ToolMain tool, const std::string &program, const std::vector<std::string> &words) {
    CommandLine commandLine(program, words);
    m_pSource = std::make_unique<RecordedSource>(m_vFrames);
    m_pDisplay = std::make_unique<ScriptedDisplay>(m_vScript);
    ToolEnvironment env{m_out,
                        m_err,
                        [this](const FrameSourceRequest &request, Resolution resolution,
                               std::ostream &log) -> std::unique_ptr<FrameSource> {
                          ++m_iSourcesOpened;
                          m_openedRequest = request;
                          m_requestedResolution = resolution;
                          if (m_onOpen) m_onOpen();
                          if (m_bRealSources) return openFrameSource(request, resolution, log);
                          if (m_makeSource) return m_makeSource();
                          if (!m_bSourceOpens) return nullptr;
                          return std::make_unique<BorrowedSource>(*m_pSource, m_iFramesBeforeThrow);
                        },
                        [this] {
                          ++m_iDisplayChecks;
                          return m_bHaveDisplay;
                        },
                        [this]() -> std::unique_ptr<Display> {
                          ++m_iDisplaysMade;
                          return std::make_unique<BorrowedDisplay>(*m_pDisplay, &m_dClockMs);
                        },
                        [this] { return m_dClockMs; },
                        [this]() -> std::unique_ptr<Display> {
                          ++m_iHeadlessMade;
                          return std::make_unique<BorrowedDisplay>(*m_pDisplay, &m_dClockMs);
                        }};
    return tool(commandLine.argc(), commandLine.argv(), env);
  }

  camarm::test::TempDir m_dir;
  std::vector<cv::Mat> m_vFrames;
  std::vector<KeyStep> m_vScript;
  bool m_bSourceOpens = true;
  bool m_bHaveDisplay = true;
  bool m_bRealSources = false;  // the sources the tool asks for, opened for real, instead of m_vFrames
  int m_iFramesBeforeThrow = -1;
  std::function<void()> m_onOpen;                              // called as the tool opens its source
  std::function<std::unique_ptr<FrameSource>()> m_makeSource;  // the test's own source instead of m_vFrames

  std::ostringstream m_out, m_err;
  std::unique_ptr<RecordedSource> m_pSource;
  std::unique_ptr<ScriptedDisplay> m_pDisplay;
  int m_iSourcesOpened = 0, m_iDisplaysMade = 0, m_iHeadlessMade = 0, m_iDisplayChecks = 0;
  FrameSourceRequest m_openedRequest;
  Resolution m_requestedResolution{0, 0};
  double m_dClockMs = 1000.0;  // only the key waits move it
};

}  // namespace camarm::vision::testing

#endif  // CAMARM_VISION_TEST_SUPPORT_TOOL_RUN_HPP
