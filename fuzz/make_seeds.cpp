// Writes the seed corpora of the fuzz targets: demo files built with the demo builder
// (one per kind of message, odd header lines, cut files) plus the sample demo for
// fuzz_demo, console sessions that reach every command for fuzz_console, payloads
// under every protocol state for fuzz_payload, described demos with sessions and
// failing writes for fuzz_session, argument lists for fuzz_cli, and described demos
// with edit options for fuzz_edit.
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

// A payload input of fuzz_payload: the selector (and flags for 999), then `p`.
demo::bytes payload_input(std::int32_t version, std::uint32_t flags, const demo::payload& p) {
    demo::payload in;
    if (version == 999)
        in.byte(2).lng(static_cast<std::int32_t>(flags));
    else
        in.byte(version == 666 ? 1 : 0);
    return in.raw(p.data()).data();
}

// Messages of the 666 and 999 layouts: extended updates, client data, baselines,
// statics, sounds and the codes from 34 up, each with enough field bytes.
std::vector<std::pair<std::string, demo::payload>> extended_payloads() {
    const demo::bytes some = {0x01, 0x02, 0x40, 0x00, 0x10, 0x20, 0x30, 0x7F, 0x80, 0xFF, 0x00,
                              0x08, 0x00, 0xF8, 0xFF, 0x05, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03};
    std::vector<std::pair<std::string, demo::payload>> out;
    for (const int code : {34, 37, 40, 41, 42, 43, 44, 52, 56, 6, 15, 20, 22, 29})
        out.emplace_back("code" + std::to_string(code), message(code, some));
    // An update with the extension bytes (0x8001 then 0x80 0xFF: every extension).
    out.emplace_back(
        "update-ext",
        demo::payload().raw({0xFF, 0x81, 0x80, 0xFF, 0x01, 0x02, 0x03}).raw(some).raw(some));
    // Client data with both extension bytes.
    out.emplace_back("clientdata-ext",
                     demo::payload().raw({0x0F, 0xFF, 0xFF, 0xFF, 0xFF}).raw(some).raw(some));
    out.emplace_back("serverinfo-999", demo::payload()
                                           .byte(11)
                                           .lng(999)
                                           .lng(0x9A)
                                           .byte(4)
                                           .byte(0)
                                           .str("e1m1")
                                           .str("maps/e1m1.bsp")
                                           .str("")
                                           .str("")
                                           .update(1, {1, 2, 3}));
    return out;
}

bool payload_seeds(const std::filesystem::path& dir) {
    bool ok = true;
    const auto save_input = [&ok, &dir](const std::string& name, const demo::bytes& bytes) {
        demo::file f;
        ok = save(dir / (name + ".bin"), f.raw(bytes)) && ok;
    };
    for (const auto& [name, p] : payloads())
        save_input("15-" + name, payload_input(15, 0, p));
    for (const auto& [name, p] : extended_payloads()) {
        save_input("666-" + name, payload_input(666, 0, p));
        save_input("999-" + name, payload_input(999, 0x0A, p));
        save_input("999f-" + name, payload_input(999, 0x96, p));
    }
    save_input("15-to-666", payload_input(15, 0,
                                          demo::payload()
                                              .serverinfo(666, 2, 0, "x", {"maps/x.bsp"}, {})
                                              .raw({0xFF, 0x81, 0x80, 0x01, 0x02})
                                              .time(1.0F)));
    return ok;
}

// A session input of fuzz_session: fault step and call, the demo description and the
// answers.
demo::bytes session_input(int fault, int call, const demo::bytes& description,
                          const std::string& answers) {
    demo::payload in;
    in.byte(fault).byte(call).shrt(static_cast<int>(description.size())).raw(description);
    in.raw(demo::bytes(answers.begin(), answers.end()));
    return in.data();
}

// A record of a demo description: `repeat` blocks holding `p`.
demo::payload record(int repeat, const demo::payload& p) {
    demo::payload r;
    r.shrt(repeat).byte(static_cast<int>(p.size())).raw(p.data());
    return r;
}

