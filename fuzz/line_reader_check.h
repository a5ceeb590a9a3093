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

#include "host/virtual/memory_host.h"
#include "text/fixed_text.h"
#include "text/line_file.h"

namespace zorvik::fuzz {

constexpr std::size_t kLineWidth = 80;

inline bool isEndOfFileByte(char c) { return c == '\x1A' || c == '\0'; }

// Where the text of a file read whole (a list) ends: at the first run of
// Ctrl-Z/NUL bytes that reaches the end of the file or is at least 1024 bytes long.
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

// The bytes a file's lines are read from: its bytes up to a run of
// Ctrl-Z/NUL bytes that reaches the end of the file, with each run of 1024 or
// more before that (a hole) standing for one LF.
inline std::string lineText(std::string_view bytes) {
  std::string text;
  for (std::size_t start = 0; start < bytes.size();) {
    if (!isEndOfFileByte(bytes[start])) {
      text += bytes[start++];
      continue;
    }
    std::size_t stop = start;
    while (stop < bytes.size() && isEndOfFileByte(bytes[stop])) ++stop;
    if (stop == bytes.size()) break;
    if (stop - start >= 1024) {
      text += '\n';
    } else {
      text.append(bytes.substr(start, stop - start));
    }
    start = stop;
  }
  return text;
}

// How many holes (runs of 1024 or more Ctrl-Z/NUL bytes before the end) a file has.
inline std::size_t holesIn(std::string_view bytes) {
  std::size_t holes = 0;
  for (std::size_t start = 0; start < bytes.size();) {
    std::size_t stop = start;
    while (stop < bytes.size() && isEndOfFileByte(bytes[stop])) ++stop;
    if (stop > start && stop < bytes.size() && stop - start >= 1024) ++holes;
    start = std::max(stop, start + 1);
  }
  return holes;
}

// The lines a file reads as, each exactly `width` bytes: a line's bytes up to
// its first CR or LF, at most `width`, padded with blanks; the rest up to and
// including the LF is dropped.
inline std::vector<std::string> modelLines(std::string_view bytes, std::size_t width = kLineWidth) {
  std::vector<std::string> lines;
  const std::string all = lineText(bytes);
  std::string_view text = all;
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

// Reads the bytes as a file through LineFiles::readLine into 80 columns,
// the system giving at most `piece` bytes a read (0: as many as asked for).
// Gives the first broken rule, or nothing when all hold: every line is 80
// bytes without a LF, there are at most as many lines as LFs and holes plus
// one, and the end of the file leaves the field as it was.
inline std::string readLines(std::string_view bytes, std::size_t piece,
                             std::vector<std::string>& lines) {
  host::MemoryHost host;
  host.addFile("C:\\IN.TXT", std::string(bytes));
  host.setReadPiece(piece);
  text::LineFiles files(host);
  text::LineFile& file = files.openExisting("C:\\IN.TXT");

  const std::size_t lineEnds =
      static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + holesIn(bytes);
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
    if (lines.size() > lineEnds + 1) return "more lines than LFs and holes plus one";
  }
  files.close(file);
  if (host.openHandles() != 0) return "a handle left open";
  return {};
}

// The rules of readLines, the lines those of the model, and the same lines
// when the bytes come a few at a time, as from a pipe.
inline std::string checkLineReader(std::string_view bytes) {
  std::vector<std::string> lines;
  if (std::string broken = readLines(bytes, 0, lines); !broken.empty()) return broken;
  const std::vector<std::string> expected = modelLines(bytes);
  if (lines.size() != expected.size()) {
    return std::to_string(lines.size()) + " lines read, " + std::to_string(expected.size()) +
           " expected";
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != expected[i]) return "line " + std::to_string(i + 1) + " differs from the model";
  }
  std::vector<std::string> piecewise;
  const std::size_t piece = 1 + bytes.size() % 997;
  if (std::string broken = readLines(bytes, piece, piecewise); !broken.empty()) {
    return broken + " (read in pieces)";
  }
  if (piecewise != lines) return "other lines when read in pieces of " + std::to_string(piece);
  return {};
}

}  // namespace zorvik::fuzz

#endif
