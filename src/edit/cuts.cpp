// Edits inside blocks: every one moves or drops whole messages as bytes.
#include "edit/cuts.h"

#include "edit/blocks.h"
#include "edit/state.h"
#include "message/decoders.h"
#include "message/protocol.h"
#include "message/reader.h"
#include "message/trace.h"
#include "store/bytes.h"
#include "store/store.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace {

// Finds messages inside blocks by code or text, drops them in place, and marks whole blocks for
// deletion by pause or screen time. This list holds one block's messages and is shared by
// remove_messages and mark_pauses: index_block fills it, a keep flag is set for each entry, and
// rebuild packs what stays. The next index_block call replaces it, so a block must be finished
// before another is indexed. The marking functions only set flags in the caller's `deleted`; they
// take no block out themselves.
std::vector<message_span> spans;

// The functions here mostly count in positions, while net_message is indexed by slot, so positions
// pass through this before a block is touched.
std::int32_t slot_at(std::int32_t position) {
    return find_index(position);
}

} // namespace

// Replaces the slot's payload with a fresh copy of `bytes`. Nothing about the block changes until
// the memory is had, so a throw leaves it as it was. The new buffer is handed to putpayload and
// not freed here.
void put_bytes(std::int32_t slot, const byte_vector& bytes, std::int32_t time_at) {
    // An empty payload still asks for one byte, because malloc(0) may return null and that would
    // be taken for a lack of memory.
    auto* data = static_cast<std::uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (data == nullptr)
        throw std::bad_alloc();
    if (!bytes.empty())
        std::memcpy(data, bytes.data(), bytes.size());
    putpayload(slot, data);
    forget_block(slot);
    demo_block& block = net_message[slot];
    block.cursize = static_cast<std::int32_t>(bytes.size());
    // Any negative offset is stored as -1, the one value for a block without a time.
    block.time_at = time_at < 0 ? -1 : time_at;
}

// Packs the kept messages to the front of the block's own buffer, with no new allocation. `all`
// must list the spans in order of offset and `keep` must have a flag for each of them.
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
        // The time offset has to follow the message it points into. With a dropped message of 5
        // bytes before a kept one at offset 5, an old offset of 6 becomes 0 + 6 - 5 = 1. If the
        // message that held it is dropped, time_at stays -1.
        if (old_time >= span.offset && old_time < span.offset + span.length)
            time_at = size + old_time - span.offset;
        // Source and destination can overlap, which memmove allows and memcpy does not. The write
        // end never passes the read offset, so no kept message is overwritten before it is moved.
        std::memmove(data + size, data + span.offset, static_cast<std::size_t>(span.length));
        size += span.length;
    }
    // A block that loses every message gets a single nop instead of becoming empty; the byte goes
    // where the dropped messages stood.
    if (size == 0)
        data[size++] = svc_nop;
    block.cursize = size;
    block.time_at = time_at < 0 ? -1 : time_at;
    forget_block(slot);
}

bool holds_code(const std::vector<message_span>& all, int code) {
    return std::any_of(all.begin(), all.end(),
                       [code](const message_span& span) { return span.code == code; });
}

// The slot is made current before begin_block_protocol runs, so that the limit read from
// protocol_in_effect is the one for this block.
std::int32_t block_limit(std::int32_t slot) {
    const current_block current(slot);
    begin_block_protocol();
    return protocol_in_effect->block_limit;
}

namespace {

// True when a removal's text is looked for in the message's sound name.
bool is_sound(const message_span& span) {
    const svc_entry* row = find_decoding_entry(span.code);
    return row != nullptr && row->text == filter_text::sound;
}

// True when the message is of the filter's code.
bool is_kind(const message_filter& filter, const message_span& span) {
    // A code with the high bit set is a fast update, whose low bits are flags and not a message
    // number, so it matches no filter. An extended filter takes only spans read as extended, while
    // a plain one takes either sort.
    return (span.code & 0x80U) == 0 && span.code == filter.code &&
           (!filter.extended || span.extended);
}

// True when the filter takes the message; `number` is a sound message's sound number
// (-1 when it could not be read).
bool matches(const message_filter& filter, const std::uint8_t* bytes, const message_span& span,
             const std::vector<std::string>& sounds, std::int32_t number) {
    if (!is_kind(filter, span))
        return false;
    if (!filter.has_text)
        return true;
    if (is_sound(span)) {
        // Sound numbers count from 1, so number 1 looks up sounds[0]. The values 0, -1 and those
        // past the end of the list match nothing.
        return number >= 1 && static_cast<std::size_t>(number) <= sounds.size() &&
               sounds[static_cast<std::size_t>(number) - 1].find(filter.text) != std::string::npos;
    }
    // The search covers all the bytes after the code byte, not only the message's strings. An
    // empty filter text is found in every message.
    const std::string_view text(reinterpret_cast<const char*>(bytes) + 1,
                                static_cast<std::size_t>(span.length - 1));
    return text.find(filter.text) != std::string_view::npos;
}

} // namespace

