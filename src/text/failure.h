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

 private:
  int number_;
  Operation operation_;
  std::string designation_;
};

// The bytes of the report on the standard error stream: CR LF, the line
// "run-time error Fnnnn: OPEN(name)", CR LF, CR LF.
std::string failureReport(const RunFailure& failure);

}  // namespace zorvik::text

#endif
