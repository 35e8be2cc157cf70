// Writes the sample demo: 522 blocks (a time listing of three pages) with a
// plausible mix of messages.
#include "demo_builder.h"

#include <cstdio>
#include <string>

// Builds the whole demo in memory, then saves it once: two setup blocks come first, then the timed
// loop. Every value derives from the loop index, so no input but the output path affects the
// content. Returns 2 for a wrong argument count, 1 if saving fails.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample OUTPUT.dem\n");
        return 2;
    }
    demo::file f;
    f.track(2);
    demo::payload signon;
    signon.print("Welcome to the Kelvane sample demo\n")
        .serverinfo(15, 4, 0, "The Slipgate Complex", {"maps/e1m1.bsp", "progs/player.mdl"},
                    {"weapons/r_exp3.wav", "items/health1.wav"})
        .cdtrack(2, 2)
        .signonnum(1);
    f.block({0, 0, 0}, signon);
    demo::payload spawn;
    spawn.lightstyle(0, "m").setview(1).setangle({0, 90, 0}).signonnum(2).stufftext("bf\n");
    f.block({0, 90, 0}, spawn);
    // With the two setup blocks above, this gives the 522 total; keep them in step.
    const int blocks = 520;
    for (int i = 0; i < blocks; ++i) {
        demo::payload p;
        // Computed from the index rather than accumulated, so rounding error does not build up;
        // the last block, i = 519, gets about 26.95.
        const float t = 1.0F + 0.05F * static_cast<float>(i);
        // Integer division drops the value by one every ten blocks, from 100 to 49 at i = 519.
        p.time(t).clientdata(100 - i / 10);
        for (int e = 1; e <= 4; ++e)
            p.update(e, {100.0F + static_cast<float>(i + e), 200.0F - static_cast<float>(i), 24.0F},
                     static_cast<float>((i * 5) % 180));
        // The differing remainders stagger the extras: first sound at i = 7, first print at 30,
        // first kill at 99.
        if (i % 25 == 7)
            p.sound(1, 3, {100.0F, 200.0F, 24.0F});
        if (i % 60 == 30)
            p.print("You got the shells\n");
        if (i % 100 == 99)
            p.killedmonster();
        f.block({static_cast<float>(i % 30) - 15.0F, static_cast<float>((i * 3) % 360), 0}, p);
    }
    if (!f.save(argv[1])) {
        std::fprintf(stderr, "make_sample: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
