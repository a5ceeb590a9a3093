/*
 * Turns a RunFailure into text in two separate forms: the run-time error report with number,
 * operation and designation, and a line of explanation that is empty when the failure carries
 * none.
 */
#include "text/failure.h"

namespace zorvik::text {
namespace {

std::string_view operationText(Operation operation) {
  switch (operation) {
    case Operation::kOpen:
      return ": OPEN(";
    case Operation::kRead:
      return ": READ(";
    case Operation::kWrite:
      return ": WRITE(";
    case Operation::kClose:
      return ": CLOSE(";
  }
  return ": (";
}

}  // namespace

std::string failureReport(const RunFailure& failure) {
  // The remainder has at most four digits for a number from zero up, so the padding count below
  // cannot wrap: 5 becomes "0005" and 12345 becomes "2345".
  std::string number = std::to_string(failure.number() % 10000);
  number.insert(0, 4 - number.size(), '0');
  std::string report = "\r\nrun-time error F";
  report += number;
  report += operationText(failure.operation());
  report += failure.designation();
  report += ")\r\n\r\n";
  return report;
}

std::string explanationLine(const RunFailure& failure) {
  if (failure.explanation().empty()) return {};
  return "zorvik: " + failure.explanation() + "\n";
}

}  // namespace zorvik::text
