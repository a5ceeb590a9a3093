/*
 * Answers host calls from a scripted platform, with lists going through the rewrite protocol and
 * other files opened plainly. An open cuts the DOS name to its last part and stores the ListFile
 * under a new handle; later calls look it up and hand it to the platform or to the rewrite.
 * Replacements are wrapped so that their commits' answers collect in the host.
 */
#include "host/virtual/scripted_host.h"

namespace zorvik::host {
namespace {

class NoLock : public Lock {};

}  // namespace

// C:\A\FILES.BBS gives FILES.BBS and C:LOG gives LOG; a name with neither backslash nor colon
// stays whole. Files of the same name in two directories are therefore one file here.
std::string ScriptedHost::nameOf(std::string_view name) {
  const std::size_t last = name.find_last_of("\\:");
  return std::string(last == std::string_view::npos ? name : name.substr(last + 1));
}

ListFile* ScriptedHost::find(Handle handle) {
  auto file = files_.find(handle);
  return file == files_.end() ? nullptr : &file->second;
}

// Handles count up and are not given twice, so a closed one finds nothing instead of another file.
Handle ScriptedHost::store(ListFile file) {
  files_[next_] = std::move(file);
  return next_++;
}

bool ScriptedHost::exists(std::string_view name) {
  return platform_.contents(nameOf(name)).has_value();
}

Opened ScriptedHost::open(std::string_view name, Access) {
  std::optional<ListFile> file = platform_.openPlain(nameOf(name));
  if (!file) return {kNotFound};
  return {kNoFailure, store(std::move(*file))};
}

Opened ScriptedHost::openList(std::string_view name, Access access) {
  ListRewrite::Opened opened = rewrite_.openList(nameOf(name), access);
  if (opened.failure != kNoFailure) return {opened.failure};
  return {kNoFailure, store(std::move(opened.list))};
}

Opened ScriptedHost::openListAtOnce(std::string_view name, Access access) {
  ListRewrite::Opened opened =
      rewrite_.openList(nameOf(name), access, std::chrono::milliseconds(0));
  if (opened.failure != kNoFailure) return {opened.failure};
  return {kNoFailure, store(std::move(opened.list))};
}

ReadResult ScriptedHost::read(Handle handle, std::span<char> into) {
  ListFile* file = find(handle);
  if (file == nullptr) return {kReadFailed};
  // The rewrite gets its turn before the bytes are fetched. Of the buffer, just the part that was
  // read then goes into the file's record.
  rewrite_.beforeRead(*file);
  std::optional<std::size_t> count = platform_.read(file->file, into);
  if (!count) return {kReadFailed};
  if (file->read) file->read->add(std::string_view(into.data(), *count));
  return {kNoFailure, *count};
}

void ScriptedHost::awaitWholeLines(Handle handle) {
  if (ListFile* file = find(handle)) rewrite_.awaitWholeLines(*file);
}

void ScriptedHost::holdReadBytes(Handle handle, std::function<std::string_view()> heldBytes) {
  if (ListFile* file = find(handle)) file->heldBytes = std::move(heldBytes);
}

std::unique_ptr<Replacement> ScriptedHost::replace(Handle handle, int& failure) {
  ListFile* file = find(handle);
  if (file == nullptr) {
    failure = kWriteRefused;
    return nullptr;
  }
  std::unique_ptr<Replacement> replacement = rewrite_.replace(*file, failure);
  if (!replacement) return nullptr;
  // The wrapper writes into answers_, so the host must outlive it.
  return std::make_unique<RecordedReplacement>(std::move(replacement), answers_);
}

int ScriptedHost::close(Handle handle) {
  ListFile* file = find(handle);
  if (file == nullptr) return kNoFailure;
  platform_.close(file->file);
  files_.erase(handle);
  return kNoFailure;
}

int ScriptedHost::seek(Handle handle, std::uint64_t offset) {
  ListFile* file = find(handle);
  if (file == nullptr) return kReadFailed;
  platform_.seek(file->file, offset);
  // The record starts over at the new offset, or it would join bytes that do not follow each other
  // in the file.
  if (file->read) file->read->restart(offset);
  return kNoFailure;
}

std::optional<FileIdentity> ScriptedHost::identify(std::string_view name) {
  std::optional<ListFile> file = platform_.openPlain(nameOf(name));
  if (!file) return std::nullopt;
  std::optional<FileStatus> status = platform_.statusOf(file->file);
  // Closed before the status is looked at, so neither way out leaves the file open.
  platform_.close(file->file);
  if (!status) return std::nullopt;
  return status->identity();
}

std::optional<FileIdentity> ScriptedHost::identify(Handle handle) {
  ListFile* file = find(handle);
  if (file == nullptr) return std::nullopt;
  std::optional<FileStatus> status = platform_.statusOf(file->file);
  if (!status) return std::nullopt;
  return status->identity();
}

std::unique_ptr<Lock> ScriptedHost::lock(std::string_view, int& failure) {
  failure = kNoFailure;
  return std::make_unique<NoLock>();
}

int ScriptedHost::readWhole(std::string_view, std::string& bytes, bool& missing) {
  bytes.clear();
  // A missing file is told apart from a failure, so the call itself succeeds.
  missing = true;
  return kNoFailure;
}

}  // namespace zorvik::host
