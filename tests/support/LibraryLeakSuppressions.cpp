// The sanitizer build's leak checker reports, at the exit of a test program,
// what these libraries keep on purpose until the process ends: x264 and x265
// a few allocations of every encoder they opened, fontconfig its cache and
// configuration, libdbus its connection to the session bus. Every test program
// is compiled with this one list.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
  return "leak:libx264.so\nleak:libx265.so\nleak:libfontconfig.so\nleak:libdbus-1.so\n";
}

// The sanitizer guesses the bounds of a thread's dynamic TLS blocks from the
// bytes before them; for a block of Mesa's software renderer that the
// allocator placed 16 bytes into a page the guess is garbage, and the leak
// check at exit faults scanning it. Without that bookkeeping the check still
// reaches the blocks, heap blocks themselves, through each thread's own TLS.
extern "C" __attribute__((used)) const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
