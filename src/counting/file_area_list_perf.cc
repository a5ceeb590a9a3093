// One list update: load, match every line, raise one counter, write back.
// The cost must grow with the list's length, linearly.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "counting/file_area_list.h"
#include "counting/one_entry.h"
#include "counting/run_context.h"
#include "host/virtual/memory_host.h"

namespace zorvik::counting {
namespace {

// The heading is the first of the `count` lines, so entries are numbered from 1: a count of 400
// gives game0001 to game0399.
std::string listOfLines(int count) {
  std::string list = "-------- Games ------------------------------------------\r\n";
  char line[96];
  for (int i = 1; i < count; ++i) {
    std::snprintf(line, sizeof line, "game%04d.zip  <%d> A game of skill, number %d\r\n", i,
                  i % 200, i);
    list += line;
  }
  return list;
}

void BM_UpdateOneList(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const std::string list = listOfLines(lines);
  char name[32];
  // The wanted entry sits in the middle of the list, where its name is in small letters, so the
  // match has to ignore case.
  std::snprintf(name, sizeof name, "GAME%04d.ZIP", lines / 2);
  host::MemoryHost host;
  host.addFile("C:\\GAMES\\FILES.BBS", list);
  RunContext run(host, Settings{"notice", "sysop"});
  const PathText listPath("C:\\GAMES\\FILES.BBS");
  // Host and run are made once, so each pass reads the list that the pass before wrote back.
  for (auto _ : state) {
    benchmark::DoNotOptimize(countOneEntry(run, listPath, BareName(name)));
  }
  // Counts lines, not updates: lines per second stay level while the cost is linear.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * lines);
}
BENCHMARK(BM_UpdateOneList)->Arg(400)->Arg(2000)->Arg(10000)->Arg(100000);


}  // namespace
}  // namespace zorvik::counting
