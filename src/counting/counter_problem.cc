/*
 * Turns a failure number and a line's place into report wording, by joining text alone.
 */
#include "counting/counter_problem.h"

#include "host/failure_number.h"

namespace zorvik::counting {

std::string counterProblem(int failureNumber, std::string_view counterText) {
  // The quote opened here is closed by each case below, so a new case must begin with the closing
  // one.
  std::string text = "the counter \"";
  text += counterText;
  switch (failureNumber) {
    case kSecondHash:
      text += "\" holds a second \"#\"";
      break;
    case kBaseOutOfRange:
      text += "\" gives a base outside 2 to 36";
      break;
    // Takes kNotANumber and any number without a case of its own.
    default:
      text += "\" is not a number";
      break;
  }
  return text;
}

std::string linePlace(std::string_view listName, std::string_view hostPath, std::size_t line) {
  std::string place(listName);
  if (!hostPath.empty() && hostPath != listName) {
    place += " (";
    place += hostPath;
    place += ")";
  }
  place += " line " + std::to_string(line);
  return place;
}

}  // namespace zorvik::counting
