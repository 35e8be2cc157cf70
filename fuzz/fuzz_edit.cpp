// libFuzzer target: the edits, split and join on a demo that the input describes.
//
// The input is read byte by byte (zeros once it ends): the protocol (15, 666 or 999),
// one to three levels, each a server info, its sign-on and up to 24 blocks whose
// messages the bytes choose (times, prints, pauses with the prints that announce
// them, intermissions, finales, cutscenes, sounds, stats, kills, secrets, light
// styles long enough to carry past a block's size, names, CD tracks, statics and
// baselines, stuffed reconnects), the final disconnect, a cut-short end, and then
// the options of an edit. The demo is written to d.dem in a temporary folder, then
// run through info, the edit with those options, split and join of the parts.
// Every demo written must load and decode to the end of every block, with no cut
// message; when d.dem is whole and ends with its disconnect, joining its parts must
// give it back byte for byte.
#include "cli/cli.h"

#include "demo_builder.h"
#include "edit/state.h"
#include "input/input.h"
#include "load/load.h"
#include "store/store.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string folder;
std::FILE* no_input;

// The input's bytes in order, then zeros.
struct input_bytes {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    int next() { return at < size ? data[at++] : 0; }
};

void fail(const char* what, const std::string& name) {
    std::fprintf(stderr, "fuzz_edit: %s: %s\n", name.c_str(), what);
    std::abort();
}

void remove_folder() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

void enter_folder() {
    static const bool entered = chdir(folder.c_str()) == 0;
    if (!entered)
        std::abort();
}

// The protocols a described demo is recorded under; fte is 666 behind the prefix
// FTE2 0x08 (replacement deltas), which makes the extension's stat codes legible.
enum class dialect : std::uint8_t { netquake, fitz, rmq, fte };

demo::payload server_info(dialect d) {
    const std::vector<std::string> models = {"maps/fuzz.bsp", "progs/player.mdl"};
    const std::vector<std::string> sounds = {"misc/talk.wav", "weapons/rocket.wav"};
    if (d == dialect::netquake || d == dialect::fitz)
        return demo::payload().serverinfo(d == dialect::fitz ? 666 : 15, 4, 0, "Fuzz Level", models,
                                          sounds);
    demo::payload p;
    p.byte(11);
    if (d == dialect::fte)
        p.lng(0x32455446).lng(0x08).lng(666);
    else
        p.lng(999).lng(0);
    p.byte(4).byte(0).str("Fuzz Level");
    for (const std::string& model : models)
        p.str(model);
    p.str("");
    for (const std::string& sound : sounds)
        p.str(sound);
    return p.str("");
}

// A static, baseline or static sound under protocol 15's layouts.
void add_entity(demo::payload& p, int kind) {
    if (kind == 2) {
        p.byte(29).coord(1).coord(2).coord(3).byte(1).byte(255).byte(64);
        return;
    }
    if (kind == 1)
        p.byte(22).shrt(7);
    else
        p.byte(20);
    p.byte(1).byte(0).byte(0).byte(0);
    for (int axis = 0; axis < 3; ++axis)
        p.coord(static_cast<float>(axis)).angle(0);
}

// The messages of 666 and 999: sky, fog, baseline2, static2, static sound 2.
void add_extended(demo::payload& p, int kind) {
    switch (kind % 5) {
    case 0:
        p.byte(37).str("sky1");
        return;
    case 1:
        p.byte(41).byte(10).byte(20).byte(30).byte(40).shrt(100);
        return;
    case 2:
    case 3:
        if (kind % 5 == 2)
            p.byte(42).shrt(9);
        else
            p.byte(43);
        p.byte(0).byte(1).byte(0).byte(0).byte(0);
        for (int axis = 0; axis < 3; ++axis)
            p.coord(0).angle(0);
        return;
    default:
        p.byte(44).coord(1).coord(2).coord(3).shrt(2).byte(255).byte(64);
        return;
    }
}

// The extension's stats and precaches, in place of the entities, sounds and client
// data whose layouts it changes.
void add_fte(demo::payload& p, int kind) {
    switch (kind % 4) {
    case 0:
        p.byte(51).byte(kind % 32).byte(kind);
        return;
    case 1:
        p.byte(79).byte(kind % 32).flt(static_cast<float>(kind) * 1.5F);
        return;
    case 2:
        p.byte(78).byte(kind % 32).str("stat");
        return;
    default:
        p.byte(54).shrt(kind % 64).str("progs/extra.mdl");
        return;
    }
}

