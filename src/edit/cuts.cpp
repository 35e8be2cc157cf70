// Edits inside blocks: every one moves or drops whole messages as bytes.
#include "edit/cuts.h"

#include "edit/state.h"
#include "message/decoders.h"
#include "message/protocol.h"
#include "message/reader.h"
#include "message/trace.h"
#include "store/bytes.h"
#include "store/store.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace {

using byte_vector = std::vector<std::uint8_t>;

std::vector<message_span> spans;

std::int32_t slot_at(std::int32_t position) {
    return find_index(position);
}

// Makes `bytes` the payload of `slot`, with the time bound at `time_at` (-1: none).
// Memory that cannot be had throws std::bad_alloc, as it does for the vectors of the
// edits, and the block stays as it was.
void put_bytes(std::int32_t slot, const byte_vector& bytes, std::int32_t time_at) {
    auto* data = static_cast<std::uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (data == nullptr)
        throw std::bad_alloc();
    if (!bytes.empty())
        std::memcpy(data, bytes.data(), bytes.size());
    putpayload(slot, data);
    forget_block(slot);
    demo_block& block = net_message[slot];
    block.cursize = static_cast<std::int32_t>(bytes.size());
    block.time_at = time_at < 0 ? -1 : time_at;
}

// Rewrites the block in `slot` with only the spans marked in `keep`, moving them
// forward inside its own payload (the block only shrinks, so nothing is allocated);
// a block left with no message gets one svc_nop in place of its first. `all` holds
// one span at least.
void rebuild(std::int32_t slot, const std::vector<message_span>& all,
             const std::vector<bool>& keep) {
    demo_block& block = net_message[slot];
    std::uint8_t* data = block.data;
    const std::int32_t old_time = block.time_at;
    std::int32_t size = 0;
    std::int32_t time_at = -1;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!keep[i])
            continue;
        const message_span& span = all[i];
        if (old_time >= span.offset && old_time < span.offset + span.length)
            time_at = size + old_time - span.offset;
        std::memmove(data + size, data + span.offset, static_cast<std::size_t>(span.length));
        size += span.length;
    }
    if (size == 0)
        data[size++] = svc_nop;
    block.cursize = size;
    block.time_at = time_at < 0 ? -1 : time_at;
    forget_block(slot);
}

// The largest payload an engine accepts under the protocol where `slot` begins.
std::int32_t block_limit(std::int32_t slot) {
    const current_block current(slot);
    begin_block_protocol();
    return protocol_in_effect->block_limit;
}

// True when a removal's text is looked for in the message's sound name.
bool is_sound(const message_span& span) {
    const svc_entry* row = find_decoding_entry(span.code);
    return row != nullptr && row->text == filter_text::sound;
}

// True when the filter takes the message; `number` is a sound message's sound number
// (-1 when it could not be read).
bool matches(const message_filter& filter, const std::uint8_t* bytes, const message_span& span,
             const std::vector<std::string>& sounds, std::int32_t number) {
    if ((span.code & 0x80U) != 0 || span.code != filter.code || (filter.extended && !span.extended))
        return false;
    if (!filter.has_text)
        return true;
    if (is_sound(span)) {
        return number >= 1 && static_cast<std::size_t>(number) <= sounds.size() &&
               sounds[static_cast<std::size_t>(number) - 1].find(filter.text) != std::string::npos;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes) + 1,
                                static_cast<std::size_t>(span.length - 1));
    return text.find(filter.text) != std::string_view::npos;
}

// Positions where each level begins: every block holding a server info but the
// first (the blocks before the first server info belong to the first level). Read
// from the blocks as they stand, as earlier edits of the same run left them, where
// levels_seen holds the blocks as loaded.
std::vector<std::int32_t> indexed_level_starts(std::int32_t count) {
    std::vector<std::int32_t> starts = {0};
    bool seen = false;
    for (std::int32_t p = 0; p < count; ++p) {
        if (!block_holds(slot_at(p), svc_serverinfo))
            continue;
        if (seen && p > 0)
            starts.push_back(p);
        seen = true;
    }
    return starts;
}

