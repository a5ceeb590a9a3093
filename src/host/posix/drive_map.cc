#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "host/posix/posix_host.h"
#include "host/posix/signal_cleanup.h"

namespace zorvik::host {
namespace {

constexpr std::string_view kDrivePrefix = "ZORVIK_DRIVE_";

}  // namespace

DriveMap DriveMap::fromEnvironment(char** environment) {
  DriveMap drives;
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view setting = *entry;
    if (!setting.starts_with(kDrivePrefix)) continue;
    setting.remove_prefix(kDrivePrefix.size());
    // An empty value maps the drive to nothing on purpose (not to the root).
    if (setting.size() < 2 || setting[1] != '=' || setting[0] < 'A' || setting[0] > 'Z') continue;
    drives.set(setting[0], std::string(setting.substr(2)));
  }
  return drives;
}

void DriveMap::set(char drive, std::string directory) {
  directories_.set(drive, std::move(directory));
}

const std::string* DriveMap::directoryOf(char drive) const { return directories_.find(drive); }

void preparePosixProcess() {
  // A closed standard descriptor is opened on /dev/null, so that no file the
  // run opens becomes one of them (a log written to as standard error).
  for (int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(standard, F_GETFD) != -1 || errno != EBADF) continue;
    int descriptor = ::open("/dev/null", O_RDWR);
    if (descriptor >= 0 && descriptor != standard) {
      ::dup2(descriptor, standard);
      ::close(descriptor);
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  // Sent when another opens a file while this process holds a lease on it
  // (for a moment, after a rename); the lease is let go anyway.
  ::signal(SIGIO, SIG_IGN);
  installSignalCleanup();
}

}  // namespace zorvik::host
