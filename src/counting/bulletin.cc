/*
 * Finds the counted files in a board's lists, ranks them by downloads and lays them out as a
 * bulletin of lines at most 79 characters wide, plain or with ANSI colours. Control starts at
 * tallyBoard, which gets the lists from boardLists and hands the bytes of each one it can read to
 * BulletinTally::addList. That ranks one list through bestOf and stores the results in best_ for
 * the whole board and in perArea_ for the single areas. render reads both without changing them,
 * so it belongs after the last addList. countedFilesOf uses the same parsing with no limit and no
 * tally.
 */
#include "counting/bulletin.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "counting/download_counter.h"
#include "counting/file_area_list.h"
#include "counting/local_date.h"
#include "text/failure.h"

namespace zorvik::counting {
namespace {

constexpr std::size_t kWidth = 79;
constexpr std::string_view kLineEnd = "\r\n";
constexpr char kEndOfFile = '\x1A';
// Both the limit above which a leading name is no entry and the width of the name column.
constexpr std::size_t kLongestName = 12;

// Colours of the ANSI form.
constexpr std::string_view kRankColour = "\x1b[1;33m";
constexpr std::string_view kCountColour = "\x1b[1;32m";
constexpr std::string_view kNameColour = "\x1b[1;36m";
constexpr std::string_view kTextColour = "\x1b[0;37m";
constexpr std::string_view kHeadingColour = "\x1b[1;37m";
constexpr std::string_view kAreaColour = "\x1b[1;35m";
constexpr std::string_view kReset = "\x1b[0m";

// True for a line whose first character cannot belong to a name, so it carries on the description
// above it. An empty line gives false and so ends a description.
bool continuesFile(std::string_view line) {
  return !line.empty() && endsName(static_cast<unsigned char>(line[0]));
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Holds positions instead of the description, so that text is put together only for the files that
// survive the cut. `line` is a zero-based index into the parsed lines.
struct Candidate {
  int count;
  std::string name;
  std::size_t line;
  std::size_t descriptionStart;
};

// The line index settles what count and name leave equal, so no two candidates tie and the
// unstable sorts still give one fixed order.
bool candidateBefore(const Candidate& a, const Candidate& b) {
  if (a.count != b.count) return a.count > b.count;
  if (a.name != b.name) return a.name < b.name;
  return a.line < b.line;
}

// The counted files of a list, at most `limit` of them, best first.
std::vector<ListedFile> bestOf(std::string_view bytes, std::string_view area, std::size_t limit) {
  const FileAreaList list = parseFileAreaList(bytes);
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < list.lines.size(); ++i) {
    const std::string_view line = list.lines[i];
    if (line.empty() || line[0] == '-' || continuesFile(line)) continue;
    std::string name = leadingName(line);
    if (name.empty() || name.size() > kLongestName) continue;  // no file's entry
    std::size_t start = 0;
    const std::optional<int> count = downloadCountOf(static_cast<int>(name.size()), line, &start);
    if (!count || *count <= 0) continue;
    candidates.push_back({*count, std::move(name), i, start});
  }
  // Only the first `limit` places need ordering when the rest is dropped. A limit of the largest
  // size_t never gets here and takes the full sort.
  if (candidates.size() > limit) {
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(limit),
                      candidates.end(), candidateBefore);
    candidates.resize(limit);
  } else {
    std::sort(candidates.begin(), candidates.end(), candidateBefore);
  }
  std::vector<ListedFile> files;
  files.reserve(candidates.size());
  for (Candidate& candidate : candidates) {
    ListedFile& file = files.emplace_back();
    file.count = candidate.count;
    file.name = std::move(candidate.name);
    file.area = area;
    const std::string_view own = ownTextOf(list.lines[candidate.line]);
    // The start was measured on the whole line, while the entry's own text may be shorter; substr
    // throws for a position past the end, hence the min.
    file.description = trimmed(own.substr(std::min(candidate.descriptionStart, own.size())));
    // Continuation lines are joined with one space each, up to the first line that is none; blank
    // ones add nothing.
    for (std::size_t next = candidate.line + 1;
         next < list.lines.size() && continuesFile(list.lines[next]); ++next) {
      const std::string_view more = trimmed(ownTextOf(list.lines[next]));
      if (more.empty()) continue;
      if (!file.description.empty()) file.description += ' ';
      file.description += more;
    }
  }
  return files;
}

// A line made of pieces, each in its colour in the ANSI form, cut to the
// bulletin's width, without blanks at its end.
class Line {
 public:
  // The text is copied, so temporaries may be passed, but the colour stays a view and must outlive
  // the Line.
  Line& add(std::string_view colour, std::string_view text) {
    pieces_.push_back({colour, std::string(text)});
    return *this;
  }
  // Width counts text only, as colour codes take no room on the screen.
  void appendTo(std::string& out, bool ansi) const {
    std::size_t room = kWidth;
    std::vector<Piece> cut;
    for (const Piece& piece : pieces_) {
      if (room == 0) break;
      cut.push_back({piece.colour, piece.text.substr(0, room)});
      room -= cut.back().text.size();
    }
    // Blanks may end several pieces, so a piece that becomes empty is dropped and the one before
    // it trimmed too. For a piece of blanks alone, npos + 1 wraps to 0 and erase empties it.
    while (!cut.empty()) {
      std::string& last = cut.back().text;
      last.erase(last.find_last_not_of(' ') + 1);
      if (!last.empty()) break;
      cut.pop_back();
    }
    bool coloured = false;
    for (const Piece& piece : cut) {
      if (ansi && !piece.colour.empty()) {
        out += piece.colour;
        coloured = true;
      }
      out += piece.text;
    }
    if (coloured) out += kReset;
    out += kLineEnd;
  }

