// x264 keeps a few allocations of every open encoder until the process
// ends; fontconfig keeps its configuration of the session window's fonts the
// same way. Leaks anywhere else still fail the tests.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libx264.so\nleak:libx265.so\nleak:libfontconfig.so\n";
}

// The sanitizer guesses the bounds of a thread's dynamic TLS blocks from the
// bytes before them, which for blocks of Mesa's software renderer (the video
// view's) can be garbage that the leak check at exit faults scanning.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
