// The console's writes and how refused ones are reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "host/posix/posix_host.h"
#include "host/posix/posix_test_fixture.h"
#include "text/console.h"

namespace zorvik::host {
namespace {

// Descriptor 1 is pointed at a new target before each group of writes, and the numbers are joined
// in that order. /dev/full fails with ENOSPC, giving 6422 both directly and through text::Console;
// the read-only descriptor and the broken pipe give 6421, and /dev/null gives 0.
TEST(PosixConsoleTest, RefusedConsoleWritesMapToFailureNumbers) {
  std::string result = inChild([] {
    preparePosixProcess();
    PosixHost host{DriveMap()};
    std::string numbers;
    int full = ::open("/dev/full", O_WRONLY);
    ::dup2(full, STDOUT_FILENO);
    numbers += std::to_string(host.writeConsole("line")) + " ";
    text::Console console(host);
    numbers += failureOf([&] { console.printLine({"message"}); }) + " ";
    int readOnly = ::open("/dev/null", O_RDONLY);
    ::dup2(readOnly, STDOUT_FILENO);
    numbers += std::to_string(host.writeConsole("line")) + " ";
    // With its only read end closed, the pipe answers EPIPE. This relies on preparePosixProcess
    // ignoring SIGPIPE, which would otherwise end the process.
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return std::string("no pipe");
    ::close(pipeEnds[0]);
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    numbers += std::to_string(host.writeConsole("line")) + " ";
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    numbers += std::to_string(host.writeConsole("line"));
    return numbers;
  });
  EXPECT_EQ(result, "6422 6422 WRITE(CON) 6421 6421 0");
}

}  // namespace
}  // namespace zorvik::host
