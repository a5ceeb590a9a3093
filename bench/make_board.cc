// Builds a synthetic Opus board for benchmarking:
//   ROOT/FILES/AREAnn/   empty files and a FILES.BBS list
//   ROOT/OPUS.LOG        download entries among other lines (ten times as many
//                        unless OTHER_LINES says how many)
// The log names every file in capitals, as Opus writes them; on disk half the
// files, drawn at random, have their name in capitals and the other half in
// small letters (as boards copied from DOS disks have both), so that half the
// lookups find the exact name and half need the case-folded one.
// Downloads follow a Zipf-like law over all files, so a few are very popular.
// The same arguments always give the same board: every random choice comes
// from one seeded engine, drawn without the library's distributions (whose
// output differs between standard libraries).
//
// usage: make_board ROOT AREAS FILES_PER_AREA ENTRIES [SEED [OTHER_LINES]]

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

struct Rng {
  std::mt19937_64 engine;
  explicit Rng(std::uint64_t seed) : engine(seed) {}
  std::uint64_t below(std::uint64_t n) { return engine() % n; }
  int between(int lo, int hi) { return lo + static_cast<int>(below(static_cast<std::uint64_t>(hi - lo + 1))); }
  double unit() { return static_cast<double>(engine() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return unit() < p; }
  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) { return items[below(N)]; }
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "make_board: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void make_dir(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) die("mkdir " + path);
}

void write_file(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) die("create " + path);
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) die("write " + path);
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0) die("close " + path);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[512];
  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return std::string(buf, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof buf) - 1)));
}

const char* const kWords[] = {
    "game", "utility", "shareware", "version", "update", "fix", "adventure", "graphics",
    "VGA", "EGA", "CGA", "Hercules", "editor", "text", "fast", "small", "disk", "cache",
    "modem", "terminal", "program", "ANSI", "door", "for", "Opus", "BBS", "sysops", "the",
    "best", "new", "old", "with", "source", "in", "Pascal", "C", "assembler", "and", "docs",
    "archive", "compression", "file", "manager", "menu", "shell", "DOS", "3.3", "5.0",
    "requires", "386", "286", "mouse", "sound", "SoundBlaster", "AdLib", "music", "player",
    "viewer", "GIF", "picture", "collection", "of", "tools", "virus", "scanner", "nodelist",
    "FidoNet", "echomail", "tosser", "mailer", "script", "chess", "cards", "solitaire",
    "tetris", "clone", "spreadsheet", "database", "address", "book", "calendar", "printer",
    "driver", "fonts", "LaserJet", "patch", "registered", "demo", "freeware", "public", "domain"};

const char* const kSections[] = {"Games and amusements", "Utilities", "Communications",
                                 "Programming", "Graphics", "Sound and music", "Mail and FidoNet",
                                 "Text files", "Windows", "Archivers", "BBS doors", "Business"};