// Gives the first position of each level. Level 1 starts at 0 even when its server info comes
// later, so the first server info is skipped: infos at 3 and 50 give {0, 50}. With no server info
// the whole demo is one level.
std::vector<std::int32_t> indexed_level_starts(std::int32_t count) {
    std::vector<std::int32_t> starts = {0};
    const std::vector<std::int32_t> infos = positions_holding(count, {svc_serverinfo});
    if (!infos.empty())
        starts.insert(starts.end(), infos.begin() + 1, infos.end());
    return starts;
}

namespace {

// True when the print `span` is the server's announcement of a pause or of its
// end: its text ends with "paused the game" and a line feed.
bool announces_pause(const std::uint8_t* data, const message_span& span) {
    constexpr std::string_view ending = "paused the game\n";
    std::string_view text(reinterpret_cast<const char*>(data) + span.offset + 1,
                          static_cast<std::size_t>(span.length - 1));
    // The string's closing zero is part of the span and would defeat the comparison with the
    // ending.
    if (!text.empty() && text.back() == '\0')
        text.remove_suffix(1);
    return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

// Marks both ends and everything between. A range whose first is above its last marks nothing, and
// callers rely on that for neighbouring blocks. `last` is not clamped, so it must lie inside
// `deleted`.
void mark(std::vector<bool>& deleted, std::int32_t first, std::int32_t last) {
    for (std::int32_t p = std::max(first, 0); p <= last; ++p)
        deleted[static_cast<std::size_t>(p)] = true;
}

} // namespace

// Null when the block holds no time, which mark_trim tests for.
const std::uint8_t* bound_time(std::int32_t position) {
    return time_bytes(net_message[slot_at(position)]);
}

filter_parse parse_filter(const std::string& argument, message_filter& filter) {
    // Only the first colon splits, so "print:a:b" is the name "print" with the text "a:b".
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
        filter.sound_text = entry->text == filter_text::sound;
        // The filter is filled in even when the answer is refused, so callers must go by the
        // result.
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
                             std::vector<std::int64_t>& matched,
                             std::vector<std::int64_t>* of_kind) {
    // `matched` counts per filter and `removed` per message: a message that two filters take adds
    // one to each of their counts but only one to `removed`.
    matched.assign(filters.size(), 0);
    if (of_kind != nullptr)
        of_kind->assign(filters.size(), 0);
    std::int64_t removed = 0;
    // The sound list of the last server info, and each sound message's number, come
    // from their decoders: server infos and sounds are decoded quietly in order, so
    // every sound is read under the protocol in effect where it stands. Only a filter
    // with a text to find in a sound's name needs them.
    const bool names = std::any_of(filters.begin(), filters.end(), [](const message_filter& f) {
        const svc_entry* row = find_decoding_entry(f.code);
        return f.has_text && row != nullptr && row->text == filter_text::sound;
    });
    std::vector<std::string> sounds;
    std::vector<bool> keep;
    watch_codes(filter_codes(filters));
    // A block with no message a filter names, and no server info (whose sound list
    // the sound filters read), is left as it is.
    const std::vector<std::int32_t> positions =
        names ? positions_holding(count, {svc_serverinfo}, true)
              : positions_holding(count, {}, true);
    const std::int32_t saved_show = no_show;
    // The decoder fills this list through a global pointer to a local vector, so the pointer must
    // be cleared before the function returns.
    sound_names = names ? &sounds : nullptr;
    for (const std::int32_t p : positions) {
        const std::int32_t slot = slot_at(p);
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
            // Decoding comes before the filters are tried, so a server info updates the sound list
            // even when it is itself removed.
            if (names && (spans[i].code == svc_serverinfo || is_sound(spans[i]))) {
                // Reset for each message, so that a sound that cannot be read gives -1 and not the
                // number of the sound before it.
                last_soundnum = -1;
                // Decoding starts just after the code byte, which is passed to decode_message
                // separately.
                msg_readcount = spans[i].offset + 1;
                msg_badread = 0;
                decode_message(spans[i].code);
                number = last_soundnum;
            }
            for (std::size_t f = 0; f < filters.size(); ++f) {
                // Counted before the text is looked at, so filter_warning can tell "no such
                // message" from "none with this text".
                if (of_kind != nullptr && is_kind(filters[f], spans[i]))
                    ++(*of_kind)[f];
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
        // Rebuilding waits until every message has been matched, since it moves the bytes that
        // `data` and the spans refer to.
        if (changed)
            rebuild(slot, spans, keep);
    }
    sound_names = nullptr;
    no_show = saved_show;
    return removed;
}

// Takes every setpause message out of its block at once, but only marks the blocks between a pause
// and its end. `paused` and `began` carry over from block to block, as the two messages usually
// stand in different ones. Returns the number of pauses begun.
std::int32_t mark_pauses(std::int32_t count, std::vector<bool>& deleted, std::int64_t& removed,
                         std::int64_t& prints) {
    const std::vector<std::int32_t> starts = indexed_level_starts(count);
    std::int32_t pauses = 0;
    bool paused = false;
    std::int32_t began = 0;
    std::vector<bool> keep;
    std::size_t next_start = 1; // the first level's start ends no pause
    // A new level ends a pause: the level's last block stays.
    const auto end_levels_up_to = [&](std::int32_t p) {
        // With a pause begun at 10 and the next level starting at 50, blocks 11 to 48 are marked
        // and 49 stays.
        for (; next_start < starts.size() && starts[next_start] <= p; ++next_start) {
            if (paused)
                mark(deleted, began + 1, starts[next_start] - 2);
            paused = false;
        }
    };
    for (const std::int32_t p : positions_holding(count, {svc_setpause})) {
        // Must run before the block's own messages are read, so that a setpause in a level's first
        // block counts for the new level.
        end_levels_up_to(p);
        const std::int32_t slot = slot_at(p);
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
            // A message without its value byte is removed but leaves the pause state alone.
            if (spans[i].length < 2)
                continue;
            const bool on = data[spans[i].offset + 1] != 0;
            if (on && !paused) {
                paused = true;
                began = p;
                ++pauses;
            } else if (!on && paused) {
                paused = false;
                // On at 10 and off at 20 marks 11 to 19. Both end blocks stay, as they may hold
                // other messages.
                mark(deleted, began + 1, p - 1);
            }
        }
        // The prints that announce the pause go with it.
        for (std::size_t i = 0; changed && i < spans.size(); ++i) {
            if (spans[i].code == svc_print && keep[i] && announces_pause(data, spans[i])) {
                keep[i] = false;
                ++prints;
            }
        }
        if (changed)
            rebuild(slot, spans, keep);
    }
    // Closes a pause left open in a level that has later levels but no later setpause. What is
    // still open afterwards belongs to the last level, whose final block stays too.
    end_levels_up_to(count);
    if (paused)
        mark(deleted, began + 1, count - 2);
    return pauses;
}

trim_result mark_trim(int code, double seconds, std::int32_t count, std::vector<bool>& deleted) {
    std::vector<std::int32_t> starts = indexed_level_starts(count);
    // The end of the demo closes the last level, so each level runs from one start to just before
    // the next.
    starts.push_back(count);
    const std::vector<std::int32_t> holding = positions_holding(count, {code});
    trim_result result;
    for (std::size_t l = 0; l + 1 < starts.size(); ++l) {
        const std::int32_t first = starts[l];
        const std::int32_t last = starts[l + 1] - 1;
        // Finds the level's first block with the code; this needs `holding` in ascending order.
        const auto found = std::lower_bound(holding.begin(), holding.end(), first);
        if (found == holding.end() || *found > last)
            continue;
        const std::int32_t at = *found;
        ++result.levels;
        // The time of the block, or the last one before it in the level.
        const std::uint8_t* start_time = nullptr;
        for (std::int32_t p = at; p >= first && start_time == nullptr; --p)
            start_time = bound_time(p);
        if (start_time == nullptr) {
            if (result.untimed++ == 0)
                result.first_untimed = static_cast<std::int32_t>(l) + 1;
            continue;
        }
        const double until = static_cast<double>(get_le_float(start_time)) + seconds;
        // The level's last block is never examined or marked. In a level of blocks 0 to 99 with
        // the screen at time 100 and 5 seconds allowed, if block 60 is the first past 105, blocks
        // 60 to 98 are marked and `marked` grows by 99 - 60 = 39. Later blocks go whatever their
        // time, and those without one before block 60 stay.
        for (std::int32_t p = at + 1; p < last; ++p) {
            const std::uint8_t* time = bound_time(p);
            if (time != nullptr && static_cast<double>(get_le_float(time)) > until) {
                mark(deleted, p, last - 1);
                result.marked += last - p;
                break;
            }
        }
    }
    return result;
}

// The tests run from the most basic cause to the least: no screen at all, then something cut and
// so no warning, then no time in any level with the screen. If only some of those levels lack a
// time, the last message is given.
std::string trim_warning(int code, const std::string& seconds, const trim_result& result,
                         bool cuts) {
    const bool finale = code == svc_finale;
    const std::string option = finale ? "--trim-finale" : "--trim-intermission";
    const std::string screen = finale ? "finale" : "intermission";
    if (result.levels == 0)
        return option + " finds no " + screen;
    if (cuts)
        return "";
    if (result.untimed == result.levels)
        return option + " " + seconds + " cuts nothing: no block of level " +
               std::to_string(result.first_untimed) + " up to its " + screen +
               " holds a time to count from";
    return option + " " + seconds + " cuts nothing: no " + screen + " lasts longer";
}

std::string signon_warning(const std::string& what, std::int32_t count,
                           const std::vector<bool>& marks) {
    const std::vector<std::int32_t> starts = indexed_level_starts(count);
    std::vector<std::size_t> levels;
    for (std::int32_t p = 0; p < count; ++p) {
        if (!marks[static_cast<std::size_t>(p)])
            continue;
        if (!block_holds(slot_at(p), svc_serverinfo) && !block_holds(slot_at(p), svc_signonnum))
            continue;
        // The count of starts at or before p is the level's number from 1: with starts {0, 50},
        // block 49 is in level 1 and block 50 in level 2.
        const auto level = static_cast<std::size_t>(
            std::upper_bound(starts.begin(), starts.end(), p) - starts.begin());
        // Positions ascend, so comparing with the last level added is enough to name each level
        // once.
        if (levels.empty() || levels.back() != level)
            levels.push_back(level);
    }
    if (levels.empty())
        return "";
    std::string text =
        what + " takes the server info or sign-on of level" + (levels.size() == 1 ? " " : "s ");
    for (std::size_t k = 0; k < levels.size(); ++k)
        text += (k == 0 ? "" : ", ") + std::to_string(levels[k]);
    return text;
}

std::string filter_warning(const std::string& as_given, const message_filter& filter,
                           std::int64_t matched, std::int64_t of_kind) {
    if (matched > 0)
        return "";
    const std::string name = as_given.substr(0, as_given.find(':'));
    const std::string text = "--remove " + as_given + " matches no message: the demo holds ";
    // Without a text, no match means no message of that kind, so `of_kind` matters only for
    // filters with one.
    if (of_kind == 0 || !filter.has_text)
        return text + "no " + name + " message";
    return text + counted(of_kind, (name + " message").c_str()) + ", none " +
           (filter.sound_text ? "of a sound whose name holds '" : "holding '") + filter.text + "'";
}

std::string repair_text(const end_repair& repair) {
    return "the last block is cut short by the end of the file; " +
           counted(repair.dropped, "byte") + " of an incomplete message dropped" +
           (repair.disconnect_added ? ", svc_disconnect added" : "");
}

// Adds an "s" for every count but 1, zero included, so it suits only nouns with that plural.
std::string counted(std::int64_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// Clears the marks that signon_warning reports, using the same test. A warning wanted about them
// has to be made first, since afterwards it would find none.
void protect_signon(std::int32_t count, std::vector<bool>& deleted) {
    for (std::int32_t p = 0; p < count; ++p) {
        if (!deleted[static_cast<std::size_t>(p)])
            continue;
        if (block_holds(slot_at(p), svc_serverinfo) || block_holds(slot_at(p), svc_signonnum))
            deleted[static_cast<std::size_t>(p)] = false;
    }
}

// Reads the current sizes, so messages already removed no longer count, while blocks merely marked
// still do.
std::int64_t blocks_size(std::int32_t count) {
    std::int64_t total = 0;
    for (std::int32_t p = 0; p < count; ++p)
        total += BLOCK_HEAD_SIZE + net_message[slot_at(p)].cursize;
    return total;
}

// The file opens with the CD track as text and a line feed: track -1 takes 2 + 1 = 3 bytes before
// the blocks.
std::int64_t written_size(std::int32_t cd_track, std::int32_t count) {
    return static_cast<std::int64_t>(std::to_string(cd_track).size()) + 1 + blocks_size(count);
}
