// The entity delta of the replacement-delta stream (codes 86, 66 and 21 behind an
// extension prefix) as values: read from the payload at the cursor, and written back
// in the layouts in effect, field for field in the same order.
#pragma once

#include <array>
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
    std::uint8_t solid = 0; // the solid code (or the plain uint16's low byte)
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

// How a read of an entry of code 86 ended.
enum class entry_read : std::uint8_t {
    entry, // `entry` holds it
    end,   // the end word, or the payload's end before a word
    bad,   // a delta that no engine reads, or one that runs into the payload's end
};

// Reads one entry of code 86 at the cursor: its word and, for a delta, the delta.
entry_read read_entity_entry(entity_entry& entry);

// Reads an entity delta (bits, then fields) at the cursor into `delta.bits` and
// `delta.values`. False when it holds what no engine reads or runs into the
// payload's end.
bool read_entity_delta(entity_delta& delta);

// Appends an entry's word: the number, with the third byte above 0x3FFF, and the
// removal bit.
void write_entity_word(std::vector<std::uint8_t>& out, std::int32_t number, bool remove);

// Appends the delta's bits and the fields they name, in the layouts in effect (as
// read_entity_delta reads them back). Bone data is not written: `bits` must not hold
// it.
void write_entity_delta(std::vector<std::uint8_t>& out, const entity_delta& delta);

// The bits of a delta that carries every field in which `values` differs from
// `from`, with `extra` (RESET), 16BIT where a wide field needs it and the extension
// bits that its bytes need.
std::uint32_t entity_differences(const entity_values& from, const entity_values& values,
                                 std::uint32_t extra = 0);
