// Name resolution on the real file system: a DOS name in capitals for a file
// stored in small letters, in a directory of many files. Each download entry
// resolves such names several times, so the cost must not grow with the
// number of files in the directory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/posix/posix_host.h"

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

// Asks the host for `files` names made from `pattern` (one %05d), in an
// order that jumps about the directory.
void existsLoop(benchmark::State& state, PosixHost& host, const char* pattern, int files) {
  char name[48];
  int next = 0;
  for (auto _ : state) {
    std::snprintf(name, sizeof name, pattern, next);
    next = (next + 7919) % files;
    benchmark::DoNotOptimize(host.exists(name));
  }
}

PosixHost hostOver(const Area& area) {
  DriveMap drives;
  drives.set('C', area.root());
  return PosixHost(std::move(drives));
}

void BM_ResolveFoldedName(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  Area area(files);
  PosixHost host = hostOver(area);
  existsLoop(state, host, "C:\\FILES\\GAMES\\GAME%05d.ZIP", files);
}
BENCHMARK(BM_ResolveFoldedName)->Arg(100)->Arg(10000);

// Names of files that are missing, in a directory of 20,000 files; with the
// second argument 1 the directory's stamp lies a day in the future (a skewed
// clock, a FAT or SMB mount), which must not make every miss read it again;
// with 0 a day in the past, old enough that the listing is not doubtful.
void BM_MissInALargeDirectory(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  Area area(files);
  const std::string directory = area.root() + "/files/games";
  const std::time_t stamp = std::time(nullptr) + (state.range(1) != 0 ? 86400 : -86400);
  const timespec stamps[2] = {{stamp, 0}, {stamp, 0}};
  ::utimensat(AT_FDCWD, directory.c_str(), stamps, 0);
  PosixHost host = hostOver(area);
  existsLoop(state, host, "C:\\FILES\\GAMES\\GONE%05d.ZIP", files);
}
BENCHMARK(BM_MissInALargeDirectory)->Args({20000, 0})->Args({20000, 1});

}  // namespace
}  // namespace zorvik::host