void mark(std::vector<bool>& deleted, std::int32_t first, std::int32_t last) {
    for (std::int32_t p = std::max(first, 0); p <= last; ++p)
        deleted[static_cast<std::size_t>(p)] = true;
}

const std::uint8_t* bound_time(std::int32_t position) {
    return time_bytes(net_message[slot_at(position)]);
}

} // namespace

filter_parse parse_filter(const std::string& argument, message_filter& filter) {
    const std::size_t colon = argument.find(':');
    std::string name = argument.substr(0, colon);
    filter.has_text = colon != std::string::npos;
    filter.text = filter.has_text ? argument.substr(colon + 1) : std::string();
    if (name == "fast update" || name == "fast_update" || name == "fastupdate")
        return filter_parse::refused;
    // A trace name as it stands (svcfte_..., svcdp_... included), or without "svc_".
    const svc_entry* entry = find_entry_named(name);
    if (entry == nullptr)
        entry = find_entry_named("svc_" + name);
    if (entry != nullptr) {
        filter.code = entry->code;
        filter.extended = entry->when != legible_when::always;
        return entry->removable ? filter_parse::ok : filter_parse::refused;
    }
    return filter_parse::unknown;
}

std::vector<int> filter_codes(const std::vector<message_filter>& filters) {
    std::vector<int> codes;
    for (const message_filter& filter : filters)
        codes.push_back(filter.code);
    return codes;
}

std::int64_t remove_messages(const std::vector<message_filter>& filters, std::int32_t count,
                             std::vector<std::int64_t>& matched) {
    matched.assign(filters.size(), 0);
    std::int64_t removed = 0;
    // The sound list of the last server info, and each sound message's number, come
    // from their decoders: server infos and sounds are decoded quietly in order, so
    // every sound is read under the protocol in effect where it stands.
    std::vector<std::string> sounds;
    std::vector<bool> keep;
    watch_codes(filter_codes(filters));
    const std::int32_t saved_show = no_show;
    sound_names = &sounds;
    for (std::int32_t p = 0; p < count; ++p) {
        const std::int32_t slot = slot_at(p);
        // A block with no message a filter names, and no server info (whose sound
        // list the sound filters read), is left as it is.
        if (!block_holds_watched(slot) && !block_holds(slot, svc_serverinfo))
            continue;
        index_block(slot, spans);
        const std::uint8_t* data = net_message[slot].data;
        const current_block current(slot);
        no_show = 1;
        begin_block_protocol();
        keep.assign(spans.size(), true);
        bool changed = false;
        for (std::size_t i = 0; i < spans.size(); ++i) {
            const std::uint8_t* bytes = data + spans[i].offset;
            std::int32_t number = -1;
            if (spans[i].code == svc_serverinfo || is_sound(spans[i])) {
                last_soundnum = -1;
                msg_readcount = spans[i].offset + 1;
                msg_badread = 0;
                decode_message(spans[i].code);
                number = last_soundnum;
            }
            for (std::size_t f = 0; f < filters.size(); ++f) {
                if (!matches(filters[f], bytes, spans[i], sounds, number))
                    continue;
                ++matched[f];
                if (keep[i]) {
                    keep[i] = false;
                    changed = true;
                    ++removed;
                }
            }
        }
        if (changed)
            rebuild(slot, spans, keep);
    }
    sound_names = nullptr;
    no_show = saved_show;
    return removed;
}

