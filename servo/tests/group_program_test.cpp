// SPDX-License-Identifier: Apache-2.0
// A program written against the maker's group classes as the maker documents them runs on the maker's
// SDK and on the built-in layer alike, driving and reading three simulated servos.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "camarm/test_support/named_case.hpp"
#include "group_program.hpp"
#include "prompt_chain.hpp"

namespace {

using ::testing::ElementsAre;

struct SdkCase : camarm::test::NamedCase {
  std::function<camarm::test::GroupProgramRun(const std::string &, const std::vector<uint16_t> &)> run;
};

class GroupProgram : public ::testing::TestWithParam<SdkCase> {};

TEST_P(GroupProgram, DrivesAndReadsThreeSimulatedServos) {
  camarm::test::PromptChain chain(2.0f);
  ASSERT_TRUE(chain.ok());
  const camarm::test::GroupProgramRun run = GetParam().run(chain.devicePath(), {100, 512, 900});
  ASSERT_EQ(run.failure, "");
  EXPECT_THAT(run.positions, ElementsAre(100, 512, 900));
  EXPECT_THAT(run.bulkValues, ElementsAre(5, 300, 500));
  EXPECT_EQ(chain.registerValue(1, 30), 100);
  EXPECT_EQ(chain.registerValue(2, 32), 300);
  EXPECT_EQ(chain.registerValue(3, 35), 500);
}

INSTANTIATE_TEST_SUITE_P(Sdks, GroupProgram,
                         ::testing::Values(SdkCase{"makers_sdk", camarm::test::runGroupProgramOnMakersSdk},
                                           SdkCase{"builtin_layer", camarm::test::runGroupProgramOnBuiltInLayer}),
                         camarm::test::caseName);

}  // namespace
