#ifndef ZORVIK_HOST_BOARD_AREAS_H
#define ZORVIK_HOST_BOARD_AREAS_H

#include <string>
#include <vector>

namespace zorvik::host {

// The DOS paths ("C:\FILES\GAMES") of the directories beneath `root`, the
// host directory of drive `letter`, that hold a FILES.BBS (in any case):
// its own and its subdirectories', links to directories not followed, in
// sorted order. Directories that cannot be read are passed over.
std::vector<std::string> areasBeneath(char letter, const std::string& root);

}  // namespace zorvik::host

#endif
