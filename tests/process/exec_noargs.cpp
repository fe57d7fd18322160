// Runs the program named by the first argument with an argument count of 0.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: exec_noargs PROGRAM\n");
    return 2;
  }
  // Where the kernel replaces an empty vector by {""}, the preloaded shim undoes that.
  std::string preload = ARGC0_SHIM;
  if (const char* old = std::getenv("LD_PRELOAD"); old && *old) preload += std::string(":") + old;
  setenv("LD_PRELOAD", preload.c_str(), 1);
  // A sanitizer build would otherwise refuse a preloaded library ahead of its runtime.
  std::string asan = "verify_asan_link_order=0";
  if (const char* old = std::getenv("ASAN_OPTIONS"); old && *old) asan += std::string(":") + old;
  setenv("ASAN_OPTIONS", asan.c_str(), 1);

  char* const noArgs[] = {nullptr};
  execv(argv[1], noArgs);
  std::perror("execv");
  return 127;
}
