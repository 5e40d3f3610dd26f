// SPDX-License-Identifier: Apache-2.0
#include "camarm/vision/source_schemes.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace camarm::vision {

namespace {

// Keeps a process-wide table from scheme name to opener behind one mutex, and opens a text such as
// "abc:rest" by calling the opener of "abc" with "rest".
std::mutex &schemesMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, SchemeOpener> &schemes() {
  static std::map<std::string, SchemeOpener> registered;
  return registered;
}

}  // namespace

void registerSourceScheme(const std::string &scheme, SchemeOpener opener) {
  std::lock_guard<std::mutex> lock(schemesMutex());
  schemes()[scheme] = std::move(opener);
}

bool openSchemeSource(const std::string &text, Resolution resolution, std::ostream &log,
                      std::unique_ptr<FrameSource> &source) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  SchemeOpener opener;
  {
    std::lock_guard<std::mutex> lock(schemesMutex());
    const auto it = schemes().find(text.substr(0, colon));
    if (it == schemes().end()) return false;
    // Copied so that the opener runs after the lock is released; one that registers a scheme
    // itself would otherwise deadlock.
    opener = it->second;
  }
  source = opener(text.substr(colon + 1), resolution, log);
  // True means the scheme was known, even if its opener returned null.
  return true;
}

}  // namespace camarm::vision
