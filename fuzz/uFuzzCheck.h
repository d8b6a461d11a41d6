// Checks shared by the fuzz targets.
#pragma once

#include <cstdio>
#include <cstdlib>

// A broken property is a finding like a crash: libFuzzer keeps the input that led here.
inline void Require(bool Holds, const char* What) {
    if (Holds)
        return;
    std::fprintf(stderr, "property broken: %s\n", What);
    std::abort();
}