bool session_seeds(const std::filesystem::path& dir) {
    // 2600 blocks in 26 runs of rising times: 260 listing lines, ten page prompts.
    demo::payload listing;
    listing.byte(2).raw(
        record(1,
               demo::payload().serverinfo(15, 4, 0, "start", {"maps/start.bsp"}, {}).signonnum(1))
            .data());
    for (int k = 0; k < 26; ++k)
        listing.raw(record(100, demo::payload()
                                    .time(static_cast<float>(k))
                                    .clientdata(100 - k)
                                    .update(1 + k % 3, {1, 2, 3}, 45))
                        .data());
    // The store's limit: 3750 * 32 blocks, then three more.
    demo::payload full;
    full.byte(-1).raw(
        record(static_cast<std::int16_t>(0xF000 | 3750), demo::payload().nop().nop()).data());
    full.raw(record(3, demo::payload().time(0.5F)).data());
    // A few blocks for the writes.
    demo::payload small;
    small.byte(2).raw(record(1, demo::payload().signonnum(1)).data());
    for (int k = 0; k < 4; ++k)
        small.raw(record(5, demo::payload().time(static_cast<float>(k)).clientdata(50 + k)).data());
    // A 666 demo with a block cut short at its end.
    demo::payload fitz;
    fitz.byte(4).raw(
        record(1, demo::payload().serverinfo(666, 1, 0, "f", {"maps/f.bsp"}, {})).data());
    fitz.raw(
        record(30, demo::payload().time(2.0F).raw({0xFF, 0x81, 0x80, 0x01, 0x02, 0, 0, 0})).data());
    fitz.raw({0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F});

    const std::string pages = "-3\n\n\n\n\nn\n-3\nxx\n\n-1\n";
    const std::string writes = "-4 0 9\n-2 3 out.dem 5\n-2 -1 old.dem 7\n-2 1 linked.dem 5\n"
                               "-2 2 dev.dem 0\n-2 1 . 0\n0\n-1\n";
    const std::string delete_listing = "-4 -1\n\n\n\nn\n5 -1\nn\n20\n-3\n\n-1\n";
    struct seed {
        const char* name;
        int fault;
        int call;
        const demo::payload* description;
        std::string answers;
    };
    const seed seeds[] = {
        {"pages", 0, 0, &listing, pages},
        {"writes", 0, 0, &small, writes},
        {"write-fails", 1, 2, &small, writes},
        {"flush-fails", 2, 0, &small, writes},
        {"close-fails", 3, 1, &small, writes},
        {"rename-fails", 4, 0, &small, writes},
        {"listing-write", 3, 0, &listing, "-4 10 2000\n-2 1 old.dem 5\n-3\n\n\n-1\n"},
        {"delete-listing", 0, 0, &listing, delete_listing},
        {"store-full", 0, 0, &full, "-3\n\nn\n-4 0 119990\n-2 1 out.dem 3\n-1\n"},
        {"fitz", 3, 0, &fitz, "0\n30\n31\n-3\n-2 1 old.dem 1\n-1\n"},
    };
    bool ok = true;
    for (const seed& s : seeds) {
        demo::file f;
        ok = save(dir / (std::string(s.name) + ".bin"),
                  f.raw(session_input(s.fault, s.call, s.description->data(), s.answers))) &&
             ok;
    }
    return ok;
}

bool cli_seeds(const std::filesystem::path& dir) {
    const std::pair<const char*, const char*> lines[] = {
        {"info", "info\na.dem\nb.dem\nc.dem"},
        {"info-json", "info\n--json\nc.dem\nmissing.dem"},
        {"trace", "trace\nb.dem\n0-3,10,38-"},
        {"times", "times\na.dem\n--all"},
        {"edit", "edit\na.dem\n-o\nout.dem\n--delete\n1-5,9\n--cd\n4\n--roll\n5"},
        {"edit-time", "edit\nc.dem\n-o\n-\n--delete-time\n1.5-3\n--continuous-time"},
        {"edit-short", "edit\nb.dem\n-oout.dem\n-d\n0\n-t\n2-4\n-C\n-c\n-1\n-r\n-7"},
        {"dialogue", "a.dem"},
        {"help", "--help"},
        {"version", "info\n-V"},
        {"wrong", "edit\na.dem\n--bogus\n--cd=x"},
    };
    bool ok = true;
    for (const auto& [name, text] : lines) {
        demo::file f;
        ok = save(dir / (std::string(name) + ".txt"), f.header(text)) && ok;
    }
    return ok;
}

// An input of fuzz_edit, its bytes in the order the target reads them.
class edit_input {
  public:
    edit_input(int protocol, int levels)
        : bytes_{std::uint8_t(protocol), std::uint8_t(levels - 1), 3} {}
    // A level: sign-on stages in blocks of their own when `stages` has bit 0, no final
    // disconnect with bit 1; then its blocks, each as block() gives it.
    edit_input& level(int stages, const std::vector<demo::bytes>& blocks) {
        bytes_.push_back(std::uint8_t(stages));
        bytes_.push_back(std::uint8_t(blocks.size() - 1));
        for (const demo::bytes& b : blocks)
            bytes_.insert(bytes_.end(), b.begin(), b.end());
        paused_ = false;
        return *this;
    }
    // One block: its message bits, the time step (read unless m has bit 0 or the
    // level is paused), then the bytes its messages read, in order.
    demo::bytes block(int m, int m2, const demo::bytes& fields = {}) {
        demo::bytes b = {std::uint8_t(m), std::uint8_t(m2)};
        if ((m & 1) == 0 && !paused_)
            b.push_back(1);
        b.insert(b.end(), fields.begin(), fields.end());
        if ((m & 4) != 0)
            paused_ = !paused_;
        return b;
    }
    // The cut-short byte, the option bits and the bytes the options read, the last
    // byte (info's form, --no-reconnect).
    demo::bytes finish(int cut, int o1, int o2, const demo::bytes& values, int extra) const {
        demo::bytes out = bytes_;
        out.insert(out.end(), {std::uint8_t(cut), std::uint8_t(o1), std::uint8_t(o2)});
        out.insert(out.end(), values.begin(), values.end());
        out.push_back(std::uint8_t(extra));
        return out;
    }

