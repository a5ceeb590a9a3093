#ifndef ZORVIK_TEXT_FAILURE_H
#define ZORVIK_TEXT_FAILURE_H

#include <exception>
#include <string>
#include <string_view>

#include "host/failure_number.h"

namespace zorvik::text {

// The kind of operation a failure report names.
enum class Operation { kOpen, kRead, kWrite, kClose };

// A failure that no caller is prepared for. It travels to the run's top,
// which writes the report, closes what is open and ends with status 1.
class RunFailure : public std::exception {
 public:
  RunFailure(int number, Operation operation, std::string designation)
      : number_(number), operation_(operation), designation_(std::move(designation)) {}

  int number() const { return number_; }
  Operation operation() const { return operation_; }
  const std::string& designation() const { return designation_; }
  const char* what() const noexcept override { return "run-time error"; }

  // What was being done and why it failed, for the sysop: the text of the
  // line written after the report ("zorvik: " and a line end around it).
  const std::string& explanation() const { return explanation_; }
  RunFailure& explain(std::string explanation) {
    explanation_ = std::move(explanation);
    return *this;
  }

 private:
  int number_;
  Operation operation_;
  std::string designation_;
  std::string explanation_;
};

// The bytes of the report on the standard error stream: CR LF, the line
// "run-time error Fnnnn: OPEN(name)", CR LF, CR LF.
std::string failureReport(const RunFailure& failure);

// The line after the report that says where and why: "zorvik: ", the
// failure's explanation, LF. Empty when the failure has none.
std::string explanationLine(const RunFailure& failure);

}  // namespace zorvik::text

#endif
