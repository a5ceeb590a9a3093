/*
 * Checks the exact bytes failureReport gives for a RunFailure, and that the exception hands back
 * the values it was built with. Each ReportCase in the table becomes one run of the parameterized
 * test, which builds a failure from it and compares the whole report, line ends included. Nothing
 * is opened or thrown: the numbers and names are plain input.
 */
#include "text/failure.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace zorvik::text {
namespace {

struct ReportCase {
  int number;
  Operation operation;
  std::string designation;
  std::string expected;
};

// Shown by its number and designation, not as the raw bytes of the struct.
void PrintTo(const ReportCase& test, std::ostream* out) {
  *out << "F" << test.number << " " << test.designation;
}

class FailureReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(FailureReportTest, HasExactBytes) {
  const ReportCase& test = GetParam();
  // The failure gets no explanation here, as that text belongs to explanationLine: the report must
  // be complete without it.
  EXPECT_EQ(failureReport(RunFailure(test.number, test.operation, test.designation)),
            test.expected);
}

// READ is expected for both 6101 and 6500, and names keep their case and backslashes. An operation
// added to the enum needs a row of its own here.
INSTANTIATE_TEST_SUITE_P(
    EachOperationWord, FailureReportTest,
    ::testing::Values(ReportCase{6414, Operation::kOpen, "C:\\OPUS",
                                 "\r\nrun-time error F6414: OPEN(C:\\OPUS)\r\n\r\n"},
                      ReportCase{6101, Operation::kRead, "internal",
                                 "\r\nrun-time error F6101: READ(internal)\r\n\r\n"},
                      ReportCase{6421, Operation::kWrite, "c:\\files\\files.bbs",
                                 "\r\nrun-time error F6421: WRITE(c:\\files\\files.bbs)\r\n\r\n"},
                      ReportCase{6422, Operation::kClose, "FILES.BBS",
                                 "\r\nrun-time error F6422: CLOSE(FILES.BBS)\r\n\r\n"},
                      ReportCase{6500, Operation::kRead, "opus.log",
                                 "\r\nrun-time error F6500: READ(opus.log)\r\n\r\n"},
                      ReportCase{6421, Operation::kWrite, "CON",
                                 "\r\nrun-time error F6421: WRITE(CON)\r\n\r\n"}));

TEST(RunFailureTest, CarriesNumberOperationAndDesignation) {
  RunFailure failure(6413, Operation::kOpen, "opus.log");
  EXPECT_EQ(failure.number(), 6413);
  EXPECT_EQ(failure.operation(), Operation::kOpen);
  EXPECT_EQ(failure.designation(), "opus.log");
}

}  // namespace
}  // namespace zorvik::text
