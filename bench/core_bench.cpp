// In-process benchmarks: loading a demo, by the store alone and with the silent pass, and
// the trace of one block, over the generated benchmark demo and every recording in
// the KELVANE_DEMOS folder.
#include "load/load.h"
#include "message/decoders.h"
#include "message/protocol.h"
#include "message/trace.h"
#include "store/store.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

// Loads `path` into the empty store, with the program's silent pass (processall,
// as start-up runs it) or by the store alone. Returns the sum of the payload
// lengths, or -1 when the demo cannot be opened or loaded.
std::int64_t load_into_store(const std::string& path, bool silent) {
    demofile = std::fopen(path.c_str(), "rb");
    if (demofile == nullptr)
        return -1;
    ReadHeader(demofile);
    if ((silent ? processall() : loadall()) == load_result::out_of_memory)
        return -1;
    std::int64_t bytes = 0;
    for (std::int32_t slot = 0; slot < blocks_loaded; ++slot)
        bytes += net_message[slot].cursize;
    return bytes;
}

// Loading by the store alone, and with the silent pass: the difference is the pass.
void load(benchmark::State& state, const std::string& path, bool silent) {
    const auto file_bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
    kelvane_reset();
    std::int32_t count = 0;
    for (auto _ : state) {
        if (load_into_store(path, silent) < 0) {
            state.SkipWithError("cannot load the demo");
            break;
        }
        state.PauseTiming();
        count = blocks_loaded;
        kelvane_reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * file_bytes);
    state.counters["blocks"] = count;
}

// The block of median payload length: a typical block rather than the sign-on one.
std::int32_t typical_block() {
    std::vector<std::int32_t> slots(static_cast<std::size_t>(blocks_loaded));
    for (std::int32_t s = 0; s < blocks_loaded; ++s)
        slots[static_cast<std::size_t>(s)] = s;
    const auto middle = slots.begin() + static_cast<long>(slots.size() / 2);
    std::nth_element(slots.begin(), middle, slots.end(), [](std::int32_t a, std::int32_t b) {
        return net_message[a].cursize < net_message[b].cursize;
    });
    return *middle;
}

// Bytes of trace that one decoding of `slot` prints.
long trace_size(std::int32_t slot) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    trace_out = stream;
    msg_blockcount = slot;
    hacknet_message();
    std::fclose(stream);
    std::free(buffer);
    return static_cast<long>(size);
}

void trace_one_block(benchmark::State& state, const std::string& path) {
    kelvane_reset();
    if (load_into_store(path, true) < 0 || blocks_loaded == 0 || !hold_blocks()) {
        state.SkipWithError("cannot load the demo, or it has no blocks");
        return;
    }
    const std::int32_t slot = typical_block();
    const long printed = trace_size(slot);
    std::FILE* discard = std::fopen("/dev/null", "w");
    trace_out = discard;
    for (auto _ : state) {
        msg_blockcount = slot;
        hacknet_message();
    }
    std::fclose(discard);
    state.SetBytesProcessed(state.iterations() * net_message[slot].cursize);
    state.counters["trace_bytes"] = static_cast<double>(printed);
    state.counters["trace_rate"] =
        benchmark::Counter(static_cast<double>(printed) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
    kelvane_reset();
}

void register_demo(const std::string& label, const std::string& path) {
    benchmark::RegisterBenchmark(("load/" + label).c_str(), load, path, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("load_with_silent_pass/" + label).c_str(), load, path, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("trace_one_block/" + label).c_str(), trace_one_block, path)
        ->Unit(benchmark::kMicrosecond);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (std::filesystem::exists(KELVANE_BENCH_DEMO))
        register_demo("generated", KELVANE_BENCH_DEMO);
    else
        std::fprintf(stderr, "kelvane_bench: %s is missing; build the target bench_demo\n",
                     KELVANE_BENCH_DEMO);
    std::vector<std::filesystem::path> recordings;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(KELVANE_DEMOS, error))
        if (entry.path().extension() == ".dem")
            recordings.push_back(entry.path());
    std::sort(recordings.begin(), recordings.end());
    if (recordings.empty())
        std::fprintf(stderr,
                     "kelvane_bench: no recordings in %s (set the cache variable KELVANE_DEMOS "
                     "to their folder); measuring the generated demo only\n",
                     KELVANE_DEMOS);
    for (const auto& path : recordings)
        register_demo(path.stem().string(), path.string());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