 private:
  struct Piece {
    std::string_view colour;
    std::string text;
  };
  std::vector<Piece> pieces_;
};

// A text already wider than the column is kept whole: a count of 1000 pushes the rest of its line
// one place right.
std::string rightAligned(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

std::string leftAligned(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// "   1.  999  GALAXY.ZIP    " and then the area (unless left out) and the description.
void appendFileLine(std::string& out, int rank, const ListedFile& file, bool withArea, bool ansi) {
  Line line;
  line.add(kRankColour, rightAligned(std::to_string(rank), 4) + ". ");
  line.add(kCountColour, rightAligned(std::to_string(file.count), 3) + "  ");
  line.add(kNameColour, leftAligned(file.name, kLongestName) + "  ");
  std::string rest = withArea ? file.area + "  " + file.description : file.description;
  // The columns before this take 6 + 5 + 14 = 25 characters, which leaves 54 for area and
  // description; appendTo cuts the remainder.
  line.add(kTextColour, rest);
  line.appendTo(out, ansi);
}

void appendHeading(std::string& out, const std::string& text, bool ansi) {
  Line().add(kHeadingColour, text).appendTo(out, ansi);
  out += std::string(kWidth, '-');
  out += kLineEnd;
}

// Leaves the order alone when nothing has to go, so callers cannot rely on a sorted result.
void keepBest(std::vector<ListedFile>& files, std::size_t limit) {
  if (files.size() <= limit) return;
  std::partial_sort(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(limit), files.end(),
                    ranksBefore);
  files.resize(limit);
}

std::string listNameIn(const std::string& area) {
  return area.back() == '\\' ? area + "FILES.BBS" : area + "\\FILES.BBS";
}

}  // namespace

std::vector<ListedFile> countedFilesOf(std::string_view listBytes, std::string_view area) {
  return bestOf(listBytes, area, static_cast<std::size_t>(-1));
}

bool ranksBefore(const ListedFile& a, const ListedFile& b) {
  if (a.count != b.count) return a.count > b.count;
  if (a.name != b.name) return a.name < b.name;
  return a.area < b.area;
}

void BulletinTally::addList(std::string_view listBytes, std::string_view area) {
  // One ranking serves both the board and the area part, so it has to reach as far as the longer
  // of the two.
  const auto limit = static_cast<std::size_t>(std::max(layout_.top, layout_.topPerArea));
  std::vector<ListedFile> files = bestOf(listBytes, area, limit);
  if (files.empty()) return;
  // Copied before the loop below moves the files out into best_.
  if (layout_.topPerArea > 0) {
    perArea_.emplace_back(
        files.begin(),
        files.begin() + static_cast<std::ptrdiff_t>(
                            std::min(files.size(), static_cast<std::size_t>(layout_.topPerArea))));
  }
  const auto top = static_cast<std::size_t>(layout_.top);
  for (ListedFile& file : files) best_.push_back(std::move(file));
  // Pruning now and then bounds memory without sorting after every list: with a top of 20 it
  // happens above 1104 files. A file dropped here already has `top` better ones, so the final
  // ranking stays the same.
  if (best_.size() > 4 * top + 1024) keepBest(best_, top);
}

std::string BulletinTally::render() const {
  std::string out;
  const bool ansi = layout_.ansi;
  std::vector<ListedFile> best = best_;
  keepBest(best, static_cast<std::size_t>(layout_.top));
  // Needed even after keepBest, which does not sort a short tally.
  std::sort(best.begin(), best.end(), ranksBefore);
  appendHeading(out, "Most downloaded files, " + layout_.date, ansi);
  if (best.empty()) Line().add({}, "No downloads counted yet.").appendTo(out, ansi);
  for (std::size_t i = 0; i < best.size(); ++i) {
    appendFileLine(out, static_cast<int>(i + 1), best[i], true, ansi);
  }
  if (layout_.topPerArea > 0) {
    // Pointers avoid copying the files. front() has a file to give because addList stores no empty
    // area.
    std::vector<const std::vector<ListedFile>*> areas;
    for (const std::vector<ListedFile>& files : perArea_) areas.push_back(&files);
    std::stable_sort(areas.begin(), areas.end(), [](const auto* a, const auto* b) {
      return a->front().area < b->front().area;
    });
    out += kLineEnd;
    appendHeading(out, "Most downloaded files of each area", ansi);
    for (const std::vector<ListedFile>* files : areas) {
      out += kLineEnd;
      Line().add(kAreaColour, files->front().area).appendTo(out, ansi);
      for (std::size_t i = 0; i < files->size(); ++i) {
        appendFileLine(out, static_cast<int>(i + 1), (*files)[i], false, ansi);
      }
    }
  }
  // Ctrl-Z, the DOS mark for the end of a text file, so nothing may be appended after it.
  out += kEndOfFile;
  return out;
}

std::string bulletinDate() { return localDate("ZORVIK_BULLETIN_DATE", "%d %b %Y"); }

std::map<std::string, std::string> boardLists(host::Host& host) {
  std::map<std::string, std::string> areas;  // DOS path of the area: its list's name
  bool anyDrive = false;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (!host.boardDrive(letter)) continue;
    anyDrive = true;
    for (const std::string& area : host.areasBeneath(letter)) areas.emplace(area, listNameIn(area));
  }
  // Used only when no drive is mapped at all; mapped drives without areas give an empty map.
  if (!anyDrive) areas.emplace(".", "FILES.BBS");
  return areas;
}

// One unreadable list does not stop the others; it only turns the result false. A list that does
// not exist is passed over and leaves the result true.
bool tallyBoard(host::Host& host, text::LineFiles& files, BulletinTally& tally) {
  const std::map<std::string, std::string> areas = boardLists(host);
  bool whole = true;
  for (const auto& [area, listName] : areas) {
    // A name that leads out of the drives does not exist.
    if (!files.fileExists(listName)) continue;
    text::LineFile* list = nullptr;
    // Set once the tally has the list, so a failure while closing does not report a list that was
    // counted.
    bool read = false;
    try {
      list = &files.openExisting(listName);
      std::string_view bytes;
      if (files.readRest(*list, bytes) == kNoFailure) {
        tally.addList(bytes, area);
        read = true;
      }
      text::LineFile* closing = list;
      list = nullptr;
      files.close(*closing);
    } catch (const text::RunFailure&) {
      // Left out below; the closing step closes a file still open.
    }
    // Reached both by a thrown failure and by a readRest status other than kNoFailure.
    if (!read) {
      host.writeError("zorvik: " + listName + " cannot be read; left out of the bulletin\n");
      whole = false;
    }
  }
  return whole;
}

}  // namespace zorvik::counting
