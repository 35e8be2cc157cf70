// The entity state of the replacement-delta stream, applied entry by entry.
#include "edit/entities.h"

#include "edit/cuts.h"
#include "store/store.h"

#include "capture.h"
#include "message/bits.h"
#include "message/protocol.h"
#include "store/bytes.h"

#include <gtest/gtest.h>

namespace {

entity_delta delta(std::int32_t number, std::uint32_t bits, const entity_values& values) {
    return {number, bits, values};
}

entity_entry change(std::int32_t number, std::uint32_t bits, const entity_values& values) {
    return {entity_entry_kind::delta, delta(number, bits, values)};
}

entity_entry removal(std::int32_t number) {
    return {entity_entry_kind::remove, delta(number, 0, {})};
}

entity_values at(float x, float y, float z) {
    entity_values v;
    v.origin = {x, y, z};
    return v;
}

// Entity 3 with a baseline at (10, 20, 30), model 7 and frame 2.
entity_table with_baseline() {
    entity_table table;
    entity_values base = at(10, 20, 30);
    base.model = 7;
    base.frame = 2;
    entity_set_baseline(table, delta(3, ue_originxy | ue_originz | ue_model | ue_frame, base));
    return table;
}

TEST(EntityTable, FirstDeltaStartsFromTheBaseline) {
    entity_table table = with_baseline();
    EXPECT_TRUE(live_entities(table).empty());
    entity_apply_entry(table, change(3, ue_originz, at(0, 0, 99)));
    ASSERT_EQ(live_entities(table), std::vector<std::int32_t>{3});
    const entity_values& now = table.current[3];
    EXPECT_EQ(now.origin, (std::array<float, 3>{10, 20, 99}));
    EXPECT_EQ(now.model, 7U);
    EXPECT_EQ(now.frame, 2U);
    // Untouched fields keep the empty state's defaults.
    EXPECT_EQ(now.alpha, 255);
    EXPECT_EQ(now.scale, 16);
}

TEST(EntityTable, LaterDeltasChangeOnlyTheirFields) {
    entity_table table = with_baseline();
    entity_apply_entry(table, change(3, ue_originz, at(0, 0, 99)));
    entity_values frame;
    frame.frame = 5;
    entity_apply_entry(table, change(3, ue_frame, frame));
    EXPECT_EQ(table.current[3].origin, (std::array<float, 3>{10, 20, 99}));
    EXPECT_EQ(table.current[3].frame, 5U);
    // RESET starts from the baseline again: z and the frame come back.
    entity_apply_entry(table, change(3, ue_reset | ue_originxy, at(1, 2, 0)));
    EXPECT_EQ(table.current[3].origin, (std::array<float, 3>{1, 2, 30}));
    EXPECT_EQ(table.current[3].frame, 2U);
}

TEST(EntityTable, RemovedAndResetEntitiesLeaveTheView) {
    entity_table table = with_baseline();
    entity_apply_entry(table, change(3, ue_originz, at(0, 0, 99)));
    entity_apply_entry(table, change(300, ue_originxy, at(5, 6, 0)));
    EXPECT_EQ(live_entities(table), (std::vector<std::int32_t>{3, 300}));
    entity_apply_entry(table, removal(3));
    EXPECT_EQ(live_entities(table), std::vector<std::int32_t>{300});
    // A removed entity that comes back starts from its baseline, not its last state.
    entity_apply_entry(table, change(3, ue_originxy, at(1, 1, 0)));
    EXPECT_EQ(table.current[3].origin, (std::array<float, 3>{1, 1, 30}));
    entity_apply_entry(table, {entity_entry_kind::reset_all, {}});
    EXPECT_TRUE(live_entities(table).empty());
    EXPECT_EQ(entity_baseline(table, 3).model, 7U); // baselines stay
    entity_table_reset(table);
    EXPECT_EQ(entity_baseline(table, 3).model, 0U); // a server info forgets them
}

TEST(EntityTable, PredictionFieldsComeAllTogether) {
    entity_table table;
    entity_values moving;
    moving.pred_bits = up_velocityxy | up_velocityz;
    moving.velocity = {80, -16, 200};
    entity_apply_entry(table, change(1, ue_predinfo, moving));
    EXPECT_EQ(table.current[1].velocity, (std::array<std::int16_t, 3>{80, -16, 200}));
    entity_values still;
    still.pred_bits = up_velocityz;
    still.velocity = {0, 0, -8};
    entity_apply_entry(table, change(1, ue_predinfo, still));
    EXPECT_EQ(table.current[1].velocity, (std::array<std::int16_t, 3>{0, 0, -8}));
    // A delta without prediction fields keeps them.
    entity_apply_entry(table, change(1, ue_originz, at(0, 0, 4)));
    EXPECT_EQ(table.current[1].velocity[2], -8);
}

using EntityRead = StoreTest;

// QuakeSpasm-Spiked's default: float coords, short angles; RD, PI and NS on.
constexpr codec_protocol qss{999, 0x12, 0x40000000, 0x6B};

// The entries of the code 86 that `bytes` holds, read under `state`.
std::vector<entity_entry> entries_of(const std::vector<std::uint8_t>& bytes, codec_protocol state) {
    codec_message m;
    EXPECT_EQ(codec_read(bytes.data(), static_cast<std::int32_t>(bytes.size()), 0, state, m),
              static_cast<std::int32_t>(bytes.size()));
    EXPECT_EQ(m.code, 86);
    std::vector<entity_entry> out;
    stream_entries(m, out);
    return out;
}

float float_of(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
    return get_le_float(std::array<std::uint8_t, 4>{b0, b1, b2, b3}.data());
}

// The worked examples of the extension's notes.
const std::vector<std::uint8_t> qss_example = {
    0x56, 0xaa, 0x01, 0x5b, 0x64, 0xf7, 0x40, 0x37, 0x00, 0x1e, 0x00, 0x00, 0x40, 0xc2, 0xee,
    0x43, 0xa1, 0x43, 0x25, 0x94, 0xf7, 0xc2, 0x76, 0xbf, 0x60, 0x3e, 0xeb, 0x7e, 0x00, 0x00};

TEST_F(EntityRead, OneEntityOfQuakeSpasmSpiked) {
    const std::vector<entity_entry> entries = entries_of(qss_example, qss);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].kind, entity_entry_kind::delta);
    EXPECT_EQ(entries[0].delta.number, 55);
    EXPECT_EQ(entries[0].delta.bits, 0x1EU);
    const entity_values& v = entries[0].delta.values;
    EXPECT_EQ(v.origin[0], -48.0F);
    EXPECT_EQ(v.origin[1], float_of(0xee, 0x43, 0xa1, 0x43));
    EXPECT_EQ(v.origin[2], float_of(0x25, 0x94, 0xf7, 0xc2));
    EXPECT_EQ(v.angles[0], static_cast<float>(-16522 * 360.0 / 65536.0));
    EXPECT_EQ(v.angles[2], static_cast<float>(15968 * 360.0 / 65536.0));
    EXPECT_EQ(v.angles[1], static_cast<float>(32491 * 360.0 / 65536.0));
}

