// Cuts that keep the game state, and the repair of a cut-short end.
#include "edit/blocks.h"
#include "edit/cuts.h"
#include "edit/state.h"
#include "message/codes.h"
#include "store/bytes.h"
#include "store/store.h"

#include <algorithm>
#include <cstring>

namespace {

std::vector<message_span> spans;

std::int32_t slot_at(std::int32_t position) {
    return find_index(position);
}

bool block_holds(std::int32_t slot, int code) {
    index_block(slot, spans);
    return holds_code(spans, code);
}

/*
 * run_seconds: the time the deleted positions first to last cover, counted in each
 * level's part of them on its own, since every server info starts the clock again:
 * from the part's first time to the next kept time of its level, or to its own last
 * time where its level ends inside the run, where no kept time follows, or where the
 * next time is lower (the clock started again without a server info).
 */
double run_seconds(const std::vector<bool>& deleted, std::int32_t first, std::int32_t last,
                   std::int32_t count, const std::vector<std::int32_t>& starts) {
    double seconds = 0;
    for (std::int32_t a = first; a <= last;) {
        const auto later = std::upper_bound(starts.begin(), starts.end(), a);
        const std::int32_t level_end = later != starts.end() ? *later : count;
        const std::int32_t b = std::min(last, level_end - 1);
        const std::uint8_t* first_time = nullptr;
        const std::uint8_t* last_time = nullptr;
        for (std::int32_t q = a; q <= b; ++q) {
            if (bound_time(q) == nullptr)
                continue;
            if (first_time == nullptr)
                first_time = bound_time(q);
            last_time = bound_time(q);
        }
        const std::uint8_t* next_time = nullptr;
        for (std::int32_t q = b + 1; q < level_end && next_time == nullptr; ++q)
            if (!deleted[static_cast<std::size_t>(q)])
                next_time = bound_time(q);
        if (first_time != nullptr) {
            const double start = get_le_float(first_time);
            double end = get_le_float(last_time);
            if (next_time != nullptr && get_le_float(next_time) >= start)
                end = get_le_float(next_time);
            if (end - start > 0)
                seconds += end - start;
        }
        a = b + 1;
    }
    return seconds;
}

// The carried messages `refs` as one prefix of the kept block in `next` when both fit
// the engine's limit together, else as blocks of their own, each within the limit
// (a message longer than the limit alone in its block).
void pack_carried(const std::vector<message_ref>& refs, std::int32_t next, cut_plan::carry& c) {
    const auto limit = static_cast<std::size_t>(block_limit(next));
    std::size_t total = 0;
    for (const message_ref& ref : refs)
        total += static_cast<std::size_t>(ref.length);
    const bool fits = total + static_cast<std::size_t>(net_message[next].cursize) <= limit;
    for (const message_ref& ref : refs) {
        const std::uint8_t* bytes = net_message[ref.slot].data + ref.offset;
        const auto length = static_cast<std::size_t>(ref.length);
        if (fits) {
            c.prefix.insert(c.prefix.end(), bytes, bytes + length);
            continue;
        }
        if (c.own.empty() || (!c.own.back().empty() && c.own.back().size() + length > limit))
            c.own.emplace_back();
        c.own.back().insert(c.own.back().end(), bytes, bytes + length);
    }
}

// The position of the last kept block, or -1.
std::int32_t last_kept(const std::vector<bool>& deleted, std::int32_t count) {
    std::int32_t p = count - 1;
    while (p >= 0 && deleted[static_cast<std::size_t>(p)])
        --p;
    return p;
}

} // namespace

cut_plan plan_cut(const std::vector<bool>& deleted, std::int32_t count, bool carry) {
    cut_plan plan;
    const auto gone = [&deleted](std::int32_t p) { return deleted[static_cast<std::size_t>(p)]; };
    if (std::none_of(deleted.begin(), deleted.begin() + count, [](bool d) { return d; }))
        return plan;
    const std::vector<std::int32_t> starts = indexed_level_starts(count);
    std::int32_t p = 0;
    while (p < count) {
        if (!gone(p)) {
            ++p;
            continue;
        }
        const std::int32_t first = p;
        while (p < count && gone(p))
            ++p;
        const std::int32_t last = p - 1;
        plan.result.blocks_deleted += last - first + 1;
        cut_run& run = plan.runs.emplace_back();
        run.first = first;
        run.last = last;
        for (std::int32_t q = first; q <= last; ++q) {
            if (bound_time(q) == nullptr)
                continue;
            if (!run.timed)
                run.first_time = get_le_float(bound_time(q));
            run.last_time = get_le_float(bound_time(q));
            run.timed = true;
        }
        run.seconds = run_seconds(deleted, first, last, count, starts);
        plan.result.seconds_removed += run.seconds;
        if (!carry || last + 1 >= count)
            continue;
        const std::int32_t next = slot_at(last + 1);
        // A server info there starts the state afresh: nothing needs carrying.
        if (block_holds(next, svc_serverinfo))
            continue;
        game_state state;
        for (std::int32_t q = first; q <= last; ++q)
            state_apply_block(state, slot_at(q), spans);
        const std::vector<message_ref> refs = state_carried(state);
        if (refs.empty())
            continue;
        plan.result.messages_carried += static_cast<std::int64_t>(refs.size());
        run.carried = refs;
        cut_plan::carry c;
        c.before = last + 1;
        pack_carried(refs, next, c);
        run.own_blocks = !c.own.empty();
        plan.carries.push_back(std::move(c));
    }
    if (carry) {
        plan.resyncs = plan_entity_resyncs(deleted, count);
        plan.result.messages_carried += static_cast<std::int64_t>(plan.resyncs.size());
    }
    // The demo's final disconnect goes back when the cut takes it and the block that
    // is then last holds none of its own.
    if (carry && gone(count - 1) && block_holds(slot_at(count - 1), svc_disconnect)) {
        const std::int32_t kept = last_kept(deleted, count);
        plan.restore_disconnect = kept >= 0 && !block_holds(slot_at(kept), svc_disconnect);
        plan.result.messages_carried += plan.restore_disconnect ? 1 : 0;
    }
    return plan;
}

