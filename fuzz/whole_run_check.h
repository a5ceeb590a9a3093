#ifndef ZORVIK_FUZZ_WHOLE_RUN_CHECK_H
#define ZORVIK_FUZZ_WHOLE_RUN_CHECK_H

// A whole run over an in-memory board built from any bytes, checked against
// what a run may do at all: its statuses, its console line width, and the
// only changes it may make to a list. Shared by the fuzz target and the
// replay of its corpus and regressions in the reliability tests.
//
// The input is the log, then "~~~~" and the list C:\A\FILES.BBS, then "~~~~"
// and the list C:\B\FILES.BBS (everything after the second "~~~~"). A list
// that the input does not reach is not on the board.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "counting/run_driver.h"
#include "host/virtual/memory_host.h"
#include "line_reader_check.h"
#include "number_field_check.h"

namespace zorvik::fuzz {

constexpr std::string_view kPartSeparator = "~~~~";
constexpr std::string_view kLogName = "C:\\OPUS.LOG";
constexpr std::string_view kListNames[] = {"C:\\A\\FILES.BBS", "C:\\B\\FILES.BBS"};
// Files on the board beside the lists (and one area without a list).
constexpr std::string_view kBoardFiles[] = {
    "C:\\A\\GAME.ZIP", "C:\\A\\TOOLS.ARJ", "C:\\A\\README.1ST", "C:\\A\\X",
    "C:\\B\\NEWS.TXT", "C:\\B\\ZIP.EXE",   "C:\\B\\A",          "C:\\B\\WEEK.MON",
    "C:\\C\\LOST.ZIP", "C:\\GAME.ZIP"};

struct WholeRunInput {
  std::string log;
  std::vector<std::string> lists;  // 0, 1 or 2
};

inline WholeRunInput splitWholeRunInput(std::string_view bytes) {
  WholeRunInput input;
  std::size_t cut = bytes.find(kPartSeparator);
  input.log = bytes.substr(0, cut);
  while (cut != std::string_view::npos && input.lists.size() < 2) {
    bytes.remove_prefix(cut + kPartSeparator.size());
    cut = input.lists.empty() ? bytes.find(kPartSeparator) : std::string_view::npos;
    input.lists.emplace_back(bytes.substr(0, cut));
  }
  return input;
}

inline std::string joinWholeRunInput(const WholeRunInput& input) {
  std::string bytes = input.log;
  for (const std::string& list : input.lists) {
    bytes += kPartSeparator;
    bytes += list;
  }
  return bytes;
}

inline std::string capitals(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return result;
}

inline std::string_view trimEnd(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// The bare names (in capitals, trimmed) of every download entry in the log:
// after the first "OPUS DL" of an 80-column log line, the text from ten
// columns on, cut to 64; the part after its last backslash or slash, cut to 12.
inline std::set<std::string> downloadedNames(std::string_view log) {
  std::set<std::string> names;
  for (const std::string& line : modelLines(log)) {
    std::size_t token = line.find("OPUS DL");
    if (token == std::string::npos) continue;
    std::string_view spec = trimEnd(line);
    spec = token + 10 < spec.size() ? spec.substr(token + 10, 64) : std::string_view();
    std::size_t separator = spec.find_last_of("\\/");
    std::string_view name = separator == std::string_view::npos ? spec : spec.substr(separator + 1);
    name = trimEnd(name.substr(0, 12));
    if (!name.empty()) names.insert(capitals(name));
  }
  return names;
}

// A list as its rewrite writes it: each line (its bytes without the LF and
// without a CR right before the LF) without blanks at its end, padded to two
// columns, then CR LF; an end-of-file run of Ctrl-Z/NUL bytes dropped, a run
// that ends the text before the end of the file kept with all that follows.
struct NormalisedList {
  std::vector<std::string> lines;  // without CR LF, blanks at the end removed
  std::string tail;
};

inline NormalisedList normaliseList(std::string_view bytes) {
  NormalisedList list;
  const std::size_t end = endOfText(bytes);
  std::string_view after = bytes.substr(end);
  if (!std::all_of(after.begin(), after.end(), isEndOfFileByte)) list.tail = after;
  std::string_view text = bytes.substr(0, end);
  while (!text.empty()) {
    std::size_t lineFeed = text.find('\n');
    std::string_view line = text.substr(0, lineFeed);
    if (lineFeed != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    list.lines.emplace_back(trimEnd(line));
    text.remove_prefix(lineFeed == std::string_view::npos ? text.size() : lineFeed + 1);
  }
  return list;
}

// Splits rewritten bytes into lines by the same form, or nothing when they
// are not lines ended by CR LF followed by the expected tail.
inline std::optional<std::vector<std::string>> rewrittenLines(std::string_view bytes,
                                                              std::string_view tail) {
  if (!bytes.ends_with(tail)) return std::nullopt;
  bytes.remove_suffix(tail.size());
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    std::size_t lineFeed = bytes.find('\n');
    if (lineFeed == std::string_view::npos || lineFeed == 0 || bytes[lineFeed - 1] != '\r') {
      return std::nullopt;
    }
    std::string_view line = bytes.substr(0, lineFeed - 1);
    if (line.size() < 2 || (line.back() == ' ' && trimEnd(line).size() >= 2)) return std::nullopt;
    lines.emplace_back(trimEnd(line));
    bytes.remove_prefix(lineFeed + 1);
  }
  return lines;
}

// The 80 columns a list line is matched in: its bytes before the first CR.
inline std::string entryView(std::string_view line) {
  std::string view(line.substr(0, std::min({line.find('\r'), line.size(), kLineWidth})));
  view.resize(kLineWidth, ' ');
  return view;
}

// The length of the shortest downloaded name that is the line's entry, or
// nothing when none is: the name starts the line (ignoring the case of a to
// z) and the byte after it cannot continue a name (a blank, the padding, a
// byte below 32 or one of "*+,/:;<=>?[\]|).
inline std::optional<std::size_t> startingName(std::string_view line,
                                               const std::set<std::string>& names) {
  const std::string view = entryView(line);
  const std::string start = capitals(view.substr(0, 12));
  std::optional<std::size_t> shortest;
  for (const std::string& name : names) {
    const auto next = static_cast<unsigned char>(view[name.size()]);
    const bool ends =
        next <= ' ' || std::string_view("\"*+,/:;<=>?[\\]|").find(static_cast<char>(next)) !=
                           std::string_view::npos;
    if (std::string_view(start).starts_with(name) && ends &&
        (!shortest || name.size() < *shortest)) {
      shortest = name.size();
    }
  }
  return shortest;
}

// Reads "<", blanks, an optional "-", digits and ">" at `at`; gives the
// position after the ">" and the count, or nothing.
struct CountField {
  std::size_t end = 0;
  std::int64_t count = 0;
};
inline std::optional<CountField> programField(std::string_view line, std::size_t at) {
  if (at >= line.size() || line[at] != '<') return std::nullopt;
  std::size_t i = at + 1;
  while (i < line.size() && line[i] == ' ') ++i;
  bool negative = i < line.size() && line[i] == '-';
  if (negative) ++i;
  std::size_t digits = i;
  std::int64_t count = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && i - digits < 4; ++i) {
    count = count * 10 + (line[i] - '0');
  }
  if (i == digits || i >= line.size() || line[i] != '>') return std::nullopt;
  return CountField{i + 1, negative ? -count : count};
}

// Whether `after` is `before` with only its counter field changed, the
// first `nameLength` bytes (the name) untouched: the field "<...>" that
// starts where both agree has new inner columns (blanks and a higher count
// of at most 999, never narrower) and everything after its ">" is the same;
// or a new field "<n> " was put in, after blanks that fill the line up to it
// where it was shorter.
inline bool onlyCounterChanged(std::string_view before, std::string_view after,
                               std::size_t nameLength = 0) {
  std::size_t common = 0;
  while (common < before.size() && common < after.size() && before[common] == after[common]) {
    ++common;
  }

  for (std::size_t open = 0; open < common; ++open) {
    if (before[open] != '<' || open + 1 < nameLength) continue;
    std::size_t close = before.find('>', open + 1);
    std::optional<CountField> field = programField(after, open);
    if (close == std::string_view::npos || !field) continue;
    std::string_view oldInner = before.substr(open + 1, close - open - 1);
    if (field->end - open - 2 < oldInner.size()) continue;
    if (before.substr(close + 1) != after.substr(field->end)) continue;
    std::string lastFour(
        oldInner.substr(oldInner.size() - std::min<std::size_t>(oldInner.size(), 4)));
    ModelNumber old = modelNumberField(std::string(4 - lastFour.size(), ' ') + lastFour);
    if (old.failure == kNoFailure && old.value < field->count && field->count <= 999) return true;
  }

  for (std::size_t at = nameLength; at <= common; ++at) {
    std::size_t open = at;
    while (open < after.size() && after[open] == ' ') ++open;
    std::optional<CountField> field = programField(after, open);
    if (!field || field->count < 1 || field->count > 999) continue;
    std::string_view rest = before.substr(at);
    std::string expected = rest.empty() ? std::string() : " " + std::string(rest);
    if (after.substr(field->end) == expected) return true;
  }
  return false;
}

// The board the input describes: the log, the board's files, the lists.
inline void addWholeRunBoard(host::MemoryHost& host, const WholeRunInput& input) {
  host.addFile(kLogName, input.log);
  for (std::string_view name : kBoardFiles) host.addFile(name, "data");
  for (std::size_t i = 0; i < input.lists.size(); ++i) host.addFile(kListNames[i], input.lists[i]);
}

// A random board of that form, for sweeps that need many boards whose runs
// reach the log's end: lists of entry lines for the board's files and
// others (a counter of one of the forms lists have, near the cap now and
// then, or none), headers and continuation lines, CR LF or LF; a log of
// download entries of those files and of files missing, weekday names and
// areas without a list, among other lines. The same seed, the same board.
inline WholeRunInput randomWholeRunInput(std::uint64_t seed) {
  std::uint64_t state = seed;
  auto below = [&state](std::uint64_t bound) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);  // splitmix64
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return (z ^ (z >> 31)) % bound;
  };
  auto pick = [&below](const auto& choices) { return choices[below(std::size(choices))]; };
  auto inSomeCase = [&below](std::string name) {
    if (below(4) == 0) {
      for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      }
    }
    return name;
  };
  const std::vector<std::vector<std::string>> areaFiles = {
      {"GAME.ZIP", "TOOLS.ARJ", "README.1ST", "X"}, {"NEWS.TXT", "ZIP.EXE", "A", "WEEK.MON"}};
  const char* const descriptions[] = {"A game",        "Tools for the sysop",
                                      "Read me first", "News of the week",
                                      "Packer",        "Weekly list"};

  WholeRunInput input;
  const std::size_t lists = below(8) == 0 ? 1 : 2;
  for (std::size_t area = 0; area < lists; ++area) {
    const std::string end = below(4) == 0 ? "\n" : "\r\n";
    std::string list;
    if (below(2) == 0) list += "-- Area " + std::to_string(area + 1) + " --" + end;
    const std::size_t lines = 1 + below(8);
    for (std::size_t i = 0; i < lines; ++i) {
      std::string name = below(5) == 0 ? std::string("OLD.ZIP") : pick(areaFiles[area]);
      std::string line = inSomeCase(name) + std::string(1 + below(4), ' ');
      const std::uint64_t count = below(10) == 0 ? 995 + below(5) : below(60);
      switch (below(4)) {
        case 0:
          line += "<" + std::to_string(count) + "> ";
          break;
        case 1:
          line += "< " + std::to_string(count) + "> ";
          break;
        case 2:
          line += "<" + std::to_string(count) + ">";
          break;
        default:
          break;  // no counter: the first count puts one in
      }
      list += line + pick(descriptions) + (below(3) == 0 ? "  " : "") + end;
      if (below(4) == 0) list += std::string(13, ' ') + "continued" + end;
    }
    if (below(6) == 0) list += "\x1a";
    input.lists.push_back(std::move(list));
  }
  const char* const others[] = {"C:\\C\\LOST.ZIP", "C:\\GAME.ZIP", "C:\\A\\MISSING.ZIP",
                                "C:\\B\\WEEK.MON"};
  const std::size_t entries = 1 + below(20);
  for (std::size_t i = 0; i < entries; ++i) {
    const std::string time = "+ 22 Dec 21:" + std::to_string(10 + i) + ":00 OPUS ";
    if (below(3) == 0) input.log += "  22 Dec 21:00:00 OPUS Waiting for caller\r\n";
    std::string path;
    if (below(6) == 0) {
      path = pick(others);
    } else {
      const std::size_t area = below(2);
      path = std::string("C:\\") + (area == 0 ? "A" : "B") + "\\" + pick(areaFiles[area]);
    }
    if (below(8) == 0) std::replace(path.begin(), path.end(), '\\', '/');
    input.log += time + "DL   " + inSomeCase(path) + "\r\n";
  }
  return input;
}

