// Tests of the message index and of the game state that messages leave behind.
#include "edit/state.h"

#include "edit/blocks.h"

#include "capture.h"
#include "message/protocol.h"
#include "message/reader.h"
#include "store/store.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using StateTest = StoreTest;
using demo::bytes;
using demo::join;
using demo::payload;

// A server info with one client, one model and two sounds. The version matters to the tests, since
// it decides whether the extended codes behind it are read as messages.
payload serverinfo(std::int32_t version = 15) {
    payload p;
    p.serverinfo(version, 1, 0, "The Slipgate Complex", {"maps/e1m1.bsp"},
                 {"weapons/r_exp3.wav", "misc/talk.wav"});
    return p;
}

// The bytes of every carried message, one after the other.
bytes carried_bytes(const game_state& state) {
    bytes out;
    // The references come in the order in which a cut would write them, so comparing the joined
    // bytes checks order as well as content.
    for (const message_ref& ref : state_carried(state)) {
        // A reference holds a slot and an offset, not the bytes themselves, so the blocks must
        // still be loaded and unchanged when this runs.
        const std::uint8_t* data = net_message[ref.slot].data + ref.offset;
        out.insert(out.end(), data, data + ref.length);
    }
    return out;
}

TEST_F(StateTest, IndexListsEveryMessageWithItsCodeAndLength) {
    payload p;
    p.time(1.5F).print("hi\n").killedmonster().clientdata().nop();
    load_demo_blocks({p});
    std::vector<message_span> spans;
    index_block(0, spans);
    // time 5 bytes, print 1 + "hi\n" + zero, kill 1, client data (mask 0x4201:
    // 3 mask bytes, view height, items long, weapon model, health short, 6 bytes)
    const std::vector<std::int32_t> lengths = {5, 5, 1, 17, 1};
    const std::vector<int> codes = {svc_time, svc_print, svc_killedmonster, svc_clientdata,
                                    svc_nop};
    // Must hold before the loop, which uses the span numbers to index both expected lists.
    ASSERT_EQ(spans.size(), lengths.size());
    std::int32_t offset = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        // Spans leave no gap and do not overlap: each begins where the one before it ended, here
        // at 0, 5, 10, 11 and 28.
        EXPECT_EQ(spans[i].offset, offset) << i;
        EXPECT_EQ(spans[i].length, lengths[i]) << i;
        EXPECT_EQ(spans[i].code, codes[i]) << i;
        EXPECT_TRUE(spans[i].whole) << i;
        // Nothing in this demo announces an extended protocol. In the kept-index test, where the
        // block follows a server info of 666, the flag is true.
        EXPECT_FALSE(spans[i].extended) << i;
        offset += lengths[i];
    }
    // The lengths add up to 29, the whole payload, so no byte is left outside a message.
    EXPECT_EQ(offset, static_cast<std::int32_t>(p.size()));
}

TEST_F(StateTest, IndexMarksACutShortLastMessage) {
    payload p;
    p.time(1.0F).print("cut short");
    bytes data = p.data();
    data.pop_back(); // the string's zero
    // Takes the last letter too. Of 5 + 11 bytes 14 remain, and the print is left as 9 bytes from
    // offset 5.
    data.pop_back();
    // Only the message is cut, not the block: the block's length matches the shortened payload, so
    // loading ends normally.
    ASSERT_EQ(load_demo_blocks({payload().raw(data)}), load_result::ended);
    std::vector<message_span> spans;
    index_block(0, spans);
    ASSERT_EQ(spans.size(), 2U);
    EXPECT_TRUE(spans[0].whole);
    EXPECT_FALSE(spans[1].whole);
    // The cut message's span reaches to the payload's end and not to where its missing zero would
    // have been.
    EXPECT_EQ(spans[1].offset + spans[1].length, static_cast<std::int32_t>(data.size()));
}

// A sequence of blocks and the state after the last of them.
struct state_case {
    const char* what;
    // Block i of the list is loaded into slot i and applied in that order.
    std::vector<payload> blocks;
    // Only the stats that differ from 0; the test expects all other indexes to be 0.
    std::vector<std::pair<int, std::int32_t>> stats; // index, value
    // -1 when no CD track message has come since the start or the last server info.
    std::int32_t cd_track;
    std::int32_t paused;
    // 0, or the code of the last message that set a screen mode.
    std::int32_t screen;
    // The messages that must survive, in the order in which they came.
    payload carried;
};

// Takes ints so that message codes and field values can stand together in one list.
payload msg(const std::vector<int>& raw) {
    payload p;
    for (const int b : raw)
        p.byte(b);
    return p;
}

