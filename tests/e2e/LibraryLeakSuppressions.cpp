// x264 0.164 as Debian 12 ships it keeps a few bytes of its parameter
// strings on every encoder open, which libavcodec cannot free. Leaks anywhere
// else still fail the tests.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx264.so\nleak:libx265.so\n"; }
