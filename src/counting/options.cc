#include "counting/options.h"

#include <getopt.h>

#include <algorithm>
#include <cstring>

namespace zorvik::counting {
namespace {

enum LongOnly : int { kDiff = 256, kState, kSummary, kBulletin, kTop, kTopPerArea, kAnsi, kCheck };

constexpr int kMostListed = 9999;

// "-": words that are no options come back in order as option 1, so that
// options after the log's name are taken even with POSIXLY_CORRECT set;
// ":": a missing argument is told apart from an unknown option.
constexpr char kShortOptions[] = "-:hVnq";
const struct option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"dry-run", no_argument, nullptr, 'n'},
    {"quiet", no_argument, nullptr, 'q'},
    {"diff", no_argument, nullptr, kDiff},
    {"state", required_argument, nullptr, kState},
    {"summary", no_argument, nullptr, kSummary},
    {"bulletin", required_argument, nullptr, kBulletin},
    {"top", required_argument, nullptr, kTop},
    {"top-per-area", required_argument, nullptr, kTopPerArea},
    {"ansi", no_argument, nullptr, kAnsi},
    {"check", no_argument, nullptr, kCheck},
    {nullptr, 0, nullptr, 0},
};

std::string pointToHelp(const std::string& what) {
  return "zorvik: " + what + "; try 'zorvik --help'";
}

// The option as typed. getopt_long has just met it: a long option is the
// argument before `optind` (without "=value"), which it stepped past; a short
// one is the letter `optopt`, possibly inside a group such as -nx.
std::string typedOption(char* const* argv, int optindBefore) {
  const bool shortLetter = optopt > 0 && optopt < 256;
  const bool stepped = optind > optindBefore && optind >= 1;
  if (!shortLetter || (stepped && std::strncmp(argv[optind - 1], "--", 2) == 0)) {
    std::string word = argv[optind - 1];
    if (std::size_t equals = word.find('='); equals != std::string::npos) word.resize(equals);
    return word;
  }
  return std::string("-") + static_cast<char>(optopt);
}

