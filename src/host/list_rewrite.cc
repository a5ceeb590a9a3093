#include "host/list_rewrite.h"

#include <algorithm>
#include <optional>
#include <string>

#include "host/change_check.h"
#include "host/failure_reason.h"
#include "host/in_place_replacement.h"
#include "host/leftovers.h"
#include "host/temporary_file_replacement.h"

namespace zorvik::host {

ListPlatform::LockTry awaitLocks(ListPlatform& platform, NativeFile file,
                                 std::chrono::steady_clock::time_point deadline,
                                 std::chrono::microseconds& pause) {
  for (;;) {
    const ListPlatform::LockTry again = platform.tryLock(file);
    if (again != ListPlatform::LockTry::kBusy) return again;
    if (platform.now() >= deadline) return again;
    platform.pause(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(1));
  }
}

ListPlatform::LockTry lockWithin(ListPlatform& platform, NativeFile file,
                                 std::chrono::milliseconds wait) {
  auto pause = std::chrono::microseconds(500);
  return awaitLocks(platform, file, platform.now() + wait, pause);
}

ListRewrite::Opened ListRewrite::openList(std::string_view name, Access access,
                                          std::chrono::milliseconds lockWait) {
  const auto deadline = platform_.now() + lockWait;
  std::optional<std::chrono::steady_clock::time_point> missingUntil;
  auto pause = std::chrono::microseconds(500);
  int changed = 0;  // times the name changed under the walk
  for (;;) {
    ListPlatform::OpenedList opened = platform_.openList(name, access);
    if (opened.failure != kNoFailure) {
      if (opened.changed && ++changed < kWalkAttempts) {
        platform_.forgetLookups();
        continue;
      }
      if (opened.missing) {
        // Gone for a moment, maybe: looked for again, for a little while.
        const auto now = platform_.now();
        if (!missingUntil) missingUntil = now + kMissingWait;
        if (now < *missingUntil) {
          platform_.pause(std::chrono::milliseconds(1));
          platform_.forgetLookups();
          continue;
        }
        return {kListMissing, {}};
      }
      return {opened.failure, {}};
    }
    ListFile& list = opened.list;
    // The locks are tried at once, and in the common case are had: the file
    // is then looked at once, as it is read from now on.
    const ListPlatform::LockTry first = platform_.tryLock(list.file);
    bool locked = first == ListPlatform::LockTry::kTaken;
    std::optional<FileStatus> status = platform_.statusOf(list.file);
    if (!status || !status->regular) {
      platform_.close(list.file);
      if (status) noteFailureReason(kOpenRefused, "it is not a regular file");
      return {kOpenRefused, {}};
    }
    if (!status->sameFile(opened.status)) {
      platform_.close(list.file);
      platform_.forgetLookups();
      if (++changed < kWalkAttempts) continue;
      return {kNotFound, {}};
    }
    // Otherwise they are waited for in short steps, up to the longest wait
    // (none taken where the platform has none after all).
    const bool waits = first == ListPlatform::LockTry::kBusy;
    if (waits) {
      const ListPlatform::LockTry again = awaitLocks(platform_, list.file, deadline, pause);
      if (again == ListPlatform::LockTry::kBusy) {
        platform_.close(list.file);
        noteFailureReason(kListBusy,
                          "is locked by another run; gave up after " + waitText(lockWait));
        return {kListBusy, {}};
      }
      locked = again == ListPlatform::LockTry::kTaken;
    }
    // Another run may have put a new list in place while this one waited
    // (or between the open and a lock had at once): the lock counts only
    // while the name still designates the locked file. A file locked at once
    // that still has a name is taken as it is, where the platform tells; should
    // another program have put a new file under its name, the check before
    // the rename sees it.
    const bool lookAgain = waits || status->links == 0 || platform_.nameCheckedAfterEveryLock();
    if (locked && lookAgain) {
      auto named = platform_.statusByName(list);
      if (!named || !named->sameFile(*status)) {
        platform_.close(list.file);
        platform_.forgetLookups();
        continue;
      }
    }
    if (waits) status = platform_.statusOf(list.file);  // as it is read from now on
    if (!status) {
      platform_.close(list.file);
      return {kOpenRefused, {}};
    }
    list.locked = locked;
    list.asRead = *status;
    list.read = std::make_shared<ReadHash>();
    return {kNoFailure, std::move(list)};
  }
}

void ListRewrite::awaitWholeLines(ListFile& list) {
  if (!list.locked || list.file == kNoFile) return;
  // The lease is let go at once, not held while the rest is read: a run
  // stopped while holding it would keep every other program, the board's
  // too, from opening the list until the kernel breaks the lease (45 s).
  // Once nobody else had it open, the line being added is whole, and the
  // list stands as it is read from now on.
  if (!platform_.awaitAlone(list.file, watches_[list.path].heldOpen, [] { return false; })) return;
  platform_.letGo(list.file);
  if (auto now = platform_.statusOf(list.file)) list.asRead = *now;
}

bool ListRewrite::othersLikely(const ListFile& list) const {
  auto own = ownRewrites_.find(list.path);
  if (own == ownRewrites_.end()) {
    return platform_.wallSeconds() <= list.asRead->modifiedSeconds + 2;
  }
  const FileStatus& left = own->second;
  return !left.sameFile(*list.asRead) || left.size != list.asRead->size ||
         !left.sameTime(*list.asRead);
}

std::unique_ptr<Replacement> ListRewrite::replace(const ListFile& file, int& failure) {
  failure = kNoFailure;
  // A locked list was looked at when its lock was taken, and has been only
  // read since.
  std::optional<FileStatus> original = file.asRead;
  if (!original) original = platform_.statusOf(file.file);
  if (!original) {
    failure = kWriteRefused;
    return nullptr;
  }
  if (!file.directory || !original->regular) {
    return std::make_unique<InPlaceReplacement>(platform_, file.file, original->regular);
  }
  std::optional<ChangeCheck> check;
  if (file.asRead) {
    platform_.step(RewriteStep::kTemporary);
    ListWatch& watch = watches_[file.path];
    watch.othersWrite = watch.othersWrite || othersLikely(file);
    check.emplace(platform_, file, watch);
  }
  // Leftovers of killed runs go once a run, at the first rewrite of the
  // list, and only while its lock is held.
  if (file.locked && cleanedTargets_.insert(file.path).second) removeLeftovers(file);
  bool drawAnew = false;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string temporary = temporaryName(file.name, platform_.temporaryPart(drawAnew));
    drawAnew = false;
    ListPlatform::Created created = platform_.createTemporary(file, temporary, *original);
    switch (created.outcome) {
      case ListPlatform::Created::kMade: {
        auto finished = [this, path = file.path](const FileStatus& placed) {
          ownRewrites_[path] = placed;
        };
        return std::make_unique<TemporaryFileReplacement>(platform_, file, created.file, temporary,
                                                          *original, std::move(check),
                                                          std::move(finished));
      }
      case ListPlatform::Created::kTaken:
        // Another part is drawn, for the rest of the run too, unless the
        // name was a dead run's of this process's own number.
        drawAnew = !platform_.takenNameRemoved(file, temporary);
        continue;
      case ListPlatform::Created::kNoNewFiles:
        // Only a directory that refuses new files gets the list rewritten in
        // place; any other failure leaves the list as it is.
        return std::make_unique<InPlaceReplacement>(platform_, file.file, true, std::move(check));
      case ListPlatform::Created::kFailed:
        failure = created.failure;
        return nullptr;
    }
  }
  failure = kWriteRefused;
  return nullptr;
}

void ListRewrite::removeLeftovers(const ListFile& list) {
  const std::vector<std::string> names = platform_.namesHolding(list, kTemporaryMarker);
  bool removed = false;
  for (const std::string& name :
       leftoversOf(names, list.name, platform_.ownProcess(),
                   [this](long pid) { return platform_.processRuns(pid); })) {
    removed = platform_.removeName(list, name) || removed;
  }
  if (removed) platform_.noteOwnChange(list);
}

}  // namespace zorvik::host
