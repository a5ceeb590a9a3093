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

// Names of files that are missing, in a directory of 20,000 files; with the
// second argument 1 the directory's stamp lies a day in the future (a skewed
// clock, a FAT or SMB mount), which must not make every miss read it again.
void BM_MissInALargeDirectory(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  Area area(files);
  const std::string directory = area.root() + "/files/games";
  if (state.range(1) != 0) {
    const std::time_t ahead = std::time(nullptr) + 86400;
    const timespec stamps[2] = {{ahead, 0}, {ahead, 0}};
    ::utimensat(AT_FDCWD, directory.c_str(), stamps, 0);
  } else {
    // Old enough that the listing is not doubtful.
    const std::time_t past = std::time(nullptr) - 86400;
    const timespec stamps[2] = {{past, 0}, {past, 0}};
    ::utimensat(AT_FDCWD, directory.c_str(), stamps, 0);
  }
  DriveMap drives;
  drives.set('C', area.root());
  PosixHost host(std::move(drives));
  char name[48];
  int next = 0;
  for (auto _ : state) {
    std::snprintf(name, sizeof name, "C:\\FILES\\GAMES\\GONE%05d.ZIP", next);
    next = (next + 7919) % files;
    benchmark::DoNotOptimize(host.exists(name));
  }
}
BENCHMARK(BM_MissInALargeDirectory)->Args({20000, 0})->Args({20000, 1});

}  // namespace
}  // namespace zorvik::host