// The long options that a typed "--word" (or "--word=value") abbreviates
// when it names none exactly, by name; more than one makes it ambiguous.
std::vector<std::string> abbreviated(const std::string& typed) {
  std::vector<std::string> names;
  if (!typed.starts_with("--") || typed.size() == 2) return names;
  const std::string_view word = std::string_view(typed).substr(2);
  for (const struct option* option = kLongOptions; option->name != nullptr; ++option) {
    if (word == option->name) return {};
    if (std::string_view(option->name).starts_with(word)) names.push_back(option->name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A count of files to list: 1 to kMostListed, in decimal digits.
bool readCount(const char* text, int& count) {
  const std::size_t length = std::strlen(text);
  if (length == 0 || length > 4) return false;
  int value = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  if (value < 1 || value > kMostListed) return false;
  count = value;
  return true;
}

}  // namespace

ParsedCommandLine parseCommandLine(std::span<const std::string> arguments) {
  ParsedCommandLine parsed;
  if (arguments.empty()) return parsed;
  // getopt_long reorders the array it is given; it works on copies.
  std::vector<std::string> copies(arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : copies) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(copies.size());

  std::vector<std::string> words;
  std::string bulletinOnly;  // an option that means something only with --bulletin
  opterr = 0;
  optind = 0;  // starts the scan afresh (glibc and mingw-w64 alike)
  for (;;) {
    const int optindBefore = optind;
    const int option = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr);
    if (option == -1) break;
    switch (option) {
      case 1:
        words.emplace_back(optarg);
        break;
      case 'h':
        parsed.options.help = true;
        break;
      case 'V':
        parsed.options.version = true;
        break;
      case 'n':
        parsed.options.dryRun = true;
        break;
      case 'q':
        parsed.options.quiet = true;
        break;
      case kDiff:
        parsed.options.diff = true;
        break;
      case kSummary:
        parsed.options.summary = true;
        break;
      case kCheck:
        parsed.options.check = true;
        break;
      case kState:
        parsed.options.stateFile = optarg;
        break;
      case kBulletin:
        parsed.options.bulletinFile = optarg;
        break;
      case kAnsi:
        parsed.options.ansi = true;
        bulletinOnly = "--ansi";
        break;
      case kTop:
      case kTopPerArea: {
        const std::string name = option == kTop ? "--top" : "--top-per-area";
        if (!readCount(optarg, option == kTop ? parsed.options.top : parsed.options.topPerArea)) {
          parsed.error = pointToHelp("option '" + name + "' needs a number from 1 to " +
                                     std::to_string(kMostListed) + ", not '" + optarg + "'");
          return parsed;
        }
        bulletinOnly = name;
        break;
      }
      case ':':
        // Some getopt_long implementations (mingw-w64's) come here too for
        // an argument given to an option that takes none ("--help=x"):
        // that is an unknown option, as glibc's has it.
        if (optind >= 1 && std::strncmp(argv[static_cast<std::size_t>(optind - 1)], "--", 2) == 0 &&
            std::strchr(argv[static_cast<std::size_t>(optind - 1)], '=') != nullptr) {
          parsed.error =
              pointToHelp("unknown option '" + typedOption(argv.data(), optindBefore) + "'");
          return parsed;
        }
        parsed.error = pointToHelp("option '" + typedOption(argv.data(), optindBefore) +
                                   "' needs an argument");
        return parsed;
      default: {
        // getopt_long, told to keep quiet, gives an abbreviation of several
        // options as an unknown one; it is said as getopt_long says it.
        const std::string typed = typedOption(argv.data(), optindBefore);
        if (const std::vector<std::string> names = abbreviated(typed); names.size() > 1) {
          parsed.error = "zorvik: option '" + typed + "' is ambiguous; possibilities:";
          for (const std::string& name : names) parsed.error += " '--" + name + "'";
          return parsed;
        }
        parsed.error = pointToHelp("unknown option '" + typed + "'");
        return parsed;
      }
    }
  }
  // --check reads and changes nothing: an option that counts, writes or
  // tells what counting did has no place beside it.
  if (parsed.options.check) {
    const Options& given = parsed.options;
    const char* other = given.stateFile      ? "--state"
                        : given.bulletinFile ? "--bulletin"
                        : given.dryRun       ? "--dry-run"
                        : given.diff         ? "--diff"
                        : given.summary      ? "--summary"
                                             : nullptr;
    if (other != nullptr) {
      parsed.error = pointToHelp("option '--check' cannot go with '" + std::string(other) + "'");
      return parsed;
    }
  }
  if (!bulletinOnly.empty() && !parsed.options.bulletinFile) {
    parsed.error = pointToHelp("option '" + bulletinOnly + "' needs --bulletin");
    return parsed;
  }
  // After "--", the rest are words whatever they look like.
  for (int i = optind; i < argc; ++i) words.emplace_back(argv[static_cast<std::size_t>(i)]);
  parsed.words.push_back(copies.front());
  parsed.words.insert(parsed.words.end(), words.begin(), words.end());
  return parsed;
}

std::string helpText(const std::string& supportAddress) {
  return "Usage: zorvik [OPTION]... LOG...\n"
         "  or:  zorvik --bulletin FILE [OPTION]... [LOG]\n"
         "  or:  zorvik --check [LOG]...\n"
         "Raise the download counters in the FILES.BBS lists for every download\n"
         "entry (OPUS DL) in the Opus log LOG (a host path, a DOS name, or CON\n"
         "for standard input); several logs one after the other.\n"
         "\n"
         "  -n, --dry-run     do everything but change nothing on disk\n"
         "      --diff        after the run, a unified diff of every changed list\n"
         "      --state FILE  count a growing log across runs, each entry once;\n"
         "                    FILE records how far counting got\n"
         "      --state DIR/  the same, one state file for each log in DIR\n"
         "      --summary     a line for each log on standard error: date, counts\n"
         "  -q, --quiet       nothing on standard output but the diff\n"
         "      --bulletin FILE  after counting (or alone, without LOG), write FILE:\n"
         "                    the most downloaded files of all lists, DOS text\n"
         "      --top N       the bulletin lists N files (default 10)\n"
         "      --top-per-area N  and the top N of each area\n"
         "      --ansi        the bulletin with ANSI colours\n"
         "      --check       name every list line whose counter would stop a run\n"
         "                    (after a failure report), changing nothing; with no\n"
         "                    LOG, every list of the board; status 1 when any\n"
         "  -h, --help        this text\n"
         "  -V, --version     the version and build\n"
         "\n"
         "Drives: ZORVIK_DRIVE_X is the directory that stands for drive X:, e.g.\n"
         "  ZORVIK_DRIVE_C=/srv/opus zorvik --state opus.state 'C:\\OPUS\\OPUS.LOG'\n"
#ifdef _WIN32
         "On Windows, /? as the first argument shows this text too.\n"
#endif
         "\n"
         "Exit status:\n"
         "  0  the end of the log was reached\n"
         "  1  stopped: the log is missing, a line of a list cannot be read, a\n"
         "     failure report on standard error, or the log was cut short\n"
         "  2  no log given, a wrong option, or a --state that cannot be used\n"
         "  3  a drive is not mapped, or the --state file is not zorvik's or is\n"
         "     another log's\n"
         "  128+N  ended by signal N\n"
         "\n"
         "Report bugs to: " +
         supportAddress +
         "\n"
         "Full documentation: man zorvik\n";
}

// The copyright line is LICENSE's.
std::string versionText() {
  std::string text = "zorvik 0.92\n";
#if defined(__clang__)
  text += "built with clang " __clang_version__;
#elif defined(__GNUC__)
  text += "built with GCC " __VERSION__;
#else
  text += "built with an unknown compiler";
#endif
  text += ", C++" + std::to_string(__cplusplus / 100 % 100) + "\n";
  text +=
      "Copyright (c) 2026 the zorvik authors\n"
      "License MIT: <https://opensource.org/license/mit>\n"
      "This is free software: you are free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n";
  return text;
}

}  // namespace zorvik::counting