std::int32_t mark_pauses(std::int32_t count, std::vector<bool>& deleted, std::int64_t& removed) {
    const std::vector<std::int32_t> starts = indexed_level_starts(count);
    std::int32_t pauses = 0;
    bool paused = false;
    std::int32_t began = 0;
    std::vector<bool> keep;
    for (std::int32_t p = 0; p < count; ++p) {
        if (paused && p > 0 && std::binary_search(starts.begin(), starts.end(), p)) {
            mark(deleted, began + 1, p - 2); // the level's last block stays
            paused = false;
        }
        const std::int32_t slot = slot_at(p);
        if (!block_holds(slot, svc_setpause))
            continue;
        index_block(slot, spans);
        const std::uint8_t* data = net_message[slot].data;
        keep.assign(spans.size(), true);
        bool changed = false;
        for (std::size_t i = 0; i < spans.size(); ++i) {
            if (spans[i].code != svc_setpause)
                continue;
            keep[i] = false;
            changed = true;
            ++removed;
            if (spans[i].length < 2)
                continue;
            const bool on = data[spans[i].offset + 1] != 0;
            if (on && !paused) {
                paused = true;
                began = p;
                ++pauses;
            } else if (!on && paused) {
                paused = false;
                mark(deleted, began + 1, p - 1);
            }
        }
        if (changed)
            rebuild(slot, spans, keep);
    }
    if (paused)
        mark(deleted, began + 1, count - 2);
    return pauses;
}

std::int32_t mark_trim(int code, double seconds, std::int32_t count, std::vector<bool>& deleted) {
    std::vector<std::int32_t> starts = indexed_level_starts(count);
    starts.push_back(count);
    std::int32_t levels = 0;
    for (std::size_t l = 0; l + 1 < starts.size(); ++l) {
        const std::int32_t first = starts[l];
        const std::int32_t last = starts[l + 1] - 1;
        std::int32_t at = -1;
        for (std::int32_t p = first; p <= last && at < 0; ++p) {
            if (block_holds(slot_at(p), code))
                at = p;
        }
        if (at < 0)
            continue;
        ++levels;
        // The time of the block, or the last one before it in the level.
        const std::uint8_t* start_time = nullptr;
        for (std::int32_t p = at; p >= first && start_time == nullptr; --p)
            start_time = bound_time(p);
        if (start_time == nullptr)
            continue;
        const double until = static_cast<double>(get_le_float(start_time)) + seconds;
        for (std::int32_t p = at + 1; p < last; ++p) {
            const std::uint8_t* time = bound_time(p);
            if (time != nullptr && static_cast<double>(get_le_float(time)) > until) {
                mark(deleted, p, last - 1);
                break;
            }
        }
    }
    return levels;
}

void protect_signon(std::int32_t count, std::vector<bool>& deleted) {
    for (std::int32_t p = 0; p < count; ++p) {
        if (!deleted[static_cast<std::size_t>(p)])
            continue;
        if (block_holds(slot_at(p), svc_serverinfo) || block_holds(slot_at(p), svc_signonnum))
            deleted[static_cast<std::size_t>(p)] = false;
    }
}

