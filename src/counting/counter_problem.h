#ifndef ZORVIK_COUNTING_COUNTER_PROBLEM_H
#define ZORVIK_COUNTING_COUNTER_PROBLEM_H

#include <string>
#include <string_view>

namespace zorvik::counting {

// The rule that a list line's counter field breaks, as the line after a
// failure report and --check say it: `failureNumber` is what reading the
// field gave (kNotANumber, kSecondHash or kBaseOutOfRange), `counterText`
// the field as it stands in the line, from "<" to ">".
std::string counterProblem(int failureNumber, std::string_view counterText);

// Where such a line stands: its list's DOS name, the list's host path in
// parentheses (left out when empty or the same), and its line number.
std::string linePlace(std::string_view listName, std::string_view hostPath, std::size_t line);

}  // namespace zorvik::counting

#endif
