/*
 * Finds where the arguments start in a raw command line and splits such text into words. The split
 * is one left-to-right scan that holds the word being built and two flags, one for being in a word
 * and one for being in quotes. The search for the start follows simpler quoting: a backslash
 * before a quote has no special meaning there.
 */
#include "host/command_tail.h"

namespace zorvik::host {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> splitCommandTail(std::string_view tail) {
  std::size_t end = 0;
  while (end < tail.size() && tail[end] != '\r' && tail[end] != '\0') ++end;
  tail = tail.substr(0, end);

  std::vector<std::string> words;
  std::string word;
  // Separate from word.empty(), so that "" still gives a word while blanks alone give none.
  bool inWord = false;
  bool quoted = false;
  std::size_t at = 0;
  while (at < tail.size()) {
    char c = tail[at];
    if (isBlank(c) && !quoted) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      ++at;
      continue;
    }
    inWord = true;
    if (c == '\\') {
      std::size_t run = 0;
      while (at + run < tail.size() && tail[at + run] == '\\') ++run;
      at += run;
      if (at < tail.size() && tail[at] == '"') {
        // Four backslashes give two and leave the quote to toggle quoted on the next pass; three
        // give one and take the quote in as text.
        word.append(run / 2, '\\');
        if (run % 2 == 1) {
          word += '"';
          ++at;
        }
      } else {
        word.append(run, '\\');
      }
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
    } else {
      word += c;
    }
    ++at;
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

std::size_t commandTailStart(std::string_view commandLine) {
  std::size_t at = 0;
  if (!commandLine.empty() && commandLine[0] == '"') {
    at = commandLine.find('"', 1);
    return at == std::string_view::npos ? commandLine.size() : at + 1;
  }
  while (at < commandLine.size() && !isBlank(commandLine[at])) ++at;
  return at;
}

}  // namespace zorvik::host