// Runs zorvik on the board the input describes and gives the first broken
// rule, or nothing when all hold.
inline std::string checkWholeRun(std::string_view bytes) {
  const WholeRunInput input = splitWholeRunInput(bytes);
  host::MemoryHost host;
  addWholeRunBoard(host, input);
  const std::vector<std::string> namesBefore = host.fileNames();
  std::map<std::string, std::string> contentsBefore;
  for (const std::string& name : namesBefore) contentsBefore[name] = *host.contents(name);

  const std::vector<std::string> arguments = {"zorvik", std::string(kLogName)};
  const int status =
      counting::runZorvik(arguments, host, {"Download counts for Opus FILES.BBS lists", "sysop"});

  if (status != 0 && status != 1 && status != 2) return "exit status " + std::to_string(status);
  const std::string& console = host.console();
  if (!console.ends_with("\r\n")) return "the console output does not end with CR LF";
  for (std::size_t start = 0; start < console.size();) {
    std::size_t end = console.find("\r\n", start);
    if (end - start > 79) return "a console line of " + std::to_string(end - start) + " characters";
    start = end + 2;
  }
  const std::string& errors = host.errors();
  if ((status == 1) != !errors.empty()) {
    return "exit status " + std::to_string(status) + " with errors \"" + errors + "\"";
  }
  if (!errors.empty()) {
    // The report's fixed bytes, then the line that says where and why.
    const std::size_t reportEnd = errors.rfind(")\r\n\r\n");
    if (!errors.starts_with("\r\nrun-time error F6") || reportEnd == std::string::npos) {
      return "a malformed failure report";
    }
    const std::string_view explanation = std::string_view(errors).substr(reportEnd + 5);
    if (!explanation.starts_with("zorvik: ") || !explanation.ends_with("\n") ||
        explanation.find('\n') != explanation.size() - 1 || explanation.size() <= 9) {
      return "a failure report without its explanation line";
    }
  }
  if (host.openHandles() != 0) return "a file left open";
  if (host.fileNames() != namesBefore) {
    return "the board's file names changed (a temporary file left?)";
  }

  const std::set<std::string> names = downloadedNames(input.log);
  for (const auto& [name, before] : contentsBefore) {
    const std::string after = *host.contents(name);
    if (after == before) continue;
    if (name != kListNames[0] && name != kListNames[1]) return name + " changed";
    const NormalisedList original = normaliseList(before);
    const std::optional<std::vector<std::string>> lines = rewrittenLines(after, original.tail);
    if (!lines) {
      return name + " was rewritten in another form than lines ended by CR LF and its tail";
    }
    if (lines->size() != original.lines.size()) {
      return name + " was rewritten with another number of lines";
    }
    bool anyMatch = false;
    for (std::size_t i = 0; i < lines->size(); ++i) {
      const std::string& old = original.lines[i];
      const std::string& line = (*lines)[i];
      const std::optional<std::size_t> nameLength =
          old.starts_with('-') ? std::nullopt : startingName(old, names);
      anyMatch = anyMatch || nameLength;
      if (line == old) continue;
      if (!nameLength) {
        return name + " line " + std::to_string(i + 1) +
               " changed, though no downloaded name starts it";
      }
      if (!onlyCounterChanged(old, line, *nameLength)) {
        return name + " line " + std::to_string(i + 1) + " changed beyond its counter field";
      }
    }
    if (!anyMatch) return name + " was rewritten, though no line starts with a downloaded name";
  }
  return {};
}

}  // namespace zorvik::fuzz

#endif
