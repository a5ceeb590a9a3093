#include "host/posix/metadata_copy.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace zorvik::host {
namespace {

// A right this process lacks, or an attribute this file system does not
// keep: the attribute is passed over.
bool notPermitted(int error) {
  return error == EPERM || error == EACCES || error == ENOTSUP || error == EINVAL ||
         error == E2BIG || error == ERANGE;
}

// Reads a size-then-contents attribute call into `into`, growing it as asked.
template <typename Call>
ssize_t readSized(std::string& into, Call call) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t size = call(nullptr, 0);
    if (size <= 0) return size;
    into.resize(static_cast<std::size_t>(size));
    ssize_t got = call(into.data(), into.size());
    if (got >= 0) {
      into.resize(static_cast<std::size_t>(got));
      return got;
    }
    if (errno != ERANGE) return -1;  // it grew meanwhile: asked again
  }
  return -1;
}

// `copied` is set when any attribute was set on `to`.
int copyAttributes(int from, int to, bool& copied) {
  std::string names;
  if (readSized(names, [from](char* buffer, std::size_t size) {
        return ::flistxattr(from, buffer, size);
      }) < 0) {
    return notPermitted(errno) ? 0 : errno;
  }
  std::string value;
  for (std::size_t start = 0; start < names.size();) {
    std::size_t end = names.find('\0', start);
    if (end == std::string::npos) end = names.size();
    const std::string name = names.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    ssize_t got = readSized(value, [from, &name](char* buffer, std::size_t size) {
      return ::fgetxattr(from, name.c_str(), buffer, size);
    });
    if (got < 0) {
      if (errno == ENODATA || notPermitted(errno)) continue;
      return errno;
    }
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) == 0) {
      copied = true;
    } else if (!notPermitted(errno)) {
      return errno;
    }
  }
  return 0;
}

}  // namespace

int copyMetadata(int from, int to, const struct stat& original, bool ownerKept,
                 const struct stat* current) {
  if (!ownerKept && ::fchown(to, original.st_uid, original.st_gid) != 0) {
    // Not the owner's right: the group alone, which a member may give.
    if (::fchown(to, static_cast<uid_t>(-1), original.st_gid) != 0 && !notPermitted(errno)) {
      return errno;
    }
  }
  bool attributesCopied = false;
  if (int error = copyAttributes(from, to, attributesCopied)) return error;
  // Last, as a change of owner clears the set-id bits; with an ACL, the group
  // bits are its mask, as they were on the original.
  const mode_t mode = original.st_mode & 07777;
  if (current != nullptr && !attributesCopied && (current->st_mode & 07777) == mode) return 0;
  if (::fchmod(to, mode) != 0) return errno;
  return 0;
}

}  // namespace zorvik::host
