#pragma once

namespace varnox::app {

// The whole program as the user starts it: one instance per user, the host
// server, the cloud account, the main window and the tray, until the user
// quits or a termination signal arrives. Returns the process's exit code.
int runVarnoxProgram(int argc, char** argv);

}  // namespace varnox::app
