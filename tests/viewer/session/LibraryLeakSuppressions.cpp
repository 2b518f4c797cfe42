// x264 and x265 keep a few allocations of every open encoder until the
// process ends; the test streams are made with them. Fontconfig keeps its
// configuration of the file dialog's fonts the same way.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libx264.so\nleak:libx265.so\nleak:libfontconfig.so\n";
}

// The sanitizer guesses the bounds of a thread's dynamic TLS blocks from the
// bytes before them; for a block of Mesa's software renderer that the
// allocator placed 16 bytes into a page the guess is garbage, and the leak
// check at exit faults scanning it. Without that bookkeeping the check still
// reaches the blocks, heap blocks themselves, through each thread's own TLS.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
