// What the fuzz targets check of a run: a broken expectation aborts, so
// libFuzzer keeps the input that broke it.
#ifndef VELLOX_FUZZ_CHECK_H
#define VELLOX_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define CHECK(cond)                                                                                \
	do {                                                                                       \
		if (!(cond)) {                                                                     \
			std::fprintf(stderr, "check failed: %s\n", #cond);                         \
			std::abort();                                                              \
		}                                                                                  \
	} while (0)

#endif
