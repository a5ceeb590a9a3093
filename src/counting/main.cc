#include <string>
#include <vector>

#include "counting/run_driver.h"
#include "host/posix_host.h"

extern char** environ;

int main(int argc, char** argv) {
  zorvik::host::preparePosixProcess();
  std::vector<std::string> arguments(argv, argv + argc);
  zorvik::host::PosixHost host(zorvik::host::DriveMap::fromEnvironment(environ));
  return zorvik::counting::runZorvik(arguments, host, zorvik::counting::builtInSettings());
}
