// SPDX-License-Identifier: GPL-2.0-or-later
// A broken invariant inside a fuzz target: print it and abort, so the fuzzer
// keeps the input as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>

#define ZZ_FUZZ_CHECK(cond)                                                      \
  do {                                                                           \
    if (!(cond)) {                                                               \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                              \
    }                                                                            \
  } while (0)
