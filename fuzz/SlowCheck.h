// A bound on the time one input may take, against a linear run over the same
// bytes: the look-ups and the extraction are meant to be linear, so an input
// on which the core takes far longer than the plain second reading (which is
// linear by construction) has found a slow path: a table whose probes pile
// up, a search that starts over. libFuzzer's -timeout catches only inputs
// that hang; this catches the ones that are merely quadratic, in any build
// and under any sanitizer, as both runs are built and slowed alike.
#pragma once

#include "SysUtils.h"
#include "Workspace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>

// The process's CPU time, that of the core's helper threads included, so
// that a machine busy with other work does not count against the input.
class CpuTimer {
  public:
    CpuTimer() : start_(Now()) {}
    double Seconds() const { return Now() - start_; }

  private:
    static double Now() {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }
    double start_;
};

// TOLVANE_FUZZ_SLOW_SCALE scales every bound, for a machine slower still.
inline double SlowScale() {
    static const double scale = [] {
        const char* given = std::getenv("TOLVANE_FUZZ_SLOW_SCALE");
        const double value = given ? std::atof(given) : 1.0;
        return value > 0 ? value : 1.0;
    }();
    return scale;
}

// On every kind of sound input measured the core is two to six times as
// quick as the second reading (docs/testing.md); it may take `Ratio` times as
// long before the input counts as slow. The fixed part covers the smallest
// inputs, whose time is page faults and start-up.
inline double TimeBudget(double referenceSeconds) {
    const double scale = SlowScale();
    constexpr double Fixed = 0.25;
    constexpr double Ratio = 8;
    return scale * (Fixed + Ratio * referenceSeconds);
}

// CPU time counts every thread's, and under the sanitizers the core's threads
// handing work to each other cost CPU of their own: an extraction of 418,612
// lines took 1.3 s on one processor, 3.4 s on four and 4.4 s on fifteen, the
// reference 0.4 s on one. A step that keeps up to four threads busy (the
// extraction's helpers, the body list's build) is given half as much again
// for each thread beyond the first it may use here.
inline double ThreadAllowance() {
    const unsigned threads = std::min(vcl::UsableProcessors(), 4u);
    return 1.0 + 0.5 * static_cast<double>(threads - 1);
}

inline void RequireLinearTime(double took, double referenceSeconds, std::size_t bytes,
                              const char* what, double allowance = 1.0) {
    const double budget = TimeBudget(referenceSeconds) * allowance;
    if (took > budget) {
        std::fprintf(stderr,
                     "%s took %.3f s of CPU time for %zu bytes, the plain reading %.3f s; "
                     "the budget is %.3f s\n",
                     what, took, bytes, referenceSeconds, budget);
        Broken("an input takes far longer per byte than a linear run");
    }
}

struct LookUpTimes {
    double Asked = 1e9;  // per look-up of the input's keys
    double Random = 1e9; // per look-up of as many random keys
};

// A look-up's own bound: the input's keys looked up in its index, per
// look-up, against the keys of a list of as many random keys in theirs. No
// key set may make a look-up much slower than random keys do (measured, the
// sets of CraftedKeys.h take 0.6 to 1.2 times as long, and an index by value
// took 3 to 8 times as long for the clustered set); `Ratio` leaves room for
// a busy machine and the sanitizers, which slow the two alike. A slow key set
// is slow on every measure, a busy moment is not: `measure` is tried again
// before the input counts as slow.
inline void RequireQuickLookUps(const std::function<LookUpTimes()>& measure, std::size_t keys) {
    const double scale = SlowScale();
    constexpr double Ratio = 2.5;
    constexpr int Tries = 3;
    LookUpTimes times;
    for (int attempt = 0; attempt < Tries; ++attempt) {
        times = measure();
        if (times.Asked <= scale * Ratio * times.Random) {
            return;
        }
    }
    std::fprintf(stderr,
                 "a look-up took %.1f ns of CPU time among %zu keys, one of as many random "
                 "keys %.1f ns; the budget is %.1f ns (the last of %d tries)\n",
                 1e9 * times.Asked, keys, 1e9 * times.Random, 1e9 * scale * Ratio * times.Random,
                 Tries);
    Broken("a key set makes look-ups far slower than random keys");
}
