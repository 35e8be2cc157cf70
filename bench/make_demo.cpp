// Writes the benchmark demo: many blocks whose payloads look like a real recording's
// (a time message, client data, a varying number of fast entity updates, now and then
// a sound or a print), about 350 bytes each on average.
#include "demo_builder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A small fixed-seed generator, so every run writes the same file.
class lcg {
  public:
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }

  private:
    std::uint64_t state_ = 0x4b656c76616e65ULL;
};

demo::payload signon_block() {
    demo::payload p;
    p.print("Welcome to the benchmark demo\n")
        .serverinfo(15, 8, 0, "The Benchmark Complex",
                    {"maps/bench.bsp", "progs/player.mdl", "progs/grunt.mdl"},
                    {"weapons/r_exp3.wav", "items/health1.wav"})
        .cdtrack(4, 4)
        .signonnum(1);
    return p;
}

demo::payload game_block(int i, lcg& random) {
    demo::payload p;
    p.time(1.0F + 0.02F * static_cast<float>(i)).clientdata(100 - random.below(100));
    // 24 to 48 updates of 9 bytes each: 36 on average, about 324 bytes
    const int updates = 24 + random.below(25);
    for (int k = 0; k < updates; ++k) {
        const int entity = 1 + (k * 7 + i) % 255;
        p.update(entity,
                 {static_cast<float>(random.below(8000) - 4000) * 0.5F,
                  static_cast<float>(random.below(8000) - 4000) * 0.5F,
                  static_cast<float>(random.below(1024) - 512) * 0.25F},
                 static_cast<float>(random.below(256)) * 1.40625F - 180.0F);
    }
    if (random.below(20) == 0)
        p.sound(random.below(8), 1 + random.below(30),
                {static_cast<float>(random.below(2000)), static_cast<float>(random.below(2000)),
                 24.0F});
    if (random.below(150) == 0)
        p.print("Player " + std::to_string(random.below(8)) + " got the nailgun\n");
    return p;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make_bench_demo OUTPUT.dem [BLOCKS]\n");
        return 2;
    }
    const int blocks = argc == 3 ? std::atoi(argv[2]) : 120000;
    lcg random;
    demo::file f;
    f.track(2);
    f.block({0, 0, 0}, signon_block());
    for (int i = 1; i < blocks; ++i)
        f.block({static_cast<float>(random.below(60)) - 30.0F,
                 static_cast<float>(random.below(360)), 0},
                game_block(i, random));
    if (!f.save(argv[1])) {
        std::fprintf(stderr, "make_bench_demo: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