/*
 * make_cut: the carried blocks of a run take the slots of its deleted blocks, the
 * nearest to the kept block first, and slots of their own when they outnumber them;
 * then the order is written anew with each carry's blocks before its kept block.
 */
void make_cut(const cut_plan& plan, const std::vector<bool>& deleted, std::int32_t& count) {
    make_entity_resyncs(plan.resyncs);
    std::vector<bool> reused(static_cast<std::size_t>(count), false);
    std::vector<std::vector<std::int32_t>> own_slots(plan.carries.size());
    for (std::size_t i = 0; i < plan.carries.size(); ++i) {
        const cut_plan::carry& c = plan.carries[i];
        const std::int32_t next = slot_at(c.before);
        if (!c.prefix.empty()) {
            const demo_block& block = net_message[next];
            byte_vector bytes = c.prefix;
            bytes.insert(bytes.end(), block.data, block.data + block.cursize);
            const std::int32_t old_time = block.time_at;
            put_bytes(next, bytes,
                      old_time < 0 ? -1 : old_time + static_cast<std::int32_t>(c.prefix.size()));
            continue;
        }
        std::int32_t first = c.before;
        while (first > 0 && deleted[static_cast<std::size_t>(first - 1)] &&
               c.before - first < static_cast<std::int32_t>(c.own.size()))
            --first;
        for (std::size_t k = 0; k < c.own.size(); ++k) {
            const std::int32_t position = first + static_cast<std::int32_t>(k);
            std::int32_t slot = -1;
            if (position < c.before) {
                slot = slot_at(position);
                reused[static_cast<std::size_t>(position)] = true;
            } else {
                slot = new_slot();
            }
            if (slot < 0) {
                // No memory for a further slot: the rest goes into the last block made,
                // past the limit rather than lost.
                const std::int32_t into = own_slots[i].back();
                const demo_block& block = net_message[into];
                byte_vector bytes(block.data, block.data + block.cursize);
                for (std::size_t rest = k; rest < c.own.size(); ++rest)
                    bytes.insert(bytes.end(), c.own[rest].begin(), c.own[rest].end());
                put_bytes(into, bytes, -1);
                break;
            }
            put_bytes(slot, c.own[k], -1);
            std::memcpy(net_message[slot].angles, net_message[next].angles,
                        sizeof net_message[slot].angles);
            own_slots[i].push_back(slot);
        }
    }
    std::vector<std::int32_t> order;
    order.reserve(static_cast<std::size_t>(count));
    std::size_t carry = 0;
    for (std::int32_t p = 0; p < count; ++p) {
        const std::int32_t slot = slot_at(p);
        if (deleted[static_cast<std::size_t>(p)]) {
            if (!reused[static_cast<std::size_t>(p)]) {
                freepayload(net_message[slot]);
                net_message[slot].time_at = -1;
            }
            continue;
        }
        if (carry < plan.carries.size() && plan.carries[carry].before == p) {
            order.insert(order.end(), own_slots[carry].begin(), own_slots[carry].end());
            ++carry;
        }
        order.push_back(slot);
    }
    count = static_cast<std::int32_t>(order.size());
    for (std::int32_t p = 0; p < count; ++p)
        vtable[p] = order[static_cast<std::size_t>(p)];
    if (plan.restore_disconnect && count > 0) {
        const std::int32_t slot = slot_at(count - 1);
        if (!block_holds(slot, svc_disconnect)) {
            const demo_block& block = net_message[slot];
            byte_vector bytes(block.data, block.data + block.cursize);
            bytes.push_back(svc_disconnect);
            put_bytes(slot, bytes, block.time_at);
        }
    }
}

/*
 * repair_cut_end: only the last message can run into the end of the file (the walk
 * gives one that does the rest of the block), and the index has decoded it to tell:
 * it is dropped, and the block, copied out of the file's window to be its own, ends
 * with a disconnect when none of its whole messages is one.
 */
end_repair repair_cut_end(std::int32_t count) {
    end_repair repair;
    if (cut_slot < 0 || count == 0 || find_index(count - 1) != cut_slot || !fetch_block(cut_slot))
        return repair;
    const demo_block& block = net_message[cut_slot];
    index_block(cut_slot, spans);
    std::int32_t kept = block.cursize;
    if (!spans.empty() && !spans.back().whole) {
        kept = spans.back().offset;
        repair.dropped = spans.back().length;
        spans.pop_back();
    }
    byte_vector bytes(block.data, block.data + kept);
    repair.disconnect_added = !holds_code(spans, svc_disconnect);
    if (repair.disconnect_added)
        bytes.push_back(svc_disconnect);
    const std::int32_t time_at =
        block.time_at >= 0 && block.time_at + 4 <= kept ? block.time_at : -1;
    put_bytes(cut_slot, bytes, time_at);
    repair.made = true;
    return repair;
}
