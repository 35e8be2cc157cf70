// The message index of a block and what the edits keep of it per block.
#include "edit/state.h"

#include "message/decoders.h"
#include "message/protocol.h"
#include "message/reader.h"
#include "message/trace.h"
#include "store/store.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace {

std::vector<std::int32_t> starts;
std::vector<std::int32_t> times;

// What an edit asks of a block besides its messages, kept per slot in two bytes for
// as long as its payload stays the same (forget_block): whether it holds messages of
// a few codes, any of the codes an edit watches, a message of the state model, and
// whether its time values are known without a walk (none, or one right behind its
// first byte, where the time message of nearly every block lies).
enum : std::uint16_t {
    mark_known = 1U << 0U,
    mark_state = 1U << 1U,
    mark_watched = 1U << 2U,
    mark_no_time = 1U << 3U,
    mark_time_first = 1U << 4U,
    mark_codes = 5, // the bit of the first code of marked_codes
};
constexpr int marked_codes[] = {svc_serverinfo,   svc_setpause, svc_signonnum,
                                svc_intermission, svc_finale,   svc_disconnect};
std::vector<std::uint16_t> summaries;
std::uint32_t summaries_of = 0; // the store_generation they are of
std::array<bool, 128> watched{};
std::vector<message_span> scratch;

// The indexes an edit keeps (keep_indexes) by slot, while their payloads stay the
// same, up to kept_limit spans and time offsets in all.
struct kept_index {
    std::vector<message_span> spans;
    std::vector<std::int32_t> times;
    protocol_state end; // the protocol state the walk left in effect
};
bool keeping = false;
std::unordered_map<std::int32_t, kept_index> kept;
std::size_t kept_size = 0;
constexpr std::size_t kept_limit = std::size_t{1} << 15U;

// The marks that a message of each code 0 to 127 gives its block, but mark_watched:
// its bit among the marked codes and whether the state model reads it.
const std::array<std::uint16_t, 128>& code_marks() {
    static const std::array<std::uint16_t, 128> table = [] {
        std::array<std::uint16_t, 128> marks{};
        for (std::size_t code = 0; code < marks.size(); ++code) {
            unsigned bits = 0;
            for (std::size_t k = 0; k < std::size(marked_codes); ++k)
                if (static_cast<int>(code) == marked_codes[k])
                    bits |= 1U << (mark_codes + k);
            const svc_entry* row = find_decoding_entry(static_cast<int>(code));
            if (row != nullptr && row->state.role != state_role::none)
                bits |= mark_state;
            marks[code] = static_cast<std::uint16_t>(bits);
        }
        return marks;
    }();
    return table;
}

// The marks of the messages at `at` of the payload `data` with its time values at
// `time_values`.
std::uint16_t marks_of(const std::uint8_t* data, const std::vector<std::int32_t>& at,
                       const std::vector<std::int32_t>& time_values) {
    const std::array<std::uint16_t, 128>& table = code_marks();
    unsigned marks = mark_known;
    bool watched_seen = false;
    for (const std::int32_t begin : at) {
        const std::uint8_t code = data[begin];
        if (code >= 128)
            continue;
        marks |= table[code];
        watched_seen = watched_seen || watched[code];
    }
    if (watched_seen)
        marks |= mark_watched;
    if (time_values.empty())
        marks |= mark_no_time;
    else if (time_values.size() == 1 && time_values.front() == 1)
        marks |= mark_time_first;
    return static_cast<std::uint16_t>(marks);
}

// Forgets the summaries of the blocks of an earlier loading.
void sync_generation() {
    if (summaries_of != store_generation) {
        summaries.clear();
        summaries_of = store_generation;
    }
}

bool fresh(std::int32_t slot) {
    sync_generation();
    return slot >= 0 && static_cast<std::size_t>(slot) < summaries.size() &&
           (summaries[static_cast<std::size_t>(slot)] & mark_known) != 0;
}

void keep_marks(std::int32_t slot, std::uint16_t marks) {
    sync_generation();
    if (summaries.size() <= static_cast<std::size_t>(slot))
        summaries.resize(static_cast<std::size_t>(slot) + 1, 0);
    summaries[static_cast<std::size_t>(slot)] = marks;
}