// One block of play; `clock` and `paused` carry the level's time and pause state.
demo::payload play_block(input_bytes& in, dialect d, float& clock, bool& paused) {
    const bool extended = d != dialect::netquake;
    const bool fte = d == dialect::fte;
    const int m = in.next();
    const int m2 = in.next();
    demo::payload p;
    if ((m & 0x01) == 0) {
        if (!paused)
            clock += 0.1F * static_cast<float>(1 + in.next() % 4);
        p.time(clock);
    }
    if ((m & 0x02) != 0)
        p.print("hello\n");
    if ((m & 0x04) != 0) {
        p.print(paused ? "player unpaused the game\n" : "player paused the game\n");
        p.byte(24).byte(paused ? 0 : 1);
        paused = !paused;
    }
    if ((m & 0x08) != 0) {
        const int screen = in.next() % (extended ? 3 : 2);
        if (screen == 0)
            p.byte(30);
        else
            p.byte(screen == 1 ? 31 : 34).str("The end");
    }
    if ((m & 0x10) != 0 && !fte)
        p.sound(1, 1 + in.next() % 2, {0, 0, 0});
    if ((m & 0x20) != 0) {
        const int kind = in.next();
        if (kind % 3 == 0)
            p.updatestat(kind % 32, kind);
        else
            p.byte(kind % 3 == 1 ? 27 : 28);
    }
    if ((m & 0x40) != 0) {
        // Up to four styles of up to 2040 bytes: more than a block holds.
        const int style = in.next();
        const std::string text(static_cast<std::size_t>(in.next()) * 8, 'm');
        for (int k = 0; k <= style >> 6; ++k)
            p.lightstyle((style + k) % 64, text);
    }
    if ((m & 0x80) != 0) {
        const int kind = in.next();
        switch (kind % 5) {
        case 0:
            p.cdtrack(kind % 11, kind % 11);
            break;
        case 1:
            p.setview(1 + kind % 4);
            break;
        case 2:
            p.byte(13).byte(kind % 4).str("ranger");
            break;
        case 3:
            p.byte(14).byte(kind % 4).shrt(kind);
            break;
        default:
            p.byte(17).byte(kind % 4).byte(kind);
            break;
        }
    }
    if ((m2 & 0x01) != 0)
        fte ? add_fte(p, in.next()) : add_entity(p, in.next() % 3);
    if ((m2 & 0x02) != 0 && extended && !fte)
        add_extended(p, in.next());
    if ((m2 & 0x04) != 0)
        p.centerprint((m2 & 0x40) != 0 ? "Grenade 3" : "Hello");
    if ((m2 & 0x08) != 0)
        p.stufftext("reconnect\n");
    if ((m2 & 0x10) != 0 && !fte)
        p.clientdata(100 - in.next() % 100);
    if (p.size() == 0 || (m2 & 0x20) != 0)
        p.nop();
    return p;
}

// Writes d.dem from the description; true when the demo is whole (not cut short)
// and ends with the disconnect, as the engine writes it.
bool write_demo(input_bytes& in, std::int32_t& blocks, std::int32_t& version) {
    const auto d = static_cast<dialect>(in.next() % 4);
    version = d == dialect::netquake ? 15 : d == dialect::rmq ? 999 : 666;
    const int levels = 1 + in.next() % 3;
    demo::file f;
    f.track(in.next() % 12);
    blocks = 0;
    bool disconnect = false;
    for (int level = 0; level < levels; ++level) {
        const int stages = in.next();
        f.block({0, 0, 0}, server_info(d).signonnum(1));
        if ((stages & 1) != 0) {
            f.block({0, 0, 0}, demo::payload().signonnum(2));
            f.block({0, 0, 0}, demo::payload().signonnum(3));
            blocks += 2;
        }
        float clock = 1.0F;
        bool paused = false;
        const int count = 1 + in.next() % 24;
        for (int k = 0; k < count; ++k) {
            demo::payload p = play_block(in, d, clock, paused);
            disconnect = level + 1 == levels && k + 1 == count && (stages & 2) == 0;
            if (disconnect)
                p.disconnect();
            f.block({static_cast<float>(k), 2.0F * static_cast<float>(k), 0}, p);
        }
        blocks += 1 + count;
    }
    const int cut = in.next();
    demo::bytes bytes = f.data();
    const bool whole = (cut & 1) == 0;
    if (!whole)
        bytes.resize(bytes.size() - std::min<std::size_t>(bytes.size() - 3, 1 + cut / 2 % 40));
    demo::file out;
    if (!out.raw(bytes).save("d.dem"))
        fail("cannot write", "d.dem");
    return whole && disconnect;
}

