#ifndef ZORVIK_HOST_WIN32_FAILURE_H
#define ZORVIK_HOST_WIN32_FAILURE_H

#include <cstdint>
#include <string>

namespace zorvik::host {

// The system's message for a Windows error code, without its line end and
// final full stop; a fixed text with the code where it has none.
std::string systemMessage(std::uint32_t error);

// Gives `failure`, its reason noted: the system's message for `error`, or
// the rule that refused the operation.
int refusedWith(int failure, std::uint32_t error);
int refusedWith(int failure, std::string reason);

// The failure number for a Windows error code (GetLastError) met while a
// file is opened or created; both note the system's message as the reason.
int openFailureOf(std::uint32_t error);

// The failure number for a Windows error code met while bytes are written,
// flushed or put in place.
int writeFailureOf(std::uint32_t error);

}  // namespace zorvik::host

#endif
