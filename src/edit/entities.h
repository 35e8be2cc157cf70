// The entity state of the replacement-delta stream (codes 66, 86 and 21 behind an
// extension prefix): what a client that reads the stream knows of every entity.
//
// Under replacement deltas an entity keeps its state from frame to frame until a
// delta changes it or the stream removes it; a delta with the RESET bit starts from
// the entity's baseline (code 66) instead of its last state. The table holds the
// baseline and the current state of every entity number the stream has named, and
// which of them are live (in the client's view) now.
//
// Typical use, over the blocks of a demo in file order:
//
//   entity_table table;
//   for each message of each block:
//       baseline (66):  entity_set_baseline(table, number, delta);
//       stream (86):    for each entry: entity_apply_entry(table, entry);
//       server info:    entity_table_reset(table);   (the client forgets everything)
//   table.live[n], table.current[n]: the entities drawn after the block.
#pragma once

#include "codec/codec.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The fields of one entity as the delta stream carries them, in the stream's own
// units: coords and angles as the reader returns them (units and degrees), the rest
// as the bytes give them. An empty state (no baseline) is the value-initialised one,
// with the defaults of alpha, scale and colour modulation.
struct entity_values {
    std::uint32_t frame = 0;
    std::array<float, 3> origin{};
    std::array<float, 3> angles{}; // pitch (x), yaw (y), roll (z)
    std::uint32_t effects = 0;
    std::uint32_t model = 0;
    std::uint32_t skin = 0;
    std::uint8_t colormap = 0;
    std::int32_t solid = 0; // the solid code under NEWSIZEENCODING, else the uint16
    std::int32_t solid_size = 0;
    std::uint8_t flags = 0;   // 1 step, 4 view model, 8 exterior model, 32, 128 on ground
    std::uint8_t alpha = 255; // 255: the default (opaque), 0 invisible, 254 opaque
    std::uint8_t scale = 16;  // 16 = 1.0
    std::uint8_t drawflags = 0;
    std::uint8_t abslight = 0;
    std::int32_t tag_entity = 0;
    std::uint8_t tag_index = 0;
    std::array<std::int16_t, 4> light{};
    std::array<std::uint8_t, 2> light_style{};
    std::uint16_t trail_effect = 0;
    std::uint16_t emit_effect = 0;
    std::array<std::uint8_t, 3> colormod{32, 32, 32}; // 32 = 1.0
    std::array<std::uint8_t, 5> glow{};
    std::uint8_t fatness = 0;
    std::uint32_t model2 = 0;
    std::array<std::uint8_t, 2> gravity_dir{};
    std::int16_t think_interval = 0;
    // The prediction fields: a delta that carries them gives them all (an absent one
    // is 0).
    std::uint8_t pred_bits = 0;             // which of them are not 0, as the predinfo byte says
    std::array<std::int16_t, 3> movement{}; // forward, side, up
    std::uint8_t movetype = 0;
    std::array<std::int16_t, 3> velocity{}; // eighths of a unit per second
    std::uint8_t msec = 0;
    std::array<std::int16_t, 3> view_angles{}; // under PREDINFO: 360/65536 degrees
    std::uint16_t weaponframe = 0; // without PI: the byte, and above it the byte its 0x80 brings

    bool operator==(const entity_values&) const = default;
};

// One entry of the stream, or the body of a baseline or static entity.
struct entity_delta {
    std::int32_t number = 0;
    std::uint32_t bits = 0; // the delta's bits: which fields `values` carries
    entity_values values;   // the fields that `bits` names; the rest is unused
};

// What an entry of code 86 does.
enum class entity_entry_kind : std::uint8_t { reset_all, remove, delta };

struct entity_entry {
    entity_entry_kind kind = entity_entry_kind::delta;
    entity_delta delta; // its number for a removal, the whole delta for a delta
};

struct entity_table {
    std::vector<entity_values> baseline; // by entity number; empty state where none came
    std::vector<entity_values> current;  // the last state of each number
    std::vector<bool> live;              // in the client's view now
};

// The client forgets everything: no baseline, no entity (at a server info).
void entity_table_reset(entity_table& table);

// `values` with the fields that `delta.bits` names taken from `delta.values`.
entity_values entity_merge(const entity_values& values, const entity_delta& delta);

// Puts the baseline of `delta.number`: the delta read from the empty state.
void entity_set_baseline(entity_table& table, const entity_delta& delta);

// Applies one entry of the stream: every entity forgotten, one removed, or one
// changed (from its baseline under RESET, or when it was not live, else from its
// last state) and live.
void entity_apply_entry(entity_table& table, const entity_entry& entry);

// The baseline of `number` (the empty state when it has none).
const entity_values& entity_baseline(const entity_table& table, std::int32_t number);

// The numbers of the live entities, ascending.
std::vector<std::int32_t> live_entities(const entity_table& table);

struct message_span;

// Applies the entity messages of the block in `slot` to `table`, under the protocol
// state in effect where each stands: every server info forgets everything, code 66
// puts a baseline and code 86 its entries; with `first_stream_only` it stops after the
// first code 86. Returns the offset of the first code 86 applied, -1 when none.
// `spans` receives the block's index.
std::int32_t entities_apply_block(entity_table& table, std::int32_t slot,
                                  std::vector<message_span>& spans, bool first_stream_only = false);

// Appends to `message` the entries of code 86 that bring a client from any state to
// that of `table`: the reset of all entities, then every live one whole (RESET, and
// every field in which it differs from its baseline).
void add_whole_state(codec_message& message, const entity_table& table);

// The bits of a delta that carries every field in which `values` differs from
// `from`, with `extra` (RESET).
std::uint32_t entity_differences(const entity_values& from, const entity_values& values,
                                 std::uint32_t extra = 0);

// An entity stream that a cut rewrites: after a run of deleted blocks, the first code
// 86 of the first kept block that holds one gets the entries that bring the client
// to the state the original has after it (write_whole_state), so that from that
// block on the entities drawn are the original's. Its head (acknowledgement and
// time) stays as the block holds it when the cut is made.
struct entity_resync {
    std::int32_t position;            // display position of the block
    std::int32_t offset;              // of the code 86 in its payload
    std::int32_t length;              // of that message
    std::vector<codec_field> entries; // what follows its head (add_whole_state)
};

// The streams to rewrite for the cut of the marked positions: one per run of them
// that holds an entity stream, unless a server info comes first.
std::vector<entity_resync> plan_entity_resyncs(const std::vector<bool>& deleted,
                                               std::int32_t count);

// Rewrites each planned stream in its block's payload.
void make_entity_resyncs(const std::vector<entity_resync>& resyncs);

// The delta of one part of a message's fields, fields[first] to fields[last - 1]:
// the bits of the fields present and their values (angles and coords as read, the
// prediction velocity in eighths).
entity_delta delta_from_fields(const codec_message& message, std::size_t first, std::size_t last);

// Appends to `message` the fields that `delta.bits` names, with their values.
void add_delta_fields(codec_message& message, const entity_delta& delta);

// The entries of a code 86 read into `message`, in order.
void stream_entries(const codec_message& message, std::vector<entity_entry>& out);
