/*
 * Runs the whole program and returns its result as exit code.
 */
#include "app/VarnoxProgram.hpp"

int main(int argc, char** argv) { return varnox::app::runVarnoxProgram(argc, argv); }
