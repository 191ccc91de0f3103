// Rows measured in interleaved rounds. A kind of object is measured at each
// of its sizes once per round, the sizes in a rotated order from round to
// round, so that a slow moment of a shared machine lands on every size and
// not on one row. Each row then reports the minimum and the median of its
// rounds in nanoseconds per object (ns_per_object_min, ns_per_object_median)
// and the median round as its time, with the median page faults and kernel
// time per object of the timed work (faults_per_object, sys_ns_per_object).
//
// The first row of a kind that runs measures every size of the kind; the
// other rows report what it measured. TB_BENCH_ROUNDS sets the number of
// rounds (default 5).
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tb::bench {

// One measurement: builds n objects of the kind, runs the timed work and
// answers the seconds the timed work took, or a negative number when it
// could not run (the row then reports an error).
using MeasureRound = std::function<double(int32_t n)>;

inline int RoundCount() {
    if (const char* text = std::getenv("TB_BENCH_ROUNDS")) {
        const long rounds = std::strtol(text, nullptr, 10);
        if (rounds >= 1 && rounds <= 1000) return int(rounds);
    }
    return 5;
}

// What the last TimeWork saw besides the time: page faults (minor ones are
// first touches of fresh heap pages) and seconds spent in the kernel.
struct WorkCosts {
    double pageFaults = 0;
    double systemSeconds = 0;
};
inline WorkCosts& LastWorkCosts() {
    static WorkCosts costs;
    return costs;
}

// Seconds of a piece of work, by the monotonic clock.
template <class Work>
double TimeWork(Work&& work) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    work();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    auto toSeconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    LastWorkCosts() = {double(after.ru_minflt + after.ru_majflt - before.ru_minflt - before.ru_majflt),
                       toSeconds(after.ru_stime) - toSeconds(before.ru_stime)};
    return seconds;
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Reports the row of state.range(0) of a kind; measures all its sizes in
// interleaved rounds the first time the kind is asked for. Register the row
// with ->UseManualTime()->Iterations(1).
inline void ReportRow(benchmark::State& state, const std::string& kind, const std::vector<int32_t>& sizes,
                      const MeasureRound& measure) {
    // Seconds of each round, by kind and size.
    struct Row {
        std::vector<double> seconds, faults, systemSeconds;
    };
    static std::map<std::string, std::map<int32_t, Row>> measured;
    auto found = measured.find(kind);
    if (found == measured.end()) {
        std::map<int32_t, Row> rows;
        const int rounds = RoundCount();
        for (int r = 0; r < rounds; ++r)
            for (size_t k = 0; k < sizes.size(); ++k) {
                const int32_t n = sizes[(k + size_t(r)) % sizes.size()];
                Row& row = rows[n];
                row.seconds.push_back(measure(n));
                row.faults.push_back(LastWorkCosts().pageFaults);
                row.systemSeconds.push_back(LastWorkCosts().systemSeconds);
            }
        found = measured.emplace(kind, std::move(rows)).first;
    }
    const int32_t n = int32_t(state.range(0));
    const auto row = found->second.find(n);
    if (row == found->second.end() || row->second.seconds.empty() ||
        std::any_of(row->second.seconds.begin(), row->second.seconds.end(), [](double s) { return !(s >= 0); })) {
        state.SkipWithError("could not measure this size");
        return;
    }
    const std::vector<double>& seconds = row->second.seconds;
    for (auto _ : state) state.SetIterationTime(Median(seconds));
    const double perObject = 1e9 / double(n);
    state.counters["ns_per_object_min"] = *std::min_element(seconds.begin(), seconds.end()) * perObject;
    state.counters["ns_per_object_median"] = Median(seconds) * perObject;
    state.counters["rounds"] = double(seconds.size());
    // Medians per object: page faults and kernel time of the timed work.
    state.counters["faults_per_object"] = Median(row->second.faults) / double(n);
    state.counters["sys_ns_per_object"] = Median(row->second.systemSeconds) * perObject;
}

}  // namespace tb::bench
