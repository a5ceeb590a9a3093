#ifndef ZORVIK_COUNTING_ONE_ENTRY_H
#define ZORVIK_COUNTING_ONE_ENTRY_H

#include <string>

#include "counting/file_area_list.h"
#include "counting/list_batch.h"
#include "counting/run_context.h"

namespace zorvik::counting {

// One download entry handled and committed on its own, as a run does with
// an entry that is the last of its commit; for tests and measurements of
// the list update. A failure still commits nothing of the entry and shows
// what it showed, as the run's end does.
inline bool countOneEntry(RunContext& run, const PathText& listPath, BareName bareName) {
  run.batch.startLine();
  run.console.keepIn(&run.batch.currentMessages());
  bool goesOn = false;
  try {
    goesOn = updateFileAreaList(run, listPath, bareName);
  } catch (...) {
    // A failure of the commit or the console after it stands for the first.
    const std::vector<text::RunFailure> later = settleBatch(run);
    if (!later.empty()) throw later.front();
    throw;
  }
  run.batch.endLine(run.lineEnd);
  commitBatch(run);
  run.console.keepIn(nullptr);
  return goesOn;
}

}  // namespace zorvik::counting

#endif
