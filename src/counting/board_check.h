#ifndef ZORVIK_COUNTING_BOARD_CHECK_H
#define ZORVIK_COUNTING_BOARD_CHECK_H

#include <optional>
#include <string>

#include "host/host.h"

namespace zorvik::counting {

// --check: reads the lists that the log's download entries name (each
// once; with no log, every list of the board, as the bulletin finds them)
// and names on standard output, one line each, every line whose counter
// would stop a run as a download reads it: where it stands and the rule it
// breaks. Nothing is written to the board. A list that cannot be read is
// named on standard error. Gives 0 when every list was read and none holds
// such a line, 1 otherwise; 3 (nothing checked after it) for a download
// entry whose drive is not mapped, as a run stops there.
int checkBoard(host::Host& host, const std::optional<std::string>& logName);

}  // namespace zorvik::counting

#endif
