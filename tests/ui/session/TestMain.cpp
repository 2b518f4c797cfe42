#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
  // Leaks are looked for now, while the process is whole: at exit the
  // graphics libraries' exit handlers end their worker threads, and the leak
  // checker crashes when it tries to stop a thread that is ending.
  __lsan_do_leak_check();
#endif
  return result;
}
