#ifndef ZORVIK_HOST_CRASH_STATES_H
#define ZORVIK_HOST_CRASH_STATES_H

// What a crash (a kill, or the power lost) may leave on disk at any point of
// a run, in the manner of SQLite's crash-test file system: a run is recorded
// on a MemoryHost (setRecorder), and every state that the model below allows
// is built as a host of its own, to run on again.
//
// The model is a file system with an ordered metadata journal and honest
// flushes (ext4 with data=ordered, xfs):
// - the metadata operations (create, rename, unlink, a length set) reach the
//   disk in their order: all of those before the last flush of anything
//   (which commits the journal), and of those after it any first few;
// - data written and then flushed (its file's flush) stays;
// - data written and not flushed is each of: dropped, zero-filled (its
//   length) or kept; a write that the crash cuts in its middle has its first
//   half as its bytes. So a file created and not flushed may be empty.
// A crash after the last operation, everything kept, is the run's end; a
// kill at any moment is a crash with everything kept.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/virtual/memory_host.h"

namespace zorvik::host {

struct CrashImage {
  std::string description;  // where the crash came and what it lost, for messages
  std::size_t done = 0;     // the operations done whole before the crash
  bool torn = false;        // and the next one, a write, cut in its middle
  DiskImage disk;
};

// Every disk a crash may leave, from the files `before` and the operations
// done on them: after each operation (none included) and in the middle of
// each write. Each is a different disk, in the order of the crash points.
// Where there are more than `most`, `most` of them are chosen, spread evenly
// over the crash points and their metadata choices, the lost data chosen by
// `seed` (the same seed, the same disks).
std::vector<CrashImage> crashImages(const DiskImage& before,
                                    std::span<const DiskOperation> operations, std::size_t most,
                                    std::uint64_t seed);

// Every disk a crash at one point may leave, after `done` operations (and in
// the middle of the next, a write, when `torn`), each once. For a few
// operations: nothing bounds their number.
std::vector<DiskImage> crashImagesAt(const DiskImage& before,
                                     std::span<const DiskOperation> operations, std::size_t done,
                                     bool torn);

struct CrashState {
  std::string description;
  std::size_t done = 0;
  bool torn = false;
  MemoryHost host;
};

// The same disks as hosts laid out as `board` (MemoryHost::withDisk), ready to
// run on.
std::vector<CrashState> crashStates(const MemoryHost& board, const DiskImage& before,
                                    std::span<const DiskOperation> operations, std::size_t most,
                                    std::uint64_t seed);

// The operation in words, for messages.
std::string describe(const DiskOperation& operation);

}  // namespace zorvik::host

#endif