TEST_F(EntityRead, ResetPredictionAndExtensionByteOfVkQuake) {
    const std::vector<entity_entry> entries = entries_of(
        {0x56, 0x34, 0x05, 0x24, 0x9a, 0xa1, 0x41, 0x00, 0x80, 0x01, 0x00, 0xe7, 0x41, 0x71, 0x3b,
         0x9d, 0x3f, 0xc3, 0x00, 0x00, 0x90, 0x43, 0x00, 0xf8, 0x5f, 0xc3, 0x02, 0x10, 0xde, 0x00,
         0x00, 0x00, 0x80, 0x06, 0x00, 0x84, 0x01, 0x00, 0xf8, 0x77, 0xc3, 0x00, 0x00},
        {999, 0x12, 0, 0x28});
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[0].kind, entity_entry_kind::reset_all);
    EXPECT_EQ(entries[1].delta.number, 1);
    // 0x41E7 without its extension bit: FRAME, ORIGINXY, ORIGINZ, EFFECTS, PREDINFO,
    // RESET and FLAGS.
    EXPECT_EQ(entries[1].delta.bits, 0x4167U);
    const entity_values& v = entries[1].delta.values;
    EXPECT_EQ(v.frame, 113U);
    EXPECT_EQ(v.origin[0], float_of(0x3b, 0x9d, 0x3f, 0xc3));
    EXPECT_EQ(v.origin[1], 288.0F);
    EXPECT_EQ(v.origin[2], -223.96875F);
    EXPECT_EQ(v.effects, 2U);
    EXPECT_EQ(v.pred_bits, 0x10);
    EXPECT_EQ(v.velocity, (std::array<std::int16_t, 3>{222, 0, 0}));
    EXPECT_EQ(v.flags, 0x80);
    EXPECT_EQ(entries[2].delta.number, 6);
    EXPECT_EQ(entries[2].delta.bits, 0x104U);
    EXPECT_EQ(entries[2].delta.values.origin[2], -247.96875F);
}

