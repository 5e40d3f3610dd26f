// SPDX-License-Identifier: Apache-2.0
// Where the adapter's latency timer is found in sysfs, over a made-up sysfs tree for /dev/null (a
// character device, 1:3, named "null").
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "camarm/test_support/named_case.hpp"
#include "camarm/test_support/temp_dir.hpp"
#include "camarm/wire/adapter_latency.hpp"

namespace {

// One sysfs layout and the timer it must yield. A null pointer leaves the file out, which is a
// different case from a file whose text is no number.
struct LatencyCase : camarm::test::NamedCase {
  const char *deviceLink;  // content of dev/char/1:3/device/latency_timer; null: no such file
  const char *byName;      // content of bus/usb-serial/devices/null/latency_timer; null: no such file
  int expected;
};

// "device_link_first" gives both files different values, so the result shows which was read.
// "fast" fails to parse and the lookup moves on to 2; -3 fails the range check and, with no second
// file, ends at 0.
const LatencyCase kCases[] = {
    {"device_link", "16\n", nullptr, 16},
    {"by_tty_name", nullptr, "4\n", 4},
    {"device_link_first", "1\n", "16\n", 1},
    {"none", nullptr, nullptr, 0},
    {"unreadable_link_falls_back", "fast\n", "2\n", 2},
    {"negative", "-3\n", nullptr, 0},
};

class AdapterLatency : public testing::TestWithParam<LatencyCase> {};

// mkdir creates one level at a time, so the path is built up piece by piece. `relative` must not
// start with a slash. Results are ignored, and a level that exists already does no harm.
void makeDirs(const std::string &root, const std::string &relative) {
  std::string path = root;
  size_t from = 0;
  while (from < relative.size()) {
    const size_t slash = relative.find('/', from);
    path += "/" + relative.substr(from, slash - from);
    mkdir(path.c_str(), 0755);
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
}

TEST_P(AdapterLatency, FoundThroughTheDeviceLinkThenTheTtyName) {
  const LatencyCase &c = GetParam();
  camarm::test::TempDir sysfs("latency");
  if (c.deviceLink != nullptr) {
    makeDirs(sysfs.path(), "dev/char/1:3/device");
    camarm::test::writeFile(sysfs.file("dev/char/1:3/device/latency_timer"), c.deviceLink);
  }
  if (c.byName != nullptr) {
    makeDirs(sysfs.path(), "bus/usb-serial/devices/null");
    camarm::test::writeFile(sysfs.file("bus/usb-serial/devices/null/latency_timer"), c.byName);
  }
  // The device is the real /dev/null, whose numbers come from stat; only the sysfs root is
  // replaced.
  EXPECT_EQ(camarm::wire::adapterLatencyTimerMs("/dev/null", sysfs.path()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Sysfs, AdapterLatency, testing::ValuesIn(kCases), camarm::test::caseName);

TEST(AdapterLatencyOfAPath, NoDeviceHasNone) {
  // Neither stat nor realpath succeeds on this path, so no file under the default /sys is
  // consulted.
  EXPECT_EQ(camarm::wire::adapterLatencyTimerMs("/nonexistent/ttyUSB0"), 0);
}

}  // namespace
