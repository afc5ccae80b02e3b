#pragma once

#include <cstdio>

// Every step goes to standard output and is written out at once, so that a
// run that waits on the registry or is killed shows how far it got: on
// Windows a line-buffered stream is fully buffered.
inline void Print(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}
