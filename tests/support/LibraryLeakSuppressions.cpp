// The sanitizer build's leak checker reports, at the exit of a test program,
// what these libraries keep on purpose until the process ends: x264 and x265
// a few allocations of every encoder they opened, fontconfig its cache and
// configuration, libdbus its connection to the session bus. Every test program
// is compiled with this one list.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
  return "leak:libx264.so\nleak:libx265.so\nleak:libfontconfig.so\nleak:libdbus-1.so\n";
}
