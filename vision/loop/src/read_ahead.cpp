// SPDX-License-Identifier: Apache-2.0
#include "camarm/vision/read_ahead.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

namespace camarm::vision {
namespace {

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
    forwardSourceLog();
    if (!source) return false;
    m_pSource = std::move(source);
    m_thread = std::thread([this] { readWhenAsked(); });
    ask();
    return true;
  }

  bool read(cv::Mat &frame) override {
    if (!m_bAsked) ask();  // the previous read failed: nothing was read ahead
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return m_bReady; });
    m_bReady = false;
    m_bAsked = false;
    const bool ok = m_bReadOk;
    const std::string text = std::move(m_sReadLog);
    const std::exception_ptr error = std::exchange(m_error, nullptr);
    lock.unlock();
    if (!text.empty()) m_log << text << std::flush;
    if (error) std::rethrow_exception(error);
    if (!ok) return false;
    std::swap(frame, m_next);
    if (!solelyHeld(m_next)) m_next.release();
    ask();
    return true;
  }

 private:
  void forwardSourceLog() {
    const std::string text = takeSourceLog();
    if (!text.empty()) m_log << text << std::flush;
  }

  std::string takeSourceLog() {
    std::string text = m_sourceLog.str();
    m_sourceLog.str(std::string());
    return text;
  }

  void ask() {
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_bWanted = true;
    }
    m_bAsked = true;
    m_wake.notify_one();
  }

  // The reading thread: one read of the source per request. The source's buffer and log are touched
  // only here between a request and its result.
  void readWhenAsked() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [this] { return m_bWanted || m_bStop; });
      if (m_bStop) return;
      m_bWanted = false;
      lock.unlock();
      bool ok = false;
      std::exception_ptr error;
      try {
        ok = m_pSource->read(m_next);
      } catch (...) {
        error = std::current_exception();
      }
      std::string text = takeSourceLog();
      lock.lock();
      m_bReadOk = ok;
      m_error = error;
      m_sReadLog = std::move(text);
      m_bReady = true;
      m_done.notify_one();
    }
  }

  std::ostream &m_log;
  std::ostringstream m_sourceLog;  // declared before the source, which writes to it, so it outlives it
  std::unique_ptr<FrameSource> m_pSource;
  cv::Mat m_next;  // the frame read ahead; the reading thread's while a read is asked for

  std::mutex m_mutex;
  std::condition_variable m_wake, m_done;
  bool m_bWanted = false, m_bReady = false, m_bStop = false;
  bool m_bReadOk = false;
  std::string m_sReadLog;
  std::exception_ptr m_error;
  bool m_bAsked = false;  // the caller's side: a read is under way or its result waits
  std::thread m_thread;   // last: started after every member it uses exists
};

}  // namespace

std::unique_ptr<FrameSource> openReadAhead(const SourceOpener &open, std::ostream &log) {
  auto reader = std::make_unique<ReadAheadSource>(log);
  if (!reader->start(open(reader->sourceLog()))) return nullptr;
  return reader;
}

}  // namespace camarm::vision
