// x264 and x265 keep a few allocations of every open encoder until the
// process ends; the test streams are made with them. Fontconfig keeps its
// configuration of the file dialog's fonts the same way.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libx264.so\nleak:libx265.so\nleak:libfontconfig.so\n";
}
