#ifndef ZORVIK_COUNTING_BULLETIN_H
#define ZORVIK_COUNTING_BULLETIN_H

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "text/line_file.h"

namespace zorvik::counting {

// A file of a list with its count, as the bulletin shows it.
struct ListedFile {
  int count = 0;
  std::string name;  // as it starts its line, a to z in capitals
  std::string area;  // the DOS path of the list's directory
  std::string description;
};

// The counted files of one list, best first (see ranksBefore): every entry
// line whose counter (read as a download raises it, at most 999) is above 0,
// with its description and the continuation lines after it joined by one
// blank. Continuation lines start with a blank, a control character or a
// character that cannot start a DOS name; lines starting with '-' are
// comments.
std::vector<ListedFile> countedFilesOf(std::string_view listBytes, std::string_view area);

// Whether `a` stands before `b` in a bulletin: more downloads first, then by
// name, then by area.
bool ranksBefore(const ListedFile& a, const ListedFile& b);

struct BulletinLayout {
  int top = 10;
  int topPerArea = 0;  // 0: no section per area
  bool ansi = false;
  std::string date;
};

// The most downloaded files of the lists added, kept as the lists come.
class BulletinTally {
 public:
  explicit BulletinTally(const BulletinLayout& layout) : layout_(layout) {}
  void addList(std::string_view listBytes, std::string_view area);
  // The bulletin: lines of at most 79 columns (colour escapes aside) ended
  // by CR LF, then Ctrl-Z.
  std::string render() const;

 private:
  BulletinLayout layout_;
  std::vector<ListedFile> best_;                  // the board's best, more than enough
  std::vector<std::vector<ListedFile>> perArea_;  // each area's best, in the order added
};

// The date in the bulletin's heading: ZORVIK_BULLETIN_DATE as it stands when
// set (for tests and for boards that want their own form), else today's
// local date as "22 Dec 1991".
std::string bulletinDate();

// Adds every FILES.BBS of the board to the tally: those beneath the mapped
// drives' directories, or with no drive mapped the current directory's. A
// list that cannot be read is named on standard error and left out; gives
// false then.
bool tallyBoard(host::Host& host, text::LineFiles& files, BulletinTally& tally);

// The board's lists, by the DOS path of their area, in sorted order: every
// FILES.BBS beneath the mapped drives' directories, or with no drive mapped
// the current directory's (area ".").
std::map<std::string, std::string> boardLists(host::Host& host);

}  // namespace zorvik::counting

#endif