cut_plan plan_cut(const std::vector<bool>& deleted, std::int32_t count, bool carry) {
    cut_plan plan;
    const auto gone = [&deleted](std::int32_t p) { return deleted[static_cast<std::size_t>(p)]; };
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
        // The time the run covers: from its first time to the next kept time, or
        // to its own last time at the demo's end or where the clock starts again
        // (a new level).
        const std::uint8_t* first_time = nullptr;
        const std::uint8_t* last_time = nullptr;
        for (std::int32_t q = first; q <= last; ++q) {
            if (bound_time(q) == nullptr)
                continue;
            if (first_time == nullptr)
                first_time = bound_time(q);
            last_time = bound_time(q);
        }
        const std::uint8_t* next_time = nullptr;
        for (std::int32_t q = last + 1; q < count && next_time == nullptr; ++q)
            if (!gone(q))
                next_time = bound_time(q);
        cut_run& run = plan.runs.emplace_back();
        run.first = first;
        run.last = last;
        if (first_time != nullptr) {
            const double start = get_le_float(first_time);
            double end = get_le_float(last_time);
            run.timed = true;
            run.first_time = start;
            run.last_time = end;
            if (next_time != nullptr && get_le_float(next_time) >= start)
                end = get_le_float(next_time);
            const double span = end - start;
            run.seconds = span > 0 ? span : 0;
            plan.result.seconds_removed += run.seconds;
        }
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
        const std::int32_t limit = block_limit(next);
        for (const message_ref& ref : refs) {
            const std::uint8_t* bytes = net_message[ref.slot].data + ref.offset;
            c.prefix.insert(c.prefix.end(), bytes, bytes + ref.length);
        }
        if (static_cast<std::int64_t>(c.prefix.size()) + net_message[next].cursize > limit) {
            // Blocks of their own, each within the limit, one per deleted block at most.
            const auto most = static_cast<std::size_t>(last - first + 1);
            for (const message_ref& ref : refs) {
                const std::uint8_t* bytes = net_message[ref.slot].data + ref.offset;
                if (c.own.empty() || (c.own.back().size() + static_cast<std::size_t>(ref.length) >
                                          static_cast<std::size_t>(limit) &&
                                      c.own.size() < most))
                    c.own.emplace_back();
                c.own.back().insert(c.own.back().end(), bytes, bytes + ref.length);
            }
            c.prefix.clear();
            run.own_blocks = true;
        }
        plan.carries.push_back(std::move(c));
    }
    if (carry && count > 0 && gone(count - 1)) {
        plan.restore_disconnect = block_holds(slot_at(count - 1), svc_disconnect);
        plan.result.messages_carried += plan.restore_disconnect ? 1 : 0;
    }
    return plan;
}

void make_cut(const cut_plan& plan, const std::vector<bool>& deleted, std::int32_t& count) {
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
        // The deleted blocks of the run hold the carried blocks, in their order.
        std::int32_t first = c.before;
        while (first > 0 && deleted[static_cast<std::size_t>(first - 1)] &&
               c.before - first < static_cast<std::int32_t>(c.own.size()))
            --first;
        for (std::size_t k = 0; k < c.own.size(); ++k) {
            const std::int32_t position = first + static_cast<std::int32_t>(k);
            const std::int32_t slot = slot_at(position);
            reused[static_cast<std::size_t>(position)] = true;
            put_bytes(slot, c.own[k], -1);
            std::memcpy(net_message[slot].angles, net_message[next].angles,
                        sizeof net_message[slot].angles);
            own_slots[i].push_back(slot);
        }
    }
    // The order is rewritten in place: a carried block takes the place of a deleted
    // one before it, so the write position never passes the read position.
    std::int32_t written = 0;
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
            for (const std::int32_t own : own_slots[carry])
                vtable[written++] = own;
            ++carry;
        }
        vtable[written++] = slot;
    }
    count = written;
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

std::int32_t repair_block(std::int32_t slot) {
    demo_block& block = net_message[slot];
    if (block.time_at >= 0 && block.time_at + 4 > block.cursize)
        block.time_at = -1;
    index_block(slot, spans);
    // Only the last message can run into the end (the walk gives one that does the
    // rest of the block), and the index has decoded it to tell: it is dropped.
    if (spans.empty()) { // no byte of its own to hold the nop
        put_bytes(slot, {svc_nop}, -1);
        return 0;
    }
    std::vector<bool> keep(spans.size(), true);
    std::int32_t dropped = 0;
    if (!spans.back().whole) {
        keep.back() = false;
        dropped = spans.back().length;
    }
    rebuild(slot, spans, keep);
    return dropped;
}

std::int64_t written_size(std::int32_t cd_track, std::int32_t count) {
    std::int64_t total = static_cast<std::int64_t>(std::to_string(cd_track).size()) + 1;
    for (std::int32_t p = 0; p < count; ++p)
        total += BLOCK_HEAD_SIZE + net_message[slot_at(p)].cursize;
    return total;
}