std::vector<state_case> state_cases() {
    payload stat14_3;
    stat14_3.updatestat(STAT_MONSTERS, 3);
    payload stat14_9;
    stat14_9.updatestat(STAT_MONSTERS, 9);
    payload stat12_20;
    stat12_20.updatestat(STAT_TOTALMONSTERS, 20);
    payload kill;
    kill.killedmonster();
    const payload secret = msg({svc_foundsecret});
    payload style_a;
    style_a.lightstyle(5, "a");
    payload style_m;
    style_m.lightstyle(5, "m");
    payload style0;
    style0.lightstyle(0, "z");
    payload name1;
    name1.byte(svc_updatename).byte(1).str("ranger");
    payload name1b;
    name1b.byte(svc_updatename).byte(1).str("grunt");
    const payload frags1 = msg({svc_updatefrags, 1, 4, 0});
    const payload colors1 = msg({svc_updatecolors, 1, 0x4D});
    payload cd4;
    cd4.cdtrack(4, 4);
    payload cd6;
    cd6.cdtrack(6, 6);
    const payload pause_on = msg({svc_setpause, 1});
    const payload pause_off = msg({svc_setpause, 0});
    const payload intermission = msg({svc_intermission});
    payload finale;
    finale.byte(svc_finale).str("The end");
    payload setview;
    setview.setview(1);
    // A static entity: model, frame, colormap, skin, then coord and angle per axis.
    const payload spawnstatic = msg({svc_spawnstatic, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // A static sound: coords, sound number, volume, attenuation.
    const payload staticsound = msg({svc_spawnstaticsound, 0, 0, 0, 0, 0, 0, 2, 255, 64});
    payload time;
    time.time(2.0F);
    payload print;
    print.print("not kept\n");
    payload sound;
    sound.sound(1, 1, {0, 0, 0});
    payload ending;
    ending.disconnect();
    const payload info = serverinfo();

    std::vector<state_case> cases;
    // A carried message keeps its place in the stream and is not grouped by kind. Where a later
    // message replaces an earlier one, the earlier drops out and the new one stands at its own
    // place.
    cases.push_back({"nothing kept of time, prints and sounds",
                     {join({time, print, sound})},
                     {},
                     -1,
                     0,
                     0,
                     {}});
    // A stat message sets the value and each kill adds 1: 3, then 5 after two kills, then 9, then
    // 10. The first stat message is dropped, but the two kills before the second one stay in the
    // carried list; replaying that list still ends at 10.
    cases.push_back({"the last stat per index, kills counted on top",
                     {join({stat14_3, stat12_20}), join({kill, kill}), join({stat14_9, kill})},
                     {{STAT_MONSTERS, 10}, {STAT_TOTALMONSTERS, 20}},
                     -1,
                     0,
                     0,
                     join({stat12_20, kill, kill, stat14_9, kill})});
    cases.push_back({"secrets add to stat 13",
                     {join({secret, secret})},
                     {{STAT_SECRETS, 2}},
                     -1,
                     0,
                     0,
                     join({secret, secret})});
    // Replacement goes by style number: "m" takes the place of "a" for style 5, while style 0 is
    // left alone.
    cases.push_back({"the last light style per style",
                     {join({style_a, style0}), style_m},
                     {},
                     -1,
                     0,
                     0,
                     join({style0, style_m})});
    // Name, frags and colours of slot 1 are kept apart, so a new name replaces the old name only.
    cases.push_back({"the last name, frags and colours per slot",
                     {join({name1, frags1, colors1}), name1b},
                     {},
                     -1,
                     0,
                     0,
                     join({frags1, colors1, name1b})});
    cases.push_back({"the last CD track, pause and view",
                     {join({cd4, pause_on, setview}), join({cd6, pause_off})},
                     {},
                     6,
                     0,
                     0,
                     join({setview, cd6, pause_off})});
    // Intermission and finale share one place, so the later one alone is carried.
    cases.push_back({"the screen mode is the last of intermission and finale",
                     {intermission, finale},
                     {},
                     -1,
                     0,
                     svc_finale,
                     join({finale})});
    // Statics have no number by which one could replace another, so even two identical ones are
    // both carried.
    cases.push_back({"statics every one",
                     {join({spawnstatic, staticsound}), spawnstatic},
                     {},
                     -1,
                     0,
                     0,
                     join({spawnstatic, staticsound, spawnstatic})});
    // The server info clears stats, track, styles and pause. The single kill after it therefore
    // counts from 0 and not from 9. The server info itself is not among the carried messages.
    cases.push_back({"a server info starts afresh",
                     {join({stat14_9, kill, cd4, style_a, pause_on}), info, join({cd6, kill})},
                     {{STAT_MONSTERS, 1}},
                     6,
                     0,
                     0,
                     join({cd6, kill})});
    // The reset takes effect at the message and not at the block's edge: the stat before it is
    // lost and the one behind it stays. The closing disconnect is not carried.
    cases.push_back({"a server info in the middle of a block",
                     {join({stat14_9, info, stat12_20, ending})},
                     {{STAT_TOTALMONSTERS, 20}},
                     -1,
                     0,
                     0,
                     join({stat12_20})});
    return cases;
}

TEST_F(StateTest, MessageSequencesLeaveTheirState) {
    for (const state_case& c : state_cases()) {
        // Each row loads its blocks from slot 0 again, so nothing of the row before may remain.
        reset_all();
        load_demo_blocks(c.blocks);
        game_state state;
        // The order matters, since later messages replace or add to what earlier ones left.
        for (std::size_t i = 0; i < c.blocks.size(); ++i)
            state_apply_block(state, static_cast<std::int32_t>(i));
        // Starts with zeros and is compared as a whole, so a change to a stat that the row does
        // not name fails too.
        std::array<std::int32_t, 256> stats{};
        for (const auto& [index, value] : c.stats)
            stats[static_cast<std::size_t>(index)] = value;
        EXPECT_EQ(state.stats, stats) << c.what;
        EXPECT_EQ(state.cd_track, c.cd_track) << c.what;
        EXPECT_EQ(state.paused, c.paused) << c.what;
        EXPECT_EQ(state.screen, c.screen) << c.what;
        EXPECT_EQ(carried_bytes(state), c.carried.data()) << c.what;
    }
}

TEST_F(StateTest, ExtendedCodesCountOnlyUnder666And999) {
    payload fog;
    fog.byte(svc_fog).byte(10).byte(1).byte(2).byte(3).shrt(0);
    payload sky;
    sky.byte(svc_skybox).str("mountain");
    payload fog2;
    fog2.byte(svc_fog).byte(20).byte(1).byte(2).byte(3).shrt(0);
    // A baseline of 666: entity short, bits byte, model byte, frame, colormap,
    // skin, then coord and angle per axis.
    const payload baseline2 =
        msg({svc_spawnbaseline2, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // The second block has no server info of its own and is read under the 666 of the first.
    load_demo_blocks({join({serverinfo(666), fog, sky, baseline2}), fog2});
    game_state state;
    state_apply_block(state, 0);
    state_apply_block(state, 1);
    // Both fogs share one place, so the second replaces the first and comes last, behind the sky
    // and the baseline.
    EXPECT_EQ(carried_bytes(state), join({sky, baseline2, fog2}).data());
    // Under 15 the same codes are illegible bytes, none of which is kept.
    reset_all();
    load_demo_blocks({join({serverinfo(15), msg({svc_fog, svc_skybox, svc_spawnbaseline2})})});
    // The same state object is used again; without this it would still hold the references of the
    // first half.
    state_reset(state);
    state_apply_block(state, 0);
    EXPECT_TRUE(state_carried(state).empty());
}

// The FTE codes, applied from their bytes as the decoders of the extension find them.
TEST_F(StateTest, FteStatBaselineStaticAndPrecacheCodes) {
    struct fte_case {
        const char* what;
        bytes message;
        int stat;           // -1: no numeric stat changes
        std::int32_t value; // its value after
        bool kept;          // a cut carries it
    };
    payload flt;
    // 3.75 is expected as 3 in the integer stats: the fraction is cut off, as rounding would give
    // 4.
    flt.byte(svcfte_updatestatfloat).byte(STAT_SECRETS).flt(3.75F);
    payload str;
    // Index 3 is a string stat here, so it must leave the numeric stat 3 at 0.
    str.byte(svcfte_updatestatstring).byte(3).str("text");
    payload precache;
    precache.byte(svcdp_precache).shrt(0x4000 | 3).str("te_explosion");
    const std::vector<fte_case> cases = {
        {"byte stat", {svcdp_updatestatbyte, STAT_MONSTERS, 7}, STAT_MONSTERS, 7, true},
        {"float stat", flt.data(), STAT_SECRETS, 3, true},
        {"string stat", str.data(), -1, 0, true},
        {"entity-delta baseline", {svcfte_spawnbaseline2, 1, 0, 0}, -1, 0, true},
        {"entity-delta static", {svcfte_spawnstatic2, 0x01, 0x10}, -1, 0, true},
        {"precache", precache.data(), -1, 0, true},
        {"an illegible byte 51", {svcdp_updatestatbyte}, -1, 0, false},
    };
    for (const fte_case& c : cases) {
        load_block(c.message, 0);
        game_state state;
        // Built by hand from the whole message and marked whole and extended, so state_apply is
        // tested without the index. The lone code byte is marked the same way and still must not
        // be kept, since its index and value are not there.
        const message_span span{0, static_cast<std::int32_t>(c.message.size()), c.message[0], true,
                                true};
        state_apply(state, 0, net_message[0].data, span);
        std::array<std::int32_t, 256> stats{};
        // Keeps the -1 of rows without a numeric stat from being turned into a huge array index.
        if (c.stat >= 0)
            stats[static_cast<std::size_t>(c.stat)] = c.value;
        EXPECT_EQ(state.stats, stats) << c.what;
        EXPECT_EQ(state_carried(state).size(), c.kept ? 1U : 0U) << c.what;
    }
    // The byte and float forms replace svc_updatestat of the same index; the string
    // stats are their own.
    payload set;
    // Three messages for the same index: 6 bytes at 0, 4 bytes at 6 and 3 bytes at 10. The spans
    // below rely on these offsets.
    set.updatestat(STAT_MONSTERS, 2)
        .byte(svcfte_updatestatstring)
        .byte(STAT_MONSTERS)
        .str("x")
        .byte(svcdp_updatestatbyte)
        .byte(STAT_MONSTERS)
        .byte(5);
    load_block(set.data(), 0);
    game_state state;
    state_apply(state, 0, net_message[0].data, {0, 6, svc_updatestat, true, true});
    state_apply(state, 0, net_message[0].data, {6, 4, svcfte_updatestatstring, true, true});
    state_apply(state, 0, net_message[0].data, {10, 3, svcdp_updatestatbyte, true, true});
    const std::vector<message_ref> kept = state_carried(state);
    ASSERT_EQ(kept.size(), 2U);
    // The message at 0 is gone, replaced by the byte form at 10; the string stat between them
    // stays although its index is the same.
    EXPECT_EQ(kept[0].offset, 6);
    EXPECT_EQ(kept[1].offset, 10);
    EXPECT_EQ(state.stats[STAT_MONSTERS], 5);
}

} // namespace

namespace {

using IndexKeepTest = StoreTest;

TEST_F(IndexKeepTest, AKeptIndexStandsForTheWalkUntilThePayloadChanges) {
    payload p;
    p.time(1.0F).print("hi\n").killedmonster();
    // Block 0 announces protocol 666, so block 1, the one indexed below, is read under it.
    ASSERT_EQ(load_demo_blocks({serverinfo(666), p}), load_result::ended);
    // A global switch, turned off again at the end of the test.
    keep_indexes(true);
    std::vector<message_span> walked;
    index_block(1, walked);
    // Taken right after the walk, as the state that a later use of the kept index must leave as
    // well.
    const protocol_state after_walk = state_now();
    ASSERT_EQ(walked.size(), 3U);
    // Read again under another protocol state: the kept index, and what the walk
    // leaves (the block's protocol state, the block read to its end).
    put_protocol_of(15, 0, 0, 0);
    std::vector<message_span> kept;
    index_block(1, kept);
    ASSERT_EQ(kept.size(), walked.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].offset, walked[i].offset) << i;
        EXPECT_EQ(kept[i].length, walked[i].length) << i;
        EXPECT_EQ(kept[i].code, walked[i].code) << i;
        // Still true although the protocol was just set to 15, so the flags are those of the first
        // walk.
        EXPECT_TRUE(kept[i].extended) << i;
    }
    EXPECT_EQ(state_now(), after_walk);
    // Callers find the cursor and the failed-read flag as a real walk to the end leaves them, even
    // when the index came from the kept copy.
    EXPECT_EQ(msg_readcount, net_message[1].cursize);
    EXPECT_EQ(msg_badread, 1);
    // The print dropped: the index is the new payload's, time (5 bytes) then kill.
    rebuild(1, kept, {true, false, true});
    std::vector<message_span> rebuilt;
    index_block(1, rebuilt);
    // An index kept from the old payload would still list three messages, with the kill at 10 and
    // not at 5.
    ASSERT_EQ(rebuilt.size(), 2U);
    EXPECT_EQ(rebuilt[0].code, svc_time);
    EXPECT_EQ(rebuilt[1].offset, 5);
    EXPECT_EQ(rebuilt[1].code, svc_killedmonster);
    keep_indexes(false);
}

} // namespace