std::string words(Rng& rng, int lo, int hi) {
  std::string s;
  for (int i = rng.between(lo, hi); i > 0; --i) {
    if (!s.empty()) s += ' ';
    s += rng.pick(kWords);
  }
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// A DOS 8.3 name in capitals: a word-like base, a base with a version number,
// or a jumble; mostly an archive extension, sometimes none.
std::string dos_name(Rng& rng) {
  static const char* const kOnsets[] = {"B", "C", "D", "F", "G", "H", "K", "L", "M", "N", "P",
                                        "R", "S", "T", "V", "W", "Z", "BR", "CH", "DR", "FL",
                                        "GR", "PR", "SH", "ST", "TR", "QU"};
  static const char* const kVowels[] = {"A", "E", "I", "O", "U", "OO", "EA", "AI", "Y"};
  static const char* const kExts[] = {"ZIP", "ZIP", "ZIP", "ZIP", "ZIP", "ZIP", "ARC", "ARC",
                                      "LZH", "LZH", "ARJ", "ARJ", "ZOO", "PAK", "EXE", "COM",
                                      "TXT", "DOC", "GIF", ""};
  static const char kJumble[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-$";
  std::string base;
  int style = rng.between(0, 9);
  if (style < 6) {
    std::size_t want = static_cast<std::size_t>(rng.between(3, 8));
    while (base.size() < want) base += std::string(rng.pick(kOnsets)) + rng.pick(kVowels);
    base.resize(want);
  } else if (style < 9) {
    for (int i = rng.between(2, 5); i > 0; --i) base += static_cast<char>('A' + rng.below(26));
    for (int i = rng.between(1, 3); i > 0; --i) base += static_cast<char>('0' + rng.below(10));
    if (rng.chance(0.3) && base.size() < 8) base += static_cast<char>('A' + rng.below(26));
  } else {
    // Never a leading '-': in a list that would read as a comment line.
    base += kJumble[rng.below(36)];
    for (int i = rng.between(0, 7); i > 0; --i) base += kJumble[rng.below(sizeof kJumble - 1)];
  }
  std::string ext = rng.pick(kExts);
  return ext.empty() ? base : base + "." + ext;
}

// How one area's list is laid out; areas differ, as lists kept by different
// hands over the years do.
struct ListStyle {
  int name_width;        // name padded to this many columns; 0: one blank after it
  bool lower_names;      // the usual case of names in this list
  double counter_share;  // lines that already carry "<n>"
  double continued_share;
  int indent;            // blanks before a continuation line
};

ListStyle pick_style(Rng& rng) {
  static const int kWidths[] = {12, 13, 14, 0};
  static const double kCounterShares[] = {0.0, 0.3, 0.7, 0.95};
  static const double kContinuedShares[] = {0.0, 0.1, 0.3};
  static const int kIndents[] = {31, 31, 13, 2};
  return {rng.pick(kWidths), rng.chance(0.35), rng.pick(kCounterShares),
          rng.pick(kContinuedShares), rng.pick(kIndents)};
}

std::string list_line(Rng& rng, const ListStyle& style, const std::string& name) {
  std::string shown = name;
  bool flip = rng.chance(0.1);
  if (style.lower_names != flip) shown = lower(name);
  else if (rng.chance(0.02)) shown = name.substr(0, 1) + lower(name.substr(1));  // "Game.zip"
  std::string line = shown;
  line.append(style.name_width > static_cast<int>(shown.size())
                  ? static_cast<std::size_t>(style.name_width) - shown.size() + 1 : 1, ' ');
  if (rng.chance(style.counter_share))
    line += format("<%d> ", static_cast<int>(std::exp(rng.unit() * std::log(999.0))) + 1);
  line += words(rng, 2, 9);
  if (rng.chance(0.1)) line += format(" (%d)", rng.between(1985, 1994));
  line += "\r\n";
  if (rng.chance(style.continued_share))
    for (int i = rng.between(1, 3); i > 0; --i)
      line += std::string(static_cast<std::size_t>(style.indent), ' ') + words(rng, 3, 10) + "\r\n";
  return line;
}

// Writes the area's files (empty, each named in capitals or in small letters)
// and its FILES.BBS;
// returns the names in capitals, as the log will give them.
std::vector<std::string> make_area(Rng& rng, const std::string& dir, int number, int files,
                                   std::size_t& list_bytes) {
  make_dir(dir);
  ListStyle style = pick_style(rng);
  std::vector<std::string> names;
  std::unordered_set<std::string> taken{"FILES.BBS"};
  while (static_cast<int>(names.size()) < files) {
    std::string name = dos_name(rng);
    if (taken.insert(name).second) names.push_back(name);
  }
  std::string list = std::string(63, '-') + "\r\n" +
                     format("- File area %d: %s\r\n", number, rng.pick(kSections)) +
                     std::string(63, '-') + "\r\n";
  int until_section = rng.between(30, 150);
  for (const std::string& name : names) {
    write_file(dir + "/" + (rng.chance(0.5) ? name : lower(name)), "");
    if (--until_section == 0) {
      if (rng.chance(0.5)) list += "\r\n";
      list += format("-------- %s --------\r\n", rng.pick(kSections));
      until_section = rng.between(30, 150);
    }
    list += list_line(rng, style, name);
    if (rng.chance(0.01)) {  // an offline file: listed, not on disk, never downloaded
      std::string gone = dos_name(rng);
      if (taken.insert(gone).second) list += list_line(rng, style, gone);
    }
  }
  write_file(dir + "/FILES.BBS", list);
  list_bytes += list.size();
  return names;
}

// The log's other lines, caller by caller: greeting, activity, farewell, and
// some idle lines between calls. Downloads belong among the activity lines.
class Noise {
 public:
  explicit Noise(Rng& rng) : rng_(rng) {}

  bool in_activity() const { return step_ >= 4 && activity_left_ > 0; }

  // The head of a download entry; its transfer figures come next.
  std::string download_stamp() {
    clock_ += rng_.between(0, 90);
    transfer_stats_ = true;
    return stamp('+');
  }

  std::string next(int areas) {
    static const char* const kFirst[] = {"John", "Mary", "Fred", "Ann", "Bob", "Sue", "Wim",
                                         "Joaquim", "Heinz", "Ole", "Dave", "Tom", "Lynn"};
    static const char* const kLast[] = {"Smith", "Jones", "van Dijk", "Meyer", "Larsen",
                                        "Brown", "Garcia", "Kowalski", "Dubois", "Lee"};
    static const int kBauds[] = {300, 1200, 2400, 2400, 9600, 14400, 19200};
    clock_ += rng_.between(0, 90);
    if (transfer_stats_) {
      transfer_stats_ = false;
      return stamp(':') + format("%d cps, %d bytes", rng_.between(100, 1700), rng_.between(2000, 900000));
    }
    switch (step_++) {
      case 0: clock_ += rng_.between(60, 3600); return stamp('+') + "Begin, v1.73a";
      case 1: return stamp(':') + format("Connect %d", rng_.pick(kBauds));
      case 2:
        caller_ = rng_.pick(kFirst);
        return stamp('+') + format("%s %s calling (%d call)", caller_, rng_.pick(kLast), rng_.between(1, 400));
      case 3: activity_left_ = rng_.between(2, 12); return stamp(':') + format("Given %d min.", rng_.between(10, 90));
      default: break;
    }
    if (activity_left_ > 0) {
      --activity_left_;
      --step_;
      return activity(areas);
    }
    if (step_ == 5) return stamp('+') + format("%s off-line. Calls=%d, Len=%d", caller_, rng_.between(1, 9), rng_.between(1, 90));
    if (step_ == 6) return stamp('+') + "End, v1.73a";
    if (rng_.chance(0.5)) step_ = 0;
    return stamp('#') + (rng_.chance(0.5) ? std::string("Waiting for call")
                                          : format("Event %d begins", rng_.between(1, 9)));
  }

 private:
  std::string activity(int areas) {
    int area = rng_.between(1, areas);
    switch (rng_.between(0, 11)) {
      case 0: return stamp(':') + format("Browsing file area %d", area);
      case 1: return stamp(':') + format("Message area %d", rng_.between(1, 40));
      case 2: return stamp(':') + format("Read msg #%d", rng_.between(1, 9999));
      case 3: return stamp('+') + format("Entered msg #%d in area %d", rng_.between(1, 9999), rng_.between(1, 40));
      case 4: return stamp('+') + "UL   C:\\FILES\\UPLOADS\\" + dos_name(rng_);
      case 5: return stamp(':') + format("Viewed C:\\FILES\\AREA%02d\\", area) + dos_name(rng_);
      case 6: return stamp(':') + "Searched files for \"" + words(rng_, 1, 2) + "\"";
      case 7: return stamp('!') + "Paged sysop, no answer";
      case 8: return stamp('#') + "Comment to sysop: " + words(rng_, 10, 20);  // often past column 80
      case 9: return stamp(':') + format("File area %d", area);
      case 10: return stamp('!') + "Carrier lost";
      default: return stamp(':') + format("Time left %d min.", rng_.between(1, 90));
    }
  }

  // "+ 21 Dec 23:10:11 OPUS " for the current clock.
  std::string stamp(char mark) const {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    long day = (clock_ / 86400) % 365;
    int month = 0;
    while (day >= kDays[month]) day -= kDays[month++];
    long secs = clock_ % 86400;
    return format("%c %02ld %s %02ld:%02ld:%02ld OPUS ", mark, day + 1, kMonths[month],
                  secs / 3600, secs / 60 % 60, secs % 60);
  }

  Rng& rng_;
  long clock_ = 0;
  int step_ = 0;
  int activity_left_ = 0;
  bool transfer_stats_ = false;
  const char* caller_ = "";
};

long number(const char* text, const char* what) {
  char* end = nullptr;
  long n = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || n < 0) {
    std::fprintf(stderr, "make_board: bad %s: %s\n", what, text);
    std::exit(2);
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 7) {
    std::fprintf(stderr, "usage: make_board ROOT AREAS FILES_PER_AREA ENTRIES [SEED [OTHER_LINES]]\n");
    return 2;
  }
  const std::string root = argv[1];
  const int areas = static_cast<int>(number(argv[2], "AREAS"));
  const int files = static_cast<int>(number(argv[3], "FILES_PER_AREA"));
  const long entries = number(argv[4], "ENTRIES");
  Rng rng(argc >= 6 ? static_cast<std::uint64_t>(number(argv[5], "SEED")) : 1);
  const long others = argc == 7 ? number(argv[6], "OTHER_LINES") : 10 * entries;
  if (areas < 1 || areas > 999 || files < 1) {
    std::fprintf(stderr, "make_board: need 1..999 areas and at least one file each\n");
    return 2;
  }

  make_dir(root);
  make_dir(root + "/FILES");
  std::vector<std::string> paths;  // "C:\FILES\AREAnn\NAME.EXT" of every file
  std::size_t list_bytes = 0;
  for (int a = 1; a <= areas; ++a) {
    std::string area = format("AREA%02d", a);
    for (const std::string& name : make_area(rng, root + "/FILES/" + area, a, files, list_bytes))
      paths.push_back("C:\\FILES\\" + area + "\\" + name);
  }

  // Zipf-like popularity (weight 1/rank) over the files in a shuffled order.
  for (std::size_t i = paths.size() - 1; i > 0; --i) std::swap(paths[i], paths[rng.below(i + 1)]);
  std::vector<double> cumulative(paths.size());
  double total = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) cumulative[i] = total += 1.0 / static_cast<double>(i + 1);

  static const char* const kGaps[] = {"   ", "   ", "   ", "-Z ", "-X ", "-Y ", "-K "};
  Noise noise(rng);
  std::string log;
  long downloads_left = entries, others_left = others, lines = 0;
  while (downloads_left + others_left > 0) {
    // About half the other lines are activity lines, so aim at twice the share.
    bool download = downloads_left > 0 &&
                    (others_left == 0 ||
                     (noise.in_activity() &&
                      rng.chance(static_cast<double>(downloads_left) /
                                 (static_cast<double>(downloads_left) + 0.5 * static_cast<double>(others_left)))));
    if (download) {
      std::size_t pick = static_cast<std::size_t>(
          std::upper_bound(cumulative.begin(), cumulative.end(), rng.unit() * total) - cumulative.begin());
      log += noise.download_stamp() + "DL" + rng.pick(kGaps) + paths[std::min(pick, paths.size() - 1)] + "\r\n";
      --downloads_left;
    } else {
      log += noise.next(areas) + "\r\n";
      --others_left;
    }
    ++lines;
  }
  write_file(root + "/OPUS.LOG", log);
  std::printf("board %s: %d areas x %d files, lists %.1f MB; log %ld lines (%ld downloads), %.1f MB\n",
              root.c_str(), areas, files, static_cast<double>(list_bytes) / 1e6, lines, entries,
              static_cast<double>(log.size()) / 1e6);
  return 0;
}
