// Reading log lines: the run reads every line of the log, most of which are
// not download entries, so this is the cost that grows with the log.
#include <benchmark/benchmark.h>

#include <string>

#include "host/virtual/memory_host.h"
#include "text/fixed_text.h"
#include "text/line_file.h"

namespace zorvik::text {
namespace {

std::string logOfBytes(std::size_t size) {
  const std::string noise = "  22 Dec 21:04:17 OPUS  Caller on line 1 at 2400 baud, 3 minutes\r\n";
  const std::string entry = "+ 22 Dec 21:04:17 OPUS DL   C:\\FILES\\GAMES\\CHESS.ZIP\r\n";
  std::string log;
  while (log.size() < size) log += (log.size() / noise.size()) % 11 == 0 ? entry : noise;
  return log;
}

void BM_ReadLogLines(benchmark::State& state) {
  const std::string log = logOfBytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    host::MemoryHost host;
    host.addFile("C:\\OPUS.LOG", log);
    LineFiles files(host);
    LineFile& file = files.openExisting("C:\\OPUS.LOG");
    FixedText<80> line;
    int lines = 0;
    while (files.readLine(file, line) == 0) ++lines;
    benchmark::DoNotOptimize(lines);
    files.closeAll();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(log.size()));
}
BENCHMARK(BM_ReadLogLines)->Arg(1 << 20)->Arg(16 << 20);

}  // namespace
}  // namespace zorvik::text
