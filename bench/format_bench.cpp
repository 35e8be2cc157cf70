// The trace formatter beside {fmt} (when it is installed) and snprintf: the lines of
// a typical entity update and block frame, with the values that trace lines carry.
#include "message/format.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <iterator>

#include <benchmark/benchmark.h>

#ifdef KELVANE_BENCH_FMT
#include <fmt/compile.h>
#include <fmt/format.h>
#endif

namespace {

// Coords and angles as the readers give them (eighths of a unit, 360/256 degrees).
constexpr std::size_t value_count = 256;
std::array<double, value_count> make_reals() {
    std::array<double, value_count> reals{};
    for (std::size_t i = 0; i < value_count; ++i)
        reals[i] = static_cast<double>(
            static_cast<float>((static_cast<int>(i * 977) % 32768 - 16384) * 0.125));
    return reals;
}
// Filled once, outside the timed loops, so a round pays for a table read and not for the
// arithmetic. The benchmarks share it and so format equal values.
const std::array<double, value_count> reals = make_reals();

// Lines per round: the frame's header, an entity update of eight fields, and the
// block's angles and time.
constexpr int lines_per_round = 11;

void ours(benchmark::State& state) {
    trace_buffer out;
    std::size_t i = 0;
    for (auto _ : state) {
        out.clear();
        // The round number drives the integer fields. The masks below bound them: the header's
        // number runs 0 to 1023, so %3i pads small values and widens to four digits from 1000.
        const int n = static_cast<int>(i);
        const double r = reals[i % value_count];
        // Seven entries ahead of r, wrapping at the table's end: in round 250 it reads index 257 %
        // 256 = 1.
        const double s = reals[(i + 7) % value_count];
        format_line(out, "%s:%3i;\n", "fast update", n & 1023);
        format_line(out, "  entity = %i;\n", n & 511);
        format_line(out, "  modelindex = %i;\n", n & 255);
        format_line(out, "  frame = %i;\n", n & 63);
        // With four decimals the shortest result, 0.0000, already has six characters, so the width
        // of 5 adds no padding.
        format_line(out, "  origin_x = %5.4f;\n", r);
        format_line(out, "  origin_y = %5.4f;\n", s);
        format_line(out, "  origin_z = %5.4f;\n", -r);
        format_line(out, "  angles_y = %5.4f;\n", s * 0.01);
        format_line(out, "  Coord = %5.2f %5.2f %5.2f;\n", r, s, -s);
        format_line(out, "xyz: %8.9f %8.9f %8.9f\n", r, -s, s * 0.5);
        format_line(out, "  Time =  %8.8f;\n", r * 0.001);
        benchmark::DoNotOptimize(out.data());
        ++i;
    }
    // Rate and invert together give elapsed time divided by lines, in seconds: 1,000,000 rounds in
    // 0.55 s are 11,000,000 lines, or 50n each. A line added to or removed from the loop must also
    // change lines_per_round.
    state.counters["ns_per_line"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * lines_per_round,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

#ifdef KELVANE_BENCH_FMT
// Must keep the same lines, values and order as the other benchmarks, or the per-line times stop
// being comparable. FMT_COMPILE processes the format strings at compile time.
void with_fmt(benchmark::State& state) {
    fmt::memory_buffer out;
    std::size_t i = 0;
    for (auto _ : state) {
        // Drops the text but keeps the capacity; without it the back inserter would append round
        // after round and the buffer would keep growing.
        out.clear();
        const int n = static_cast<int>(i);
        const double r = reals[i % value_count];
        const double s = reals[(i + 7) % value_count];
        auto to = std::back_inserter(out);
        fmt::format_to(to, FMT_COMPILE("{}:{:3};\n"), "fast update", n & 1023);
        fmt::format_to(to, FMT_COMPILE("  entity = {};\n"), n & 511);
        fmt::format_to(to, FMT_COMPILE("  modelindex = {};\n"), n & 255);
        fmt::format_to(to, FMT_COMPILE("  frame = {};\n"), n & 63);
        fmt::format_to(to, FMT_COMPILE("  origin_x = {:5.4f};\n"), r);
        fmt::format_to(to, FMT_COMPILE("  origin_y = {:5.4f};\n"), s);
        fmt::format_to(to, FMT_COMPILE("  origin_z = {:5.4f};\n"), -r);
        fmt::format_to(to, FMT_COMPILE("  angles_y = {:5.4f};\n"), s * 0.01);
        fmt::format_to(to, FMT_COMPILE("  Coord = {:5.2f} {:5.2f} {:5.2f};\n"), r, s, -s);
        fmt::format_to(to, FMT_COMPILE("xyz: {:8.9f} {:8.9f} {:8.9f}\n"), r, -s, s * 0.5);
        fmt::format_to(to, FMT_COMPILE("  Time =  {:8.8f};\n"), r * 0.001);
        benchmark::DoNotOptimize(out.data());
        ++i;
    }
    state.counters["ns_per_line"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * lines_per_round,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(with_fmt);
#endif

void with_snprintf(benchmark::State& state) {
    // A round comes to fewer than 300 characters even with the widest values, so nothing is cut.
    char out[1024];
    std::size_t i = 0;
    for (auto _ : state) {
        const int n = static_cast<int>(i);
        const double r = reals[i % value_count];
        const double s = reals[(i + 7) % value_count];
        int at = 0;
        // Moves past the text but not its terminating null, which the next call overwrites. The
        // first line of round 0 is 17 characters, so the second starts at out + 17. The sum is a
        // true offset only while the round fits, since snprintf returns the full length even when
        // it truncates.
        const auto put = [&](int written) { at += written; };
        put(std::snprintf(out + at, sizeof out - at, "%s:%3i;\n", "fast update", n & 1023));
        put(std::snprintf(out + at, sizeof out - at, "  entity = %i;\n", n & 511));
        put(std::snprintf(out + at, sizeof out - at, "  modelindex = %i;\n", n & 255));
        put(std::snprintf(out + at, sizeof out - at, "  frame = %i;\n", n & 63));
        put(std::snprintf(out + at, sizeof out - at, "  origin_x = %5.4f;\n", r));
        put(std::snprintf(out + at, sizeof out - at, "  origin_y = %5.4f;\n", s));
        put(std::snprintf(out + at, sizeof out - at, "  origin_z = %5.4f;\n", -r));
        put(std::snprintf(out + at, sizeof out - at, "  angles_y = %5.4f;\n", s * 0.01));
        put(std::snprintf(out + at, sizeof out - at, "  Coord = %5.2f %5.2f %5.2f;\n", r, s, -s));
        put(std::snprintf(out + at, sizeof out - at, "xyz: %8.9f %8.9f %8.9f\n", r, -s, s * 0.5));
        put(std::snprintf(out + at, sizeof out - at, "  Time =  %8.8f;\n", r * 0.001));
        benchmark::DoNotOptimize(out);
        ++i;
    }
    state.counters["ns_per_line"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * lines_per_round,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(ours);
BENCHMARK(with_snprintf);

} // namespace
