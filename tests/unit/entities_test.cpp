// The entity state of the replacement-delta stream, applied entry by entry.
#include "edit/entities.h"
#include "message/bits.h"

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

} // namespace