  private:
    demo::bytes bytes_;
    bool paused_ = false;
};

std::vector<demo::bytes> plain(edit_input& in, int count) {
    std::vector<demo::bytes> blocks;
    for (int k = 0; k < count; ++k)
        blocks.push_back(in.block(0, 0));
    return blocks;
}

bool edit_seeds(const std::filesystem::path& dir) {
    std::vector<std::pair<std::string, demo::bytes>> seeds;
    {
        // Pauses with their prints, one still on at the next level: removed, -C.
        edit_input in(0, 2);
        std::vector<demo::bytes> one = plain(in, 2);
        one.push_back(in.block(0x06, 0));
        for (const demo::bytes& b : plain(in, 3))
            one.push_back(b);
        one.push_back(in.block(0x04, 0));
        one.push_back(in.block(0, 0));
        in.level(1, one);
        std::vector<demo::bytes> two = plain(in, 2);
        two.push_back(in.block(0x04, 0));
        for (const demo::bytes& b : plain(in, 4))
            two.push_back(b);
        in.level(0, two);
        seeds.emplace_back("pauses", in.finish(0, 0xC0, 0, {}, 0));
    }
    {
        // An intermission and a finale to trim, under 666.
        edit_input in(1, 2);
        std::vector<demo::bytes> one = plain(in, 3);
        one.push_back(in.block(0x08, 0, {0}));
        for (const demo::bytes& b : plain(in, 12))
            one.push_back(b);
        in.level(1, one);
        std::vector<demo::bytes> two = plain(in, 2);
        two.push_back(in.block(0x08, 0, {1}));
        for (const demo::bytes& b : plain(in, 10))
            two.push_back(b);
        in.level(0, two);
        seeds.emplace_back("trims", in.finish(0, 0, 0x03, {5, 3}, 1));
    }
    {
        // Six light styles of 2000 bytes carried out of a cut: blocks of their own.
        edit_input in(0, 1);
        std::vector<demo::bytes> blocks = plain(in, 3);
        for (int k = 0; k < 6; ++k)
            blocks.push_back(in.block(0x40, 0, {std::uint8_t(k), 250}));
        for (const demo::bytes& b : plain(in, 4))
            blocks.push_back(b);
        in.level(1, blocks);
        seeds.emplace_back("carry", in.finish(0, 0x81, 0, {4, 5}, 0));
    }
    {
        // Whole blocks over a level change under 999, and the state of every kind.
        edit_input in(2, 3);
        for (int level = 0; level < 3; ++level) {
            std::vector<demo::bytes> blocks = plain(in, 2);
            blocks.push_back(in.block(0xF2, 0x1F, {1, 3, 7, 9, 11, 2, 3, 50}));
            blocks.push_back(in.block(0xB0, 0x07, {2, 4, 5, 1, 3}));
            for (const demo::bytes& b : plain(in, 3))
                blocks.push_back(b);
            in.level(level == 2 ? 0 : 1, blocks);
        }
        seeds.emplace_back("whole", in.finish(0, 0x09, 0, {6, 6}, 2));
        seeds.emplace_back("carry-all", in.finish(0, 0x81, 0x1C, {3, 7, 4, 5, 20}, 3));
    }
    {
        // Filters by name and text, and a cut-short end with a time range.
        edit_input in(1, 1);
        std::vector<demo::bytes> blocks = plain(in, 2);
        blocks.push_back(in.block(0x12, 0x0C, {1}));
        blocks.push_back(in.block(0x80, 0x45, {0, 2}));
        for (const demo::bytes& b : plain(in, 5))
            blocks.push_back(b);
        in.level(0, blocks);
        seeds.emplace_back("filters", in.finish(0, 0x30, 0, {2, 3}, 0));
        seeds.emplace_back("cut-short", in.finish(11, 0x04, 0, {2, 10}, 1));
    }
    {
        // The extension's stats and precache behind FTE2 0x08, carried out of a cut.
        edit_input in(3, 1);
        std::vector<demo::bytes> blocks = plain(in, 2);
        for (int k = 0; k < 4; ++k)
            blocks.push_back(in.block(0, 0x01, {std::uint8_t(k)}));
        for (const demo::bytes& b : plain(in, 3))
            blocks.push_back(b);
        in.level(0, blocks);
        seeds.emplace_back("fte", in.finish(0, 0x01, 0, {5, 3}, 0));
    }
    bool ok = true;
    for (const auto& [name, bytes] : seeds) {
        demo::file f;
        ok = save(dir / (name + ".bin"), f.raw(bytes)) && ok;
    }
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
    for (const char* folder : {"console", "payload", "session", "cli", "edit"})
        std::filesystem::create_directories(out / folder, error);
    if (error) {
        std::fprintf(stderr, "make_seeds: cannot create %s\n", argv[1]);
        return 1;
    }
    const bool ok = demo_seeds(out / "demo", argv[2]) && console_seeds(out / "console") &&
                    payload_seeds(out / "payload") && session_seeds(out / "session") &&
                    cli_seeds(out / "cli") && edit_seeds(out / "edit");
    return ok ? 0 : 1;
}