// What the walk of a block finds besides the offsets of its messages.
struct block_walk {
    bool extended_at_start; // the layouts at its start are the extended ones
    bool extended_at_end;   // and those that its last server info leaves
    bool last_whole;        // its last message ends inside the payload
};

// Walks the block in `slot` quietly for the offsets of its messages (into `starts`),
// and decodes its last message once more to tell whether it ends inside the payload.
block_walk walk_block(std::int32_t slot) {
    const current_block current(slot);
    const std::int32_t saved_show = no_show;
    no_show = 1;
    begin_block_protocol();
    block_walk walk{extended_protocol(), false, true};
    starts.clear();
    times.clear();
    std::vector<std::int32_t>* const saved_times = time_offsets;
    time_offsets = &times;
    quiet_message(&starts);
    time_offsets = saved_times;
    walk.extended_at_end = extended_protocol();
    if (!starts.empty()) {
        const demo_block& block = net_message[slot];
        msg_readcount = starts.back() + 1;
        msg_badread = 0;
        decode_message(block.data[starts.back()]);
        walk.last_whole = msg_badread == 0;
        msg_readcount = block.cursize;
        msg_badread = 1;
    }
    no_show = saved_show;
    return walk;
}

} // namespace

namespace {

// The kept index of the block in `slot`, or null. The walk fills the sound list that
// a removal reads (sound_names) from the block's server info, so a block that holds
// one is walked again while the list is read.
const kept_index* kept_of(std::int32_t slot) {
    const auto it = kept.find(slot);
    if (it == kept.end())
        return nullptr;
    const std::vector<message_span>& spans = it->second.spans;
    if (sound_names != nullptr &&
        std::any_of(spans.begin(), spans.end(),
                    [](const message_span& span) { return span.code == svc_serverinfo; }))
        return nullptr;
    return &it->second;
}

void keep_index(std::int32_t slot, const std::vector<message_span>& spans) {
    const std::size_t size = spans.size() + times.size();
    if (const auto it = kept.find(slot); it != kept.end()) {
        kept_size -= it->second.spans.size() + it->second.times.size();
        kept.erase(it);
    }
    if (!keeping || kept_size + size > kept_limit)
        return;
    kept.emplace(slot, kept_index{spans, times, state_now()});
    kept_size += size;
}

void drop_index(std::int32_t slot) {
    if (const auto it = kept.find(slot); it != kept.end()) {
        kept_size -= it->second.spans.size() + it->second.times.size();
        kept.erase(it);
    }
}

} // namespace

void index_block(std::int32_t slot, std::vector<message_span>& out) {
    const std::uint8_t* data = net_message[slot].data;
    // A kept index stands for the walk, leaving what it leaves: the protocol state of
    // the block's end in effect and the block read to its end.
    if (const kept_index* index = kept_of(slot); index != nullptr) {
        out = index->spans;
        put_state(index->end);
        msg_readcount = net_message[slot].cursize;
        msg_badread = 1;
        if (!fresh(slot)) {
            starts.clear();
            for (const message_span& span : out)
                starts.push_back(span.offset);
            keep_marks(slot, marks_of(data, starts, index->times));
        }
        return;
    }
    out.clear();
    const block_walk walk = walk_block(slot);
    const std::int32_t size = net_message[slot].cursize;
    bool extended = walk.extended_at_start;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::int32_t begin = starts[i];
        const std::int32_t end = i + 1 < starts.size() ? starts[i + 1] : size;
        out.push_back({begin, end - begin, data[begin], true, extended});
        // A server info changes the layouts for the rest of the block; the walk
        // has left the state of the block's last one in effect.
        if (data[begin] == svc_serverinfo)
            extended = walk.extended_at_end;
    }
    if (!out.empty())
        out.back().whole = walk.last_whole;
    keep_marks(slot, marks_of(data, starts, times));
    keep_index(slot, out);
}

void keep_indexes(bool on) {
    keeping = on;
    kept.clear();
    kept_size = 0;
}

