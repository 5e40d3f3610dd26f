// SPDX-License-Identifier: Apache-2.0
#include "camarm/vision/read_ahead.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace camarm::vision {
namespace {

// Frames read ahead at most. With two, the reading thread goes on to the frame after next while the
// caller has not yet taken the next one, so a wake-up's delay on a busy machine costs no decoding time.
constexpr size_t kDepth = 2;

// A buffer that nothing else refers to may be filled on the reading thread; one the caller shared (a
// frame kept by a tool) must not change under it.
bool solelyHeld(const cv::Mat &m) {
  return m.u != nullptr && m.u->refcount == 1;
}

class ReadAheadSource : public FrameSource {
 public:
  explicit ReadAheadSource(std::ostream &log) : m_log(log) {}

  ~ReadAheadSource() override {
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_bStop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

  ReadAheadSource(const ReadAheadSource &) = delete;
  ReadAheadSource &operator=(const ReadAheadSource &) = delete;

  // The opened source's log; its lines go out with each read.
  std::ostream &sourceLog() { return m_sourceLog; }

  bool start(std::unique_ptr<FrameSource> source) {
    const std::string text = takeSourceLog();
    if (!text.empty()) m_log << text << std::flush;
    if (!source) return false;
    m_pSource = std::move(source);
    m_bReading = true;
    m_thread = std::thread([this] { readAhead(); });
    return true;
  }

  bool read(cv::Mat &frame) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_vReady.empty() && !m_bReading) {  // the last read failed: reading starts again on request
      m_bReading = true;
      m_wake.notify_one();
    }
    m_done.wait(lock, [this] { return !m_vReady.empty(); });
    Result result = std::move(m_vReady.front());
    m_vReady.pop_front();
    lock.unlock();
    m_wake.notify_one();  // there is room for another frame
    if (!result.text.empty()) m_log << result.text << std::flush;
    if (result.error) std::rethrow_exception(result.error);
    if (!result.ok) return false;
    std::swap(frame, result.frame);
    if (solelyHeld(result.frame)) {
      lock.lock();
      m_vFree.push_back(std::move(result.frame));
    }
    return true;
  }

 private:
  // One read of the source with what it wrote to its log.
  struct Result {
    cv::Mat frame;
    bool ok = false;
    std::string text;
    std::exception_ptr error;
  };

  std::string takeSourceLog() {
    std::string text = m_sourceLog.str();
    m_sourceLog.str(std::string());
    return text;
  }

  // The reading thread: reads while there is room, until a read fails or throws; then it waits until
  // the caller, having taken that result, reads again. The source and its log are touched only here
  // once the thread runs.
  void readAhead() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [this] { return m_bStop || (m_bReading && m_vReady.size() < kDepth); });
      if (m_bStop) return;
      Result result;
      if (!m_vFree.empty()) {
        result.frame = std::move(m_vFree.back());
        m_vFree.pop_back();
      }
      lock.unlock();
      try {
        result.ok = m_pSource->read(result.frame);
      } catch (...) {
        result.error = std::current_exception();
      }
      result.text = takeSourceLog();
      lock.lock();
      if (!result.ok) m_bReading = false;
      m_vReady.push_back(std::move(result));
      m_done.notify_one();
    }
  }

  std::ostream &m_log;
  std::ostringstream m_sourceLog;  // declared before the source, which writes to it, so it outlives it
  std::unique_ptr<FrameSource> m_pSource;

  std::mutex m_mutex;
  std::condition_variable m_wake, m_done;
  std::deque<Result> m_vReady;   // read ahead, in order
  std::vector<cv::Mat> m_vFree;  // buffers the caller is done with
  bool m_bReading = false, m_bStop = false;
  std::thread m_thread;  // last: started after every member it uses exists
};

}  // namespace

std::unique_ptr<FrameSource> openReadAhead(const SourceOpener &open, std::ostream &log) {
  auto reader = std::make_unique<ReadAheadSource>(log);
  if (!reader->start(open(reader->sourceLog()))) return nullptr;
  return reader;
}

}  // namespace camarm::vision