std::vector<std::string> edit_options(input_bytes& in, std::int32_t blocks) {
    static const char* const filters[] = {"print",
                                          "print:hello",
                                          "centerprint:Grenade",
                                          "sound:talk",
                                          "svc_sound",
                                          "lightstyle",
                                          "stufftext:reconnect",
                                          "cdtrack",
                                          "updatestat",
                                          "killedmonster",
                                          "spawnstatic",
                                          "skybox",
                                          "fog",
                                          "svc_spawnstaticsound2",
                                          "setview",
                                          "updatename"};
    const int o1 = in.next();
    const int o2 = in.next();
    std::vector<std::string> args;
    const auto block = [&in, blocks] { return in.next() % (blocks + 2); };
    const auto seconds = [&in] { return std::to_string(in.next() / 10.0); };
    for (int k = 0; k < 2; ++k) {
        if ((o1 & (1 << k)) == 0)
            continue;
        const int a = block();
        const int b = a + in.next() % 8;
        args.insert(args.end(), {"-d", std::to_string(a) + "-" + std::to_string(b)});
    }
    if ((o1 & 0x04) != 0) {
        const double from = in.next() / 10.0;
        args.insert(args.end(),
                    {"-t", std::to_string(from) + "-" + std::to_string(from + in.next() / 10.0)});
    }
    if ((o1 & 0x08) != 0)
        args.emplace_back("--whole-blocks");
    for (int k = 0; k < 2; ++k)
        if ((o1 & (0x10 << k)) != 0)
            args.insert(args.end(), {"--remove", filters[in.next() % 16]});
    if ((o1 & 0x40) != 0)
        args.emplace_back("--remove-pauses");
    if ((o1 & 0x80) != 0)
        args.emplace_back("-C");
    if ((o2 & 0x01) != 0)
        args.insert(args.end(), {"--trim-intermission", seconds()});
    if ((o2 & 0x02) != 0)
        args.insert(args.end(), {"--trim-finale", seconds()});
    if ((o2 & 0x04) != 0)
        args.insert(args.end(), {"--cd", std::to_string(in.next())});
    if ((o2 & 0x08) != 0)
        args.insert(args.end(), {"--roll", std::to_string(in.next() % 16)});
    if ((o2 & 0x10) != 0)
        args.insert(args.end(), {"-d", std::to_string(block()) + "-"});
    return args;
}

int run(const std::vector<std::string>& words) {
    std::vector<std::string> all = {"kelvane"};
    all.insert(all.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& word : all)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::clearerr(no_input);
    console_in = no_input;
    // Every input names a command, so the dialogue is never started.
    const int status =
        cli_main(static_cast<int>(all.size()), argv.data(), [](const char*) { return 0; });
    std::fflush(stdout);
    kelvane_reset();
    if (status < 0 || status > 2)
        fail("exit status out of range", words[0]);
    return status;
}

// The demo loads whole, and every block decodes to its end with no message cut.
void check_demo(const std::string& name) {
    loaded_demo demo;
    if (load_demo(name, "", demo) != demo_opened::loaded || demo.not_a_demo != nullptr ||
        demo.stopped_early || last_block_cut())
        fail("does not load whole", name);
    std::vector<message_span> spans;
    for (std::int32_t p = 0; p < demo.count; ++p) {
        if (!fetch_block(find_index(p)))
            fail("a block cannot be read", name);
        index_block(find_index(p), spans);
        if (!spans.empty() && !spans.back().whole)
            fail("a block does not decode to its end", name);
    }
    kelvane_reset();
}

std::vector<std::string> parts() {
    std::vector<std::string> names;
    for (int k = 1;; ++k) {
        const std::string name = "p-" + std::to_string(k) + ".dem";
        std::error_code error;
        if (!fs::exists(name, error))
            return names;
        names.push_back(name);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (fs::temp_directory_path() / "kelvane-edit-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        return 1;
    folder = pattern;
    std::atexit(remove_folder);
    no_input = std::fopen("/dev/null", "rb");
    return no_input == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    enter_folder();
    input_bytes in{data, size};
    std::int32_t blocks = 0;
    std::int32_t version = 15;
    const bool as_recorded = write_demo(in, blocks, version);
    const std::vector<std::string> options = edit_options(in, blocks);
    // Whole blocks may take the first server info (with a warning): the blocks after
    // it are then read under protocol 15, which only a demo of 15 decodes under.
    const bool blind = version != 15 &&
                       std::find(options.begin(), options.end(), "--whole-blocks") != options.end();
    const int extra = in.next();
    run({"info", (extra & 1) != 0 ? "--json" : "--", "d.dem"});
    run({"times", "--all", "d.dem"});
    std::vector<std::string> edit = {"edit", "d.dem", "-o", "out.dem"};
    edit.insert(edit.end(), options.begin(), options.end());
    if (run(edit) == 0 && !blind)
        check_demo("out.dem");
    if (run({"split", "d.dem", "-o", "p"}) == 0) {
        const std::vector<std::string> names = parts();
        for (const std::string& name : names)
            check_demo(name);
        std::vector<std::string> join = {"join"};
        join.insert(join.end(), names.begin(), names.end());
        join.insert(join.end(), {"-o", "j.dem"});
        if ((extra & 2) != 0)
            join.emplace_back("--no-reconnect");
        if (run(join) != 0)
            fail("the parts do not join", "j.dem");
        check_demo("j.dem");
        if (as_recorded && (extra & 2) == 0 && demo::read_file("j.dem") != demo::read_file("d.dem"))
            fail("the joined parts differ from the demo", "j.dem");
    }
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(".", ignored))
        fs::remove_all(entry.path(), ignored);
    return 0;
}
