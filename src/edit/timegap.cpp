// Continuous time across cuts: lowers the time messages behind each deleted range.
//
// It runs before the deletion, while the deleted blocks' payloads still exist, so
// that a cut can take its time from the first block it removes. Each kept block is
// decoded once more in silence with the time hook set, which yields the offset of
// every time value in its payload; the values are rewritten in place.
#include "edit/edit.h"

#include "edit/state.h"

#include "message/decoders.h"
#include "message/protocol.h"
#include "message/trace.h"
#include "store/bytes.h"
#include "store/store.h"

#include <algorithm>
#include <vector>

namespace {

// Lowers every time value of the block in `slot` by `shift`.
void lowerblocktimes(std::int32_t slot, float shift, std::vector<std::int32_t>& offsets) {
    // The index an earlier step of the edit made of the block mostly knows them.
    if (!known_time_offsets(slot, offsets)) {
        offsets.clear();
        const current_block current(slot);
        hacknet_message();
    }
    std::uint8_t* data = net_message[slot].data;
    for (const std::int32_t offset : offsets)
        put_le_float(data + offset, get_le_float(data + offset) - shift);
}

} // namespace

/*
 * closetimegaps: walks the display positions with the amount `shift` by which every
 * later time is lowered. At the first kept block with a time after a cut, the shift
 * grows so that this block follows the last written time by the step between the two
 * written times before it (or, with fewer than two, takes the first deleted time).
 * The shift never shrinks within a level, so no time is ever raised; a server info
 * starts the level's clock afresh, so it sets the shift back to 0 and a cut lowers
 * the times of its own level only.
 */
void closetimegaps(const std::vector<bool>& deleted, std::int32_t count) {
    std::vector<std::int32_t> offsets;
    time_offsets = &offsets;
    no_show = 1;
    float shift = 0.0F;
    float last = 0.0F;
    float before_last = 0.0F;
    std::int32_t written = 0;
    bool in_gap = false;
    bool gap_has_time = false;
    float gap_time = 0.0F;
    // The slots that hold a server info, in file order.
    std::vector<std::int32_t> level_slots;
    for (const level_record& level : levels_seen)
        level_slots.push_back(level.block);
    for (std::int32_t p = 0; p < count; ++p) {
        const std::int32_t slot = find_index(p);
        const std::uint8_t* time = time_bytes(net_message[slot]);
        if (std::binary_search(level_slots.begin(), level_slots.end(), slot)) {
            shift = 0.0F;
            written = 0;
            in_gap = false;
        }
        if (deleted[static_cast<std::size_t>(p)]) {
            if (!in_gap) {
                in_gap = true;
                gap_has_time = false;
            }
            if (time != nullptr && !gap_has_time) {
                gap_time = get_le_float(time) - shift;
                gap_has_time = true;
            }
            continue;
        }
        if (time == nullptr)
            continue;
        const float value = get_le_float(time);
        if (in_gap) {
            in_gap = false;
            const bool known = written >= 2 || gap_has_time;
            const float target = written >= 2 ? last + (last - before_last) : gap_time;
            if (known && value - target > shift)
                shift = value - target;
        }
        if (shift != 0.0F)
            lowerblocktimes(slot, shift, offsets);
        before_last = last;
        last = value - shift;
        ++written;
    }
    no_show = 0;
    time_offsets = nullptr;
}
