// The drive map read from the environment, and the readying of the process
// for a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/posix/posix_host.h"
#include "host/posix/posix_test_fixture.h"

namespace zorvik::host {
namespace {

TEST(DriveMapTest, ReadsDrivesFromTheEnvironment) {
  std::string settings[] = {"PATH=/bin",
                            "ZORVIK_DRIVE_C=/srv/bbs/c",
                            "ZORVIK_DRIVE_d=/srv/d",
                            "ZORVIK_DRIVE_EE=/srv/e",
                            "XZORVIK_DRIVE_G=/srv/g",
                            "ZORVIK_DRIVE_Z=/srv/z/",
                            "ZORVIK_DRIVE_F="};
  std::vector<char*> environment;
  for (std::string& setting : settings) environment.push_back(setting.data());
  environment.push_back(nullptr);
  DriveMap drives = DriveMap::fromEnvironment(environment.data());
  ASSERT_NE(drives.directoryOf('C'), nullptr);
  EXPECT_EQ(*drives.directoryOf('C'), "/srv/bbs/c");
  ASSERT_NE(drives.directoryOf('Z'), nullptr);
  EXPECT_EQ(*drives.directoryOf('Z'), "/srv/z/");
  // An empty value maps the drive to nothing on purpose (so that its files do
  // not exist), which is told apart from a drive without a variable: only the
  // latter stops a run. It never stands for the host's root.
  ASSERT_NE(drives.directoryOf('F'), nullptr);
  EXPECT_EQ(*drives.directoryOf('F'), "");
  for (char unmapped : {'A', 'D', 'E', 'G'}) EXPECT_EQ(drives.directoryOf(unmapped), nullptr);
  EXPECT_EQ(DriveMap::fromEnvironment(nullptr).directoryOf('C'), nullptr);
  ASSERT_NE(drives.directoryOf('c'), nullptr);
  EXPECT_EQ(*drives.directoryOf('c'), "/srv/bbs/c");
  EXPECT_EQ(drives.directoryOf('1'), nullptr);
}

TEST(PosixProcessTest, ClosedStandardDescriptorsAreOpenedOnDevNull) {
  std::string result = inChild([] {
    ::close(STDIN_FILENO);
    ::close(STDERR_FILENO);
    preparePosixProcess();
    struct stat null {
    }, in{}, error{};
    ::stat("/dev/null", &null);
    if (::fstat(STDIN_FILENO, &in) != 0 || ::fstat(STDERR_FILENO, &error) != 0) return "closed";
    if (in.st_rdev != null.st_rdev || error.st_rdev != null.st_rdev) return "not /dev/null";
    // A file opened now does not become one of them.
    int descriptor = ::open("/dev/null", O_RDONLY);
    return descriptor > STDERR_FILENO ? "ok" : "a file took a standard descriptor";
  });
  EXPECT_EQ(result, "ok");
}

}  // namespace
}  // namespace zorvik::host
