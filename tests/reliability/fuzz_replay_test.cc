// Replays every seed and every regression input of the fuzz targets through
// the same checks the targets make, so that a finding stays fixed in every
// build, sanitizers or not, clang or not.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "../../fuzz/line_reader_check.h"
#include "../../fuzz/number_field_check.h"
#include "../../fuzz/whole_run_check.h"
#include "child_process.h"

namespace zorvik::reliability {
namespace {

// Three steps up from this source file: out of reliability, out of tests, to the directory that
// holds fuzz. It rests on the path the compiler was given, so the source tree must still be there
// when the test runs, and moving this file to another depth changes the number of steps.
const fs::path kFuzzDirectory =
    fs::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz";

struct Target {
  std::string name;
  // Gives "" when the input keeps the rules; other text becomes the failure message.
  std::function<std::string(std::string_view)> check;
};
// Found by googletest through the namespace of Target, so it must stay in that namespace; without
// it a failure would show the parameter as raw bytes.
void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

class FuzzReplay : public testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, SeedsAndRegressionsKeepEveryRule) {
  const Target& target = GetParam();
  std::vector<fs::path> inputs;
  for (const char* kind : {"corpus", "regressions"}) {
    const fs::path directory = kFuzzDirectory / kind / target.name;
    // A target may lack one of the two directories; the assertion after the loop fails only when
    // both together give no file, so that a wrong path can't pass as a clean replay.
    if (!fs::is_directory(directory)) continue;
    for (const auto& entry : fs::directory_iterator(directory)) {
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
  }
  // A directory is iterated in no specified order; sorted, failures come in the same order on each
  // machine.
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty()) << "no inputs for " << target.name << " under " << kFuzzDirectory;
  for (const fs::path& input : inputs) {
    EXPECT_EQ(target.check(readFile(input)), "") << input;
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay,
                         testing::Values(Target{"line_reader", fuzz::checkLineReader},
                                         Target{"number_field", fuzz::checkNumberFields},
                                         Target{"whole_run", fuzz::checkWholeRun}),
                         [](const testing::TestParamInfo<Target>& info) {
                           // The name serves twice, as directory under corpus and regressions and
                           // as test name suffix, so it must be unique and keep to letters, digits
                           // and underscores.
                           return info.param.name;
                         });

// The checks themselves must catch what they are there for: a model that
// passed everything would make the fuzzing worthless.
TEST(FuzzChecks, WholeRunCheckAllowsOnlyCounterChanges) {
  using fuzz::onlyCounterChanged;
  EXPECT_TRUE(onlyCounterChanged("GAME.ZIP <5> Sample", "GAME.ZIP <6> Sample"));
  EXPECT_TRUE(onlyCounterChanged("GAME.ZIP <9> x", "GAME.ZIP <10> x"));
  EXPECT_TRUE(onlyCounterChanged("GAME.ZIP < 7>", "GAME.ZIP < 8>"));
  EXPECT_TRUE(onlyCounterChanged("GAME.ZIP  Sample", "GAME.ZIP  <1> Sample"));
  EXPECT_TRUE(onlyCounterChanged("FOO.ZIP", "FOO.ZIP <1>"));
  EXPECT_TRUE(onlyCounterChanged("FOO\rafter", "FOO <1> \rafter"));
  EXPECT_FALSE(onlyCounterChanged("GAME.ZIP <5> Sample", "GAME.ZIP <5> Sampl"));
  EXPECT_FALSE(onlyCounterChanged("GAME.ZIP <5> Sample", "GAME.ZIP <4> Sample"));
  EXPECT_FALSE(onlyCounterChanged("GAME.ZIP <05> Sample", "GAME.ZIP <6> Sample"));
  // The third argument sets how early a new counter may stand: here it goes in at offset 7, inside
  // the name, which passes without a limit and fails with 8, the length of GAME.ZIP.
  EXPECT_TRUE(onlyCounterChanged("GAME.ZIP Sample", "GAME.ZI<1> P Sample"));
  EXPECT_FALSE(onlyCounterChanged("GAME.ZIP Sample", "GAME.ZI<1> P Sample", 8));
  EXPECT_TRUE(onlyCounterChanged("GAME.ZIP Sample", "GAME.ZIP <1> Sample", 8));
  EXPECT_FALSE(onlyCounterChanged("GAME.ZIP Sample", "GAME.ZIP <1>Sample"));
}

TEST(FuzzChecks, ModelsFollowTheDocumentedExamples) {
  EXPECT_EQ(fuzz::modelNumberField("#ff "), (fuzz::ModelNumber{255, kNoFailure}));
  EXPECT_EQ(fuzz::modelNumberField("0-5 "), (fuzz::ModelNumber{-5, kNoFailure}));
  EXPECT_EQ(fuzz::modelNumberField("1,50"), (fuzz::ModelNumber{1, kNoFailure}));
  EXPECT_EQ(fuzz::modelNumberField("+-5 ").failure, kNotANumber);
  EXPECT_EQ(fuzz::modelNumberField("##  ").failure, kSecondHash);
  EXPECT_EQ(fuzz::modelNumberField("1#1 ").failure, kBaseOutOfRange);
  // Three lines come out, each 80 wide: "abc" with 77 blanks, then two blank ones. "def" and "x"
  // each follow a carriage return within their line and are dropped.
  EXPECT_EQ(fuzz::modelLines("abc\rdef\r\n\n\rx\x1a"),
            (std::vector<std::string>{"abc" + std::string(77, ' '), std::string(80, ' '),
                                      std::string(80, ' ')}));
}

}  // namespace
}  // namespace zorvik::reliability
