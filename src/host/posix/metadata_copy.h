#ifndef ZORVIK_HOST_METADATA_COPY_H
#define ZORVIK_HOST_METADATA_COPY_H

#include <sys/stat.h>

namespace zorvik::host {

// Gives the file open under `to` the metadata of the one open under `from`
// (whose status is `original`): owner and group, each where this process may
// set it (a member of the group keeps the group without owning the file), its
// extended attributes (user.* and the others the process may set, POSIX ACLs
// among them) and then its mode, set-id and sticky bits included (a change of
// owner would clear those). Gives 0, or the errno of a failure that is not
// merely a right this process lacks (a full disk, an I/O error).
// `ownerKept`: the file under `to` has the original's owner and group
// already, which are then not set again. `current`, when given, is the
// status of the file under `to`: where no attribute was set on it and its
// mode is the original's already, the mode is not set again.
int copyMetadata(int from, int to, const struct stat& original, bool ownerKept = false,
                 const struct stat* current = nullptr);

}  // namespace zorvik::host

#endif
