// SPDX-License-Identifier: Apache-2.0
// Rows of a table of test cases that carry a name: the name is the test's name, and it is what a
// failure message shows of the row, rather than its bytes.
//
//   struct ScaleCase : camarm::test::NamedCase { int input, expected; };
//   INSTANTIATE_TEST_SUITE_P(Table, Scale, testing::Values(ScaleCase{"Zero", 0, 0}), camarm::test::caseName);
#ifndef CAMARM_TEST_SUPPORT_NAMED_CASE_HPP
#define CAMARM_TEST_SUPPORT_NAMED_CASE_HPP

#include <ostream>
#include <string>

namespace camarm::test {

struct NamedCase {
  const char *name;
};

// GoogleTest prints a row through this (found through the base class), in failure messages and in
// what it says of a parameter.
inline std::ostream &operator<<(std::ostream &out, const NamedCase &row) {
  return out << row.name;
}

// The test name generator of INSTANTIATE_TEST_SUITE_P for rows with a `name`.
struct CaseName {
  template <typename ParamInfo>
  std::string operator()(const ParamInfo &info) const {
    return info.param.name;
  }
};
inline constexpr CaseName caseName{};

}  // namespace camarm::test

#endif  // CAMARM_TEST_SUPPORT_NAMED_CASE_HPP
