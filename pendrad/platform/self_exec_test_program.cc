// A program for pendrad's tests that executes itself: `PROGRAM N` executes
// `PROGRAM N-1` by its own path until N is 0, then exits 0. An execution
// refused on the way ends the loop: it tells which one and why on standard
// error, and exits 3.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  const long left = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (left <= 0) return 0;
  std::string next = std::to_string(left - 1);
  char* args[] = {argv[0], next.data(), nullptr};
  ::execv(argv[0], args);
  std::fprintf(stderr, "self-exec: execution %ld left: %s\n", left, std::strerror(errno));
  return 3;
}
