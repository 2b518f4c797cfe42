#pragma once

#include <filesystem>
#include <string>

namespace varnox::test {

// Runs the program's real entry in this process with the driver of `role`
// ("host" or "viewer") on its event loop, telling the other role what it
// needs through `exchange`. The exit code: the program's own, or 1 when a
// step of the role did not come about (the reason goes to standard error).
int runProgramRole(const std::string& role, const std::filesystem::path& exchange, char* program);

}  // namespace varnox::test
