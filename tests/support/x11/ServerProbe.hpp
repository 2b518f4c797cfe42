#pragma once

#include <sys/types.h>

#include <string>

namespace varnox::test {

// True when the X server on display ":<number>" answers and is the process
// `pid`. A server that fails to start because the number is held exits
// soon, but until then a client reaches the server that holds it, so an
// answer alone does not say that the server started is the one answering.
bool servesDisplay(pid_t pid, int number);

}  // namespace varnox::test
