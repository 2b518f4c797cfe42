// x265 3.5 and x264 0.164 as Debian 12 ships them keep a few bytes of their
// parameter strings on every encoder open (and more when an open fails),
// which libavcodec cannot free. Leaks anywhere else still fail the tests.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\nleak:libx264.so\n"; }
