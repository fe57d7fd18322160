// Preloaded by exec_noargs. Linux since 5.18 turns an empty argument vector into {""}, so no
// exec can start a program with an argument count of 0 there; this gives main that count.
#include <dlfcn.h>

namespace {
using MainFunction = int (*)(int, char**, char**);
using StartFunction = int (*)(MainFunction, int, char**, void (*)(), void (*)(), void (*)(), void*);
}  // namespace

extern "C" int __libc_start_main(MainFunction main, int argc, char** argv, void (*init)(),
                                 void (*fini)(), void (*rtldFini)(), void* stackEnd) {
  auto next = reinterpret_cast<StartFunction>(dlsym(RTLD_NEXT, "__libc_start_main"));
  // The kernel's stand-in for the empty vector. The environment still follows argv's null,
  // where the C library looks for it.
  if (argc == 1 && argv[0][0] == '\0') {
    argc = 0;
    ++argv;
  }
  return next(main, argc, argv, init, fini, rtldFini, stackEnd);
}
