// x264 and x265 keep a few allocations of every open encoder until the
// process ends; the test streams are made with them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx264.so\nleak:libx265.so\n"; }
