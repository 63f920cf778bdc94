#pragma once

// A bench program's own main() body, run so that an exception ends it with
// its message and a failure status instead of a bare terminate.

#include <cstdio>
#include <exception>

namespace velmora::bench {

template <class Body>
int guardedMain(const char *name, Body &&body) noexcept
{
    try {
        return body();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: an unknown exception ended the run\n", name);
    }
    return 1;
}

} // namespace velmora::bench
