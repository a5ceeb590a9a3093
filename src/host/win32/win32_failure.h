#ifndef ZORVIK_HOST_WIN32_FAILURE_H
#define ZORVIK_HOST_WIN32_FAILURE_H

#include <cstdint>

namespace zorvik::host {

// The failure number for a Windows error code (GetLastError) met while a
// file is opened or created.
int openFailureOf(std::uint32_t error);

// The failure number for a Windows error code met while bytes are written,
// flushed or put in place.
int writeFailureOf(std::uint32_t error);

}  // namespace zorvik::host

#endif