namespace {

// The offsets of the time values of `slot` when its marks alone tell them (none, or
// one right behind its first byte); false when they do not.
bool known_time_offsets(std::int32_t slot, std::vector<std::int32_t>& out) {
    out.clear();
    if (!fresh(slot))
        return false;
    const std::uint16_t marks = summaries[static_cast<std::size_t>(slot)];
    if ((marks & mark_time_first) != 0)
        out.push_back(1);
    return (marks & (mark_no_time | mark_time_first)) != 0;
}

} // namespace

void block_time_offsets(std::int32_t slot, std::vector<std::int32_t>& out) {
    if (known_time_offsets(slot, out))
        return;
    if (const kept_index* index = kept_of(slot); index != nullptr) {
        out = index->times;
        return;
    }
    index_block(slot, scratch);
    out = times;
}

void edit_digest(std::int32_t slot, bool, const std::vector<std::int32_t>& at,
                 const std::vector<std::int32_t>& time_values, std::vector<std::uint8_t>& out) {
    const std::uint16_t marks = marks_of(net_message[slot].data, at, time_values);
    out.push_back(static_cast<std::uint8_t>(marks));
    out.push_back(static_cast<std::uint8_t>(marks >> 8U));
}

void summaries_from_digests(std::int32_t count) {
    summaries.clear();
    summaries_of = store_generation;
    if (block_digests.size() == 2 * static_cast<std::size_t>(count)) {
        summaries.resize(static_cast<std::size_t>(count));
        for (std::size_t k = 0; k < summaries.size(); ++k)
            summaries[k] =
                static_cast<std::uint16_t>(block_digests[2 * k] | block_digests[2 * k + 1] << 8U);
    }
    block_digests.clear();
    block_digests.shrink_to_fit();
}

void watch_codes(const std::vector<int>& codes) {
    std::array<bool, 128> now{};
    for (const int code : codes)
        if (code >= 0 && code < 128)
            now[static_cast<std::size_t>(code)] = true;
    // Marks made for other codes say nothing of these.
    if (now != watched)
        summaries_reset();
    watched = now;
}

namespace {

// Indexes the block in `slot` when its marks are not of its payload.
std::uint16_t marks_now(std::int32_t slot) {
    if (!fresh(slot))
        index_block(slot, scratch);
    return summaries[static_cast<std::size_t>(slot)];
}

} // namespace

bool block_holds(std::int32_t slot, int code) {
    for (std::size_t k = 0; k < std::size(marked_codes); ++k)
        if (code == marked_codes[k])
            return (marks_now(slot) & (1U << (mark_codes + k))) != 0;
    index_block(slot, scratch);
    return std::any_of(scratch.begin(), scratch.end(),
                       [code](const message_span& span) { return span.code == code; });
}

std::vector<std::int32_t> positions_holding(std::int32_t count, std::initializer_list<int> codes,
                                            bool or_watched) {
    unsigned mask = or_watched ? unsigned{mark_watched} : 0U;
    for (const int code : codes)
        for (std::size_t k = 0; k < std::size(marked_codes); ++k)
            if (code == marked_codes[k])
                mask |= 1U << (mark_codes + k);
    std::vector<std::int32_t> out;
    sync_generation();
    for (std::int32_t p = 0; p < count; ++p) {
        const auto slot = static_cast<std::size_t>(find_index(p));
        const std::uint16_t marks = slot < summaries.size() && (summaries[slot] & mark_known) != 0
                                        ? summaries[slot]
                                        : marks_now(static_cast<std::int32_t>(slot));
        if ((marks & mask) != 0)
            out.push_back(p);
    }
    return out;
}

bool block_holds_state(std::int32_t slot) {
    return (marks_now(slot) & mark_state) != 0;
}

void forget_block(std::int32_t slot) {
    if (slot >= 0 && static_cast<std::size_t>(slot) < summaries.size())
        summaries[static_cast<std::size_t>(slot)] = 0;
    drop_index(slot);
}

void summaries_reset() {
    summaries.clear();
    summaries.shrink_to_fit();
}
