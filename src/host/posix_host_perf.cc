// Name resolution on the real file system: a DOS name in capitals for a file
// stored in small letters, in a directory of many files. Each download entry
// resolves such names several times, so the cost must not grow with the
// number of files in the directory.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/posix_host.h"

namespace zorvik::host {
namespace {

class Area {
 public:
  explicit Area(int files) {
    char pattern[] = "/tmp/zorvik-perf-XXXXXX";
    root_ = ::mkdtemp(pattern);
    std::filesystem::create_directories(root_ + "/files/games");
    char name[32];
    for (int i = 0; i < files; ++i) {
      std::snprintf(name, sizeof name, "/files/games/game%05d.zip", i);
      std::ofstream(root_ + name);
    }
  }
  ~Area() { std::filesystem::remove_all(root_); }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

void BM_ResolveFoldedName(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  Area area(files);
  DriveMap drives;
  drives.set('C', area.root());
  PosixHost host(std::move(drives));
  char name[48];
  int next = 0;
  for (auto _ : state) {
    std::snprintf(name, sizeof name, "C:\\FILES\\GAMES\\GAME%05d.ZIP", next);
    next = (next + 7919) % files;
    benchmark::DoNotOptimize(host.exists(name));
  }
}
BENCHMARK(BM_ResolveFoldedName)->Arg(100)->Arg(10000);

}  // namespace
}  // namespace zorvik::host
