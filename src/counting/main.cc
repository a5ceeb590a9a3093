#include <string>
#include <vector>

#include "counting/run_driver.h"

#ifdef _WIN32

#include "host/win32/win32_host.h"
#include "host/win32/win32_text.h"

// On Windows the command line comes whole and is split here, in the same
// code page in which the log's names are taken.
int main() {
  zorvik::host::prepareWin32Process();
  const unsigned codePage = zorvik::host::nameCodePage();
  std::vector<std::string> arguments = zorvik::host::commandLineArguments(codePage);
  zorvik::host::Win32Host host(zorvik::host::Win32DriveMap::fromEnvironment(), codePage);
  return zorvik::counting::runZorvik(arguments, host, zorvik::counting::builtInSettings());
}

#else

#include "host/posix/posix_host.h"

extern char** environ;

int main(int argc, char** argv) {
  zorvik::host::preparePosixProcess();
  zorvik::counting::RunEnd end;
  {
    std::vector<std::string> arguments(argv, argv + argc);
    zorvik::host::PosixHost host(zorvik::host::DriveMap::fromEnvironment(environ));
    end = zorvik::counting::runZorvikToEnd(arguments, host, zorvik::counting::builtInSettings());
  }
  // A signal that waited for the commit of what the run held ends the
  // process now, as it would have at once: the parent sees it.
  if (end.signal != 0) zorvik::host::endBySignal(end.signal);
  return end.status;
}

#endif