// A code 86 of `entries` written under `state`.
std::vector<std::uint8_t> stream_bytes(const std::vector<entity_delta>& deltas,
                                       codec_protocol state) {
    codec_message m;
    m.code = 86;
    if (has_bit(state.pext2, pext2_predinfo))
        codec_add_int(m, "input_ack", 426);
    codec_add_real(m, "Time", field_kind::real,
                   static_cast<double>(float_of(0x5b, 0x64, 0xf7, 0x40)));
    for (const entity_delta& d : deltas) {
        codec_add_int(m, "entity", d.number, true);
        add_delta_fields(m, d);
    }
    std::vector<std::uint8_t> bytes;
    codec_error error;
    EXPECT_TRUE(codec_write(m, state, bytes, error)) << error.field << ": " << error.reason;
    return bytes;
}

TEST_F(EntityRead, WrittenAsTheWorkedExampleHoldsIt) {
    entity_values v;
    v.origin = {-48.0F, float_of(0xee, 0x43, 0xa1, 0x43), float_of(0x25, 0x94, 0xf7, 0xc2)};
    v.angles = {static_cast<float>(-16522 * 360.0 / 65536.0),
                static_cast<float>(32491 * 360.0 / 65536.0),
                static_cast<float>(15968 * 360.0 / 65536.0)};
    const std::uint32_t bits = entity_differences(entity_values{}, v);
    EXPECT_EQ(bits, 0x1EU);
    EXPECT_EQ(stream_bytes({{55, bits, v}}, qss), qss_example);
}

TEST_F(EntityRead, EveryFieldComesBackUnderEachLayout) {
    entity_values v;
    v.frame = 300; // needs 16BIT
    v.origin = {-100.5F, 2000.125F, -0.25F};
    v.angles = {90.0F, -45.0F, 180.0F - 1.40625F};
    v.effects = 0x12345;
    v.pred_bits = up_velocityxy | up_velocityz | up_movetype;
    v.movetype = 3;
    v.velocity = {-800, 16, 2400};
    v.model = 2;
    v.skin = 1;
    v.colormap = 4;
    v.solid_size = 0x1234;
    v.flags = 0x81;
    v.alpha = 100;
    v.scale = 32;
    v.colormod = {1, 2, 3};
    v.tag_entity = 7;
    v.tag_index = 2;
    v.trail_effect = 0x8001;
    v.emit_effect = 9;
    v.think_interval = -3;
    // Float coords and short angles with NS; the prefix on 15 (eighths, bytes); int32
    // coords without PI, so the angles of a predinfo delta are shorts.
    for (const codec_protocol state :
         {qss, codec_protocol{15, 0, 0, 0x08}, codec_protocol{999, 0x80, 0, 0x48}}) {
        // A solid code under NS; the solid's uint16 without it.
        v.solid = has_bit(state.pext2, pext2_newsizeencoding) ? 16 : 0x1234;
        v.solid_size = has_bit(state.pext2, pext2_newsizeencoding) ? 0x1234 : 0;
        const std::uint32_t bits = entity_differences(entity_values{}, v, ue_reset);
        const std::vector<entity_entry> back =
            entries_of(stream_bytes({{1, bits, v}}, state), state);
        ASSERT_EQ(back.size(), 1U);
        EXPECT_EQ(back[0].delta.bits, bits);
        EXPECT_EQ(back[0].delta.values, v)
            << "protocol " << state.protocol << " flags " << state.flags;
    }
}

} // namespace

