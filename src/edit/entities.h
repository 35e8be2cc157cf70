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

#include "message/entity_delta.h"

#include <cstddef>
#include <cstdint>
#include <vector>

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

// Appends the entries of code 86 that bring a client from any state to that of
// `table`, in the layouts in effect: the reset of all entities, then every live one
// whole (RESET, and every field in which it differs from its baseline), then the end
// word.
void write_whole_state(std::vector<std::uint8_t>& out, const entity_table& table);

// Reads the entries of the code 86 whose command byte is at `offset` of the current
// block (the protocol state in effect) into `out`, cleared first. False when its
// entries cannot all be read; those read are in `out`.
bool read_entity_stream(std::int32_t offset, std::vector<entity_entry>& out);

// An entity stream that a cut rewrites: after a run of deleted blocks, the first code
// 86 of the first kept block that holds one gets the entries that bring the client
// to the state the original has after it (write_whole_state), so that from that
// block on the entities drawn are the original's. Its head (acknowledgement and
// time) stays as the block holds it when the cut is made.
struct entity_resync {
    std::int32_t position;             // display position of the block
    std::int32_t offset;               // of the code 86 in its payload
    std::int32_t length;               // of that message
    std::vector<std::uint8_t> entries; // what follows its head
};

// The streams to rewrite for the cut of the marked positions: one per run of them
// that holds an entity stream, unless a server info comes first.
std::vector<entity_resync> plan_entity_resyncs(const std::vector<bool>& deleted,
                                               std::int32_t count);

// Rewrites each planned stream in its block's payload.
void make_entity_resyncs(const std::vector<entity_resync>& resyncs);

struct codec_message;

// The delta of one part of a message's fields, fields[first] to fields[last - 1]:
// the bits of the fields present and their values (angles and coords as read, the
// prediction velocity in eighths).
entity_delta delta_from_fields(const codec_message& message, std::size_t first,
                               std::size_t last);

// Appends to `message` the fields that `delta.bits` names, with their values.
void add_delta_fields(codec_message& message, const entity_delta& delta);

// The entries of a code 86 read into `message`, in order.
void stream_entries(const codec_message& message, std::vector<entity_entry>& out);
