// Runs the program named by the first argument with an argument count of 0.
#include <unistd.h>

#include <cstdio>

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: exec_noargs PROGRAM\n");
    return 2;
  }
  char* const noArgs[] = {nullptr};
  execv(argv[1], noArgs);
  std::perror("execv");
  return 127;
}
