#ifndef ZORVIK_HOST_IN_PLACE_REPLACEMENT_H
#define ZORVIK_HOST_IN_PLACE_REPLACEMENT_H

#include <optional>
#include <string>

#include "host/change_check.h"
#include "host/host.h"
#include "host/list_platform.h"

namespace zorvik::host {

// For a directory that takes no new file: the contents are gathered and
// written over the old ones in one go, after the space has been reserved
// (or, where it cannot be, after the part beyond the old end has been
// written), so that a full disk is found before anything is overwritten. A
// device (NUL) has no length to reserve or cut: it just takes the bytes. The
// signals that end a run are held off while the old bytes are overwritten.
class InPlaceReplacement : public Replacement {
 public:
  InPlaceReplacement(ListPlatform& platform, NativeFile file, bool regularFile,
                     std::optional<ChangeCheck> check = {})
      : platform_(platform), file_(file), regularFile_(regularFile), check_(std::move(check)) {}

  int write(std::string_view bytes) override {
    contents_.append(bytes);
    return kNoFailure;
  }
  int commit() override;
  void abandon() override { contents_.clear(); }
  std::optional<FileIdentity> identityAfterCommit() override { return std::nullopt; }

 private:
  ListPlatform& platform_;
  NativeFile file_;
  bool regularFile_;
  std::optional<ChangeCheck> check_;
  std::string contents_;
};

}  // namespace zorvik::host

#endif
