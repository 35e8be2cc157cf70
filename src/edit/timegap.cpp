// Continuous time across cuts: lowers the time messages behind each deleted range.
//
// It runs before the deletion, while the deleted blocks' payloads still exist, so
// that a cut can take its time from the first block it removes. The index of each
// kept block that it lowers gives the offset of every time value in its payload;
// the values are rewritten in place.
#include "edit/edit.h"

#include "edit/state.h"

#include "message/protocol.h"
#include "store/bytes.h"
#include "store/store.h"

#include <algorithm>
#include <vector>

namespace {

// Lowers every time value of the block in `slot` by `shift`.
void lowerblocktimes(std::int32_t slot, float shift, std::vector<std::int32_t>& offsets) {
    block_time_offsets(slot, offsets);
    std::uint8_t* data = net_message[slot].data;
    for (const std::int32_t offset : offsets)
        put_le_float(data + offset, get_le_float(data + offset) - shift);
}

// What the walk of closetimegaps carries from block to block.
struct gap_walk {
    float shift = 0.0F; // by which the times are lowered
    float last = 0.0F;  // the last two times written, once lowered
    float before_last = 0.0F;
    std::int32_t written = 0; // times written in the level
    bool in_gap = false;
    bool gap_has_time = false;
    float gap_time = 0.0F; // the first time the gap deletes, once lowered
};

// True when the block in `slot` holds a server info; `level_slots` are those slots in
// file order.
bool starts_level(std::int32_t slot, const std::vector<std::int32_t>& level_slots) {
    return std::binary_search(level_slots.begin(), level_slots.end(), slot);
}

/*
 * resume_at: the walk's state before the deleted position q when nothing was lowered
 * in its level before it and no gap is open: the times written are the blocks' own,
 * so the last two kept ones of the level before q give it.
 */
gap_walk resume_at(std::int32_t q, const std::vector<bool>& deleted,
                   const std::vector<std::int32_t>& level_slots) {
    gap_walk walk;
    if (starts_level(find_index(q), level_slots))
        return walk;
    for (std::int32_t r = q - 1; r >= 0 && walk.written < 2; --r) {
        const std::int32_t slot = find_index(r);
        const std::uint8_t* time = time_bytes(net_message[slot]);
        if (!deleted[static_cast<std::size_t>(r)] && time != nullptr) {
            (walk.written == 0 ? walk.last : walk.before_last) = get_le_float(time);
            ++walk.written;
        }
        if (starts_level(slot, level_slots))
            break;
    }
    return walk;
}

} // namespace

/*
 * closetimegaps: walks the display positions with the amount `shift` by which every
 * later time is lowered. At the first kept block with a time after a cut, the shift
 * grows so that this block follows the last written time by the step between the two
 * written times before it (or, with fewer than two, takes the first deleted time).
 * The shift never shrinks within a level, so no time is ever raised; a server info
 * starts the level's clock afresh, so it sets the shift back to 0 and a cut lowers
 * the times of its own level only. While the shift is 0 and no gap is open the walk
 * only counts times, so it goes on from the next deleted block, with the last two
 * kept times of its level before it.
 */
void closetimegaps(const std::vector<bool>& deleted, std::int32_t count) {
    std::vector<std::int32_t> offsets;
    gap_walk walk;
    // The slots that hold a server info, in file order.
    std::vector<std::int32_t> level_slots;
    for (const level_record& level : levels_seen)
        level_slots.push_back(level.block);
    for (std::int32_t p = 0; p < count; ++p) {
        // Up to the next deleted block nothing is lowered: the walk goes on from there.
        if (walk.shift == 0.0F && !walk.in_gap) {
            std::int32_t q = p;
            while (q < count && !deleted[static_cast<std::size_t>(q)])
                ++q;
            if (q == count)
                break;
            if (q > p)
                walk = resume_at(q, deleted, level_slots);
            p = q;
        }
        const std::int32_t slot = find_index(p);
        const std::uint8_t* time = time_bytes(net_message[slot]);
        if (starts_level(slot, level_slots)) {
            walk.shift = 0.0F;
            walk.written = 0;
            walk.in_gap = false;
        }
        if (deleted[static_cast<std::size_t>(p)]) {
            if (!walk.in_gap) {
                walk.in_gap = true;
                walk.gap_has_time = false;
            }
            if (time != nullptr && !walk.gap_has_time) {
                walk.gap_time = get_le_float(time) - walk.shift;
                walk.gap_has_time = true;
            }
            continue;
        }
        if (time == nullptr)
            continue;
        const float value = get_le_float(time);
        if (walk.in_gap) {
            walk.in_gap = false;
            const bool known = walk.written >= 2 || walk.gap_has_time;
            const float target =
                walk.written >= 2 ? walk.last + (walk.last - walk.before_last) : walk.gap_time;
            if (known && value - target > walk.shift)
                walk.shift = value - target;
        }
        if (walk.shift != 0.0F)
            lowerblocktimes(slot, walk.shift, offsets);
        walk.before_last = walk.last;
        walk.last = value - walk.shift;
        ++walk.written;
    }
}