namespace {

using demo::bytes;
using demo::payload;

void load_demo(const std::vector<payload>& blocks) {
    load_demo_blocks(blocks);
    hold_blocks();
}

using EntityCut = StoreTest;

TEST_F(EntityCut, FirstKeptStreamBringsTheStateAfterTheRun) {
    payload signon = payload().prefixed_serverinfo(0x08);
    // Baseline of entity 2: ORIGINXY and MODEL (0x402, so EXTEND1): x 1, y 0, model 2.
    signon.byte(66).shrt(2).raw({0x82, 0x04, 0x08, 0x00, 0x00, 0x00, 0x02});
    load_demo({
        signon,
        // Entity 2 moves up to z 2; entity 3 comes (RESET | MODEL | ORIGINXY, 0x502) at
        // x 1, y 2 with model 2.
        payload().entity_stream(1, {0x02, 0x00, 0x04, 0x10, 0x00, //
                                    0x03, 0x00, 0x82, 0x05, 0x08, 0x00, 0x10, 0x00, 0x02}),
        // Deleted: entity 2 leaves; 3 moves to x 5, y 6; 4 comes (RESET | MODEL |
        // ORIGINZ, 0x504) at z 3 with model 2.
        payload().entity_stream(2, {0x02, 0x80,                               //
                                    0x03, 0x00, 0x02, 0x28, 0x00, 0x30, 0x00, //
                                    0x04, 0x00, 0x84, 0x05, 0x18, 0x00, 0x02}),
        // Deleted: 4 takes frame 1; 5 comes (0x502) at x 1, y 1.
        payload().entity_stream(3, {0x04, 0x00, 0x01, 0x01, //
                                    0x05, 0x00, 0x82, 0x05, 0x08, 0x00, 0x08, 0x00, 0x02}),
        // Kept: 3 moves to z 7.
        payload().entity_stream(4, {0x03, 0x00, 0x04, 0x38, 0x00}),
    });
    std::vector<bool> deleted = {false, false, true, true, false};
    std::int32_t count = 5;
    const cut_plan plan = plan_cut(deleted, count, true);
    EXPECT_EQ(plan.result.messages_carried, 1);
    make_cut(plan, deleted, count);
    ASSERT_EQ(count, 3);
    // The reset of all, then 3, 4 and 5 whole from their (empty) baselines, RESET set:
    // 3 with ORIGINXY, ORIGINZ and MODEL (0x506); 4 with FRAME, ORIGINZ and MODEL
    // (0x505); 5 with ORIGINXY and MODEL (0x502). Entity 2 is gone.
    const payload expected =
        payload().entity_stream(4, {0x00, 0x80,                                     //
                                    0x03, 0x00, 0x86, 0x05, 0x28, 0x00, 0x30, 0x00, //
                                    0x38, 0x00, 0x02,                               //
                                    0x04, 0x00, 0x85, 0x05, 0x01, 0x18, 0x00, 0x02, //
                                    0x05, 0x00, 0x82, 0x05, 0x08, 0x00, 0x08, 0x00, 0x02});
    const demo_block& kept = net_message[find_index(2)];
    EXPECT_EQ(bytes(kept.data, kept.data + kept.cursize), expected.data());
    EXPECT_EQ(kept.time_at, 1); // the time still bound to the stream's float
}

// The entities a client draws after each block, read from the blocks as they stand.
std::vector<std::vector<entity_values>> drawn_after_each(std::int32_t count) {
    std::vector<std::vector<entity_values>> out;
    entity_table table;
    std::vector<message_span> spans;
    for (std::int32_t p = 0; p < count; ++p) {
        entities_apply_block(table, find_index(p), spans);
        std::vector<entity_values>& drawn = out.emplace_back();
        for (const std::int32_t n : live_entities(table)) {
            drawn.push_back(table.current[static_cast<std::size_t>(n)]);
            drawn.back().frame += 1000U * static_cast<std::uint32_t>(n); // tells numbers apart
        }
    }
    return out;
}

TEST_F(EntityCut, EachRewriteBringsTheStateOfItsOwnLevelAndTheRunsBeforeIt) {
    // Level 1 draws entity 2; level 2 (from block 2) forgets it and draws 3, which a
    // first run moves and a second removes, each followed by a kept stream: the
    // rewrites hold level 2's entities only, the second with what the first rewritten
    // block and the blocks between did.
    const bytes comes_2 = {0x02, 0x00, 0x82, 0x05, 0x08, 0x00, 0x10, 0x00, 0x02};
    const bytes comes_3 = {0x03, 0x00, 0x82, 0x05, 0x08, 0x00, 0x10, 0x00, 0x02};
    const bytes comes_4 = {0x04, 0x00, 0x82, 0x05, 0x08, 0x00, 0x08, 0x00, 0x02};
    load_demo({payload().prefixed_serverinfo(0x08), payload().entity_stream(1, comes_2),
               payload().prefixed_serverinfo(0x08), payload().entity_stream(1, comes_3),
               payload().entity_stream(2, {0x03, 0x00, 0x04, 0x38, 0x00}), // deleted: 3 up
               payload().entity_stream(3, comes_4),                        // rewritten
               payload().entity_stream(4, {0x04, 0x00, 0x01, 0x01}),       // 4 takes frame 1
               payload().entity_stream(5, {0x03, 0x80}),                   // deleted: 3 leaves
               payload().print("between\n"),                               // kept, no stream
               payload().entity_stream(6, {}),                             // rewritten
               payload().entity_stream(7, {0x04, 0x00, 0x01, 0x02})});
    std::int32_t count = 11;
    const std::vector<std::vector<entity_values>> original = drawn_after_each(count);
    std::vector<bool> deleted(11, false);
    deleted[4] = deleted[7] = true;
    const cut_plan plan = plan_cut(deleted, count, true);
    ASSERT_EQ(plan.resyncs.size(), 2U);
    EXPECT_EQ(plan.resyncs[0].position, 5);
    EXPECT_EQ(plan.resyncs[1].position, 9);
    make_cut(plan, deleted, count);
    ASSERT_EQ(count, 9);
    const std::vector<std::vector<entity_values>> after = drawn_after_each(count);
    // Before the first run, and from each rewritten block on, the kept blocks draw
    // what the original draws there (block 8, between the second run and its
    // rewrite, still draws entity 3).
    const std::int32_t kept[] = {0, 1, 2, 3, 5, 6, 8, 9, 10};
    for (std::int32_t k = 0; k < count; ++k) {
        if (kept[k] != 8) {
            EXPECT_EQ(after[static_cast<std::size_t>(k)],
                      original[static_cast<std::size_t>(kept[k])])
                << "block " << kept[k];
        }
    }
    EXPECT_NE(after[6], original[8]);
}

TEST_F(EntityCut, WholeBlocksAndPlainDemosRewriteNoStream) {
    load_demo({payload().prefixed_serverinfo(0x08),
               payload().entity_stream(1, {0x03, 0x00, 0x82, 0x05, 0x08, 0x00, 0x10, 0x00, 0x02}),
               payload().entity_stream(2, {0x03, 0x80}), payload().print("hello\n"),
               payload().entity_stream(3, {})});
    std::vector<bool> deleted = {false, false, true, false, false};
    EXPECT_EQ(plan_cut(deleted, 5, true).resyncs.size(), 1U);
    EXPECT_TRUE(plan_cut(deleted, 5, false).resyncs.empty());
    // A run that holds no entity stream changes no entity.
    deleted = {false, false, false, true, false};
    EXPECT_TRUE(plan_cut(deleted, 5, true).resyncs.empty());
    reset_all();
    payload plain;
    plain.byte(11).lng(15).byte(1).byte(0).str("x").str("maps/x.bsp").str("").str("");
    load_demo({plain, payload().time(1), payload().time(2), payload().time(3)});
    deleted = {false, true, false, false};
    EXPECT_TRUE(plan_cut(deleted, 4, true).resyncs.empty());
}

} // namespace
