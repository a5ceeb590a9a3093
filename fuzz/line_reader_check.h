#ifndef ZORVIK_FUZZ_LINE_READER_CHECK_H
#define ZORVIK_FUZZ_LINE_READER_CHECK_H

// The line reader checked against a plain model of the documented reading
// rules, over any bytes. Shared by the fuzz target and the replay of its
// corpus and regressions in the reliability tests.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host/memory_host.h"
#include "text/fixed_text.h"
#include "text/line_file.h"

namespace zorvik::fuzz {

constexpr std::size_t kLineWidth = 80;

inline bool isEndOfFileByte(char c) { return c == '\x1A' || c == '\0'; }

// Where the text of a file ends: at the first run of Ctrl-Z/NUL bytes that
// reaches the end of the file or is at least 1024 bytes long.
inline std::size_t endOfText(std::string_view bytes) {
  for (std::size_t start = 0; start < bytes.size();) {
    if (!isEndOfFileByte(bytes[start])) {
      ++start;
      continue;
    }
    std::size_t stop = start;
    while (stop < bytes.size() && isEndOfFileByte(bytes[stop])) ++stop;
    if (stop == bytes.size() || stop - start >= 1024) return start;
    start = stop;
  }
  return bytes.size();
}

// The lines a file reads as, each exactly `width` bytes: a line's bytes up to
// its first CR or LF, at most `width`, padded with blanks; the rest up to and
// including the LF is dropped.
inline std::vector<std::string> modelLines(std::string_view bytes, std::size_t width = kLineWidth) {
  std::vector<std::string> lines;
  std::string_view text = bytes.substr(0, endOfText(bytes));
  while (!text.empty()) {
    std::size_t lineFeed = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, lineFeed);
    line = line.substr(0, std::min({line.find('\r'), line.size(), width}));
    std::string stored(line);
    stored.resize(width, ' ');
    lines.push_back(std::move(stored));
    text.remove_prefix(std::min(lineFeed + 1, text.size()));
  }
  return lines;
}

// Reads the bytes as a file through LineFiles::readLine into 80 columns.
// Gives the first broken rule, or nothing when all hold: every line is 80
// bytes without a LF, there are at most as many lines as LFs plus one, the
// lines are those of the model, and the end of the file leaves the field as
// it was.
inline std::string checkLineReader(std::string_view bytes) {
  host::MemoryHost host;
  host.addFile("C:\\IN.TXT", std::string(bytes));
  text::LineFiles files(host);
  text::LineFile& file = files.openExisting("C:\\IN.TXT");

  const std::size_t lineFeeds =
      static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  const std::vector<std::string> expected = modelLines(bytes);
  std::vector<std::string> lines;
  for (;;) {
    text::FixedText<kLineWidth> field;
    std::fill(field.columns().begin(), field.columns().end(), '\x7F');
    int status = files.readLine(file, field);
    if (status == -1) {
      if (field.view() != std::string(kLineWidth, '\x7F')) {
        return "the end of the file changed the field";
      }
      break;
    }
    if (status != 0) {
      return "status " + std::to_string(status) + " from a file that reads without failure";
    }
    if (field.view().size() != kLineWidth) return "a line of another width than 80";
    if (field.view().find('\n') != std::string_view::npos) return "a line holding a LF";
    lines.emplace_back(field.view());
    if (lines.size() > lineFeeds + 1) return "more lines than LFs plus one";
  }
  files.close(file);
  if (host.openHandles() != 0) return "a handle left open";

  if (lines.size() != expected.size()) {
    return std::to_string(lines.size()) + " lines read, " + std::to_string(expected.size()) +
           " expected";
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != expected[i]) return "line " + std::to_string(i + 1) + " differs from the model";
  }
  return {};
}

}  // namespace zorvik::fuzz

#endif
