// Writes the seed corpora of the fuzz targets: demo files built with the demo builder
// (one per kind of message, odd header lines, cut files) plus the sample demo for
// fuzz_demo, and console sessions that reach every command for fuzz_console.
#include "demo_builder.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

// A payload whose command byte is followed by `fields`, for the messages that the
// builder has no writer for; the fuzzer fits the field bytes to each layout.
demo::payload message(int code, const demo::bytes& fields) {
    demo::payload p;
    p.byte(code).raw(fields);
    return p;
}

std::vector<std::pair<std::string, demo::payload>> payloads() {
    const demo::bytes some = {0x01, 0x02, 0x40, 0x00, 0x10, 0x20, 0x30, 0x7F, 0x80, 0xFF,
                              0x00, 0x08, 0x00, 0xF8, 0xFF, 0x05, 0x00, 0x00, 0x00};
    std::vector<std::pair<std::string, demo::payload>> out;
    auto add = [&out](const std::string& name, const demo::payload& p) {
        out.emplace_back(name, p);
    };
    add("time", demo::payload().time(1.5F).nop());
    add("texts", demo::payload()
                     .print("hello %s\n")
                     .stufftext("bf\n")
                     .centerprint("centre")
                     .lightstyle(3, "abcz"));
    add("view", demo::payload().setview(3).setangle({10, 90, -45}).updatestat(1, 100));
    add("events", demo::payload().signonnum(2).cdtrack(4, 4).disconnect().killedmonster());
    add("player", demo::payload().clientdata(50).clientdata(-1));
    add("updates", demo::payload()
                       .update(1, {1, 2, 3}, 90)
                       .update(255, {-4096, 4095.875F, 0})
                       .raw({0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                             0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10})
                       .raw({0x81, 0x40, 0x34, 0x12, 0x80, 0x07}));
    add("sound", demo::payload().sound(1, 2, {3, 4, 5}));
    add("serverinfo",
        demo::payload().serverinfo(15, 8, 1, "e1m1", {"maps/e1m1.bsp", "progs/player.mdl"},
                                   {"weapons/r_exp3.wav"}));
    // Messages without a writer of their own, and the illegible codes.
    for (const int code : {0, 4, 13, 14, 16, 17, 18, 19, 20, 21, 22, 24, 28, 29, 30, 31, 33, 100})
        add("code" + std::to_string(code), message(code, some));
    for (int type = 0; type < 14; ++type)
        add("tent" + std::to_string(type),
            message(23, demo::bytes{static_cast<std::uint8_t>(type)}).raw(some));
    add("cut", demo::payload().time(2.0F).raw({0x07, 0x00, 0x00}));
    add("long-string", demo::payload().print(std::string(3000, 'x')));
    return out;
}

bool save(const std::filesystem::path& path, const demo::file& f) {
    if (f.save(path.string()))
        return true;
    std::fprintf(stderr, "make_seeds: cannot write %s\n", path.string().c_str());
    return false;
}

bool save_text(const std::filesystem::path& path, const std::string& text) {
    demo::file f;
    f.header(text);
    return save(path, f);
}

bool demo_seeds(const std::filesystem::path& dir, const std::string& sample) {
    bool ok = true;
    for (const auto& [name, p] : payloads()) {
        demo::file f;
        f.track(2).block({1, 2, 3}, p);
        ok = save(dir / (name + ".dem"), f) && ok;
    }
    demo::payload all;
    for (const auto& [name, p] : payloads())
        all.raw(p.data());
    demo::file many;
    many.track(-1);
    for (int k = 0; k < 12; ++k)
        many.block({static_cast<float>(k), 0, 45},
                   demo::payload().time(0.5F * static_cast<float>(k)).raw(all.data()));
    ok = save(dir / "many.dem", many) && ok;

    const demo::payload nops = demo::payload().nop().nop().nop();
    const std::pair<const char*, std::string> headers[] = {
        {"header-crlf", "3   \r\n"}, {"header-hex", "0x10\n"},   {"header-none", ""},
        {"header-sign", "-"},        {"header-text", "track\n"},
    };
    for (const auto& [name, text] : headers) {
        demo::file f;
        f.header(text).block({0, 0, 0}, nops).block({0, 0, 0}, demo::bytes{});
        ok = save(dir / (std::string(name) + ".dem"), f) && ok;
    }
    demo::file cut;
    cut.track(1).block({0, 0, 0}, nops).head(40, {1, 2, 3}).raw({0x07, 0x01});
    ok = save(dir / "cut-payload.dem", cut) && ok;
    demo::file cut_length;
    cut_length.track(1).block({0, 0, 0}, nops).raw({0x05, 0x00});
    ok = save(dir / "cut-length.dem", cut_length) && ok;
    demo::file negative;
    negative.track(1).block({0, 0, 0}, nops).raw({0xFF, 0xFF, 0xFF, 0xFF});
    ok = save(dir / "negative.dem", negative) && ok;

    const demo::bytes sample_bytes = demo::read_file(sample);
    if (sample_bytes.empty()) {
        std::fprintf(stderr, "make_seeds: cannot read the sample demo %s\n", sample.c_str());
        return false;
    }
    demo::file whole;
    whole.raw(sample_bytes);
    return save(dir / "sample.dem", whole) && ok;
}

bool console_seeds(const std::filesystem::path& dir) {
    const std::pair<const char*, const char*> sessions[] = {
        {"trace", "0\n1 2\n299\n-1\n"},
        {"bogus", "300\n-5\n-100\n0x10 010\nfive\n-1\n"},
        {"times", "-3\n\nn\n-3\n\n\n-1\n"},
        {"delete", "-4\n-1\n3\n-1\n10\n-3\n\n-1\n"},
        {"delete-all-write", "-4 0 299\n-2 -1 out.dem 0\n-1\n"},
        {"delete-cancel", "-4 5 -2\n-4 -3\n-4 7 2\n-1\n"},
        {"write-twice", "-2 5 w.dem 7\n-2 010 w.dem 360\n0\n-1\n"},
        {"write-fails", "-2 1 . 5\n-2 1 missing_dir_x.dem 5\n-1\n"},
        {"end-of-input", "-2 1"},
        {"page-keys", "-3\nxy\n\nN\n-1\n"},
    };
    bool ok = true;
    for (const auto& [name, text] : sessions)
        ok = save_text(dir / (std::string(name) + ".txt"), text) && ok;
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_seeds OUTPUT_FOLDER SAMPLE.dem\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::error_code error;
    std::filesystem::create_directories(out / "demo", error);
    std::filesystem::create_directories(out / "console", error);
    if (error) {
        std::fprintf(stderr, "make_seeds: cannot create %s\n", argv[1]);
        return 1;
    }
    const bool ok = demo_seeds(out / "demo", argv[2]) && console_seeds(out / "console");
    return ok ? 0 : 1;
}
