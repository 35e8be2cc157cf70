// Runs of levels: the level table and the block edits of a join.
//
// Both work on the message index of each block, so a join removes or blanks whole
// messages as bytes and never re-encodes one, and the table reads its stats, CD
// track and screen mode from the game-state model that the cuts use.
#include "edit/runs.h"

#include "edit/blocks.h"
#include "edit/state.h"
#include "message/codes.h"
#include "message/protocol.h"
#include "store/bytes.h"
#include "store/store.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

// The stuffed command that --no-reconnect blanks, as the message's text holds it.
constexpr std::string_view reconnect_text = "reconnect\n";

// True when the stuffed text of the message `span` is exactly the reconnect command;
// the text ends at its zero byte or at the message's end.
bool stuffs_reconnect(const std::uint8_t* data, const message_span& span) {
    const auto* text = data + span.offset + 1;
    const auto length = static_cast<std::size_t>(span.length - 1);
    const void* zero = std::memchr(text, 0, length);
    const std::size_t used =
        zero == nullptr ? length
                        : static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - text);
    return std::string_view(reinterpret_cast<const char*>(text), used) == reconnect_text;
}

bool write_head(const byte_sink& out, const demo_block& block, std::int32_t size) {
    std::uint8_t head[BLOCK_HEAD_SIZE];
    put_block_head(head, size, block.angles[0], block.angles[1], block.angles[2]);
    return out(head, sizeof head);
}

// The bytes of a message that a summary keeps: no value reads more.
constexpr std::size_t kept_bytes = 6;

// A block's digest: flags, then the bound time value and the last time read (when
// the flags say so; most blocks read their bound time last), the number of summary
// messages (in the flags when it is small), and per message its code, its layouts,
// its length, its first bytes and the last time read before it in the block.
enum : std::uint8_t { has_bound = 1, has_last = 2, last_is_bound = 4, more_messages = 0xF0 };
constexpr unsigned count_shift = 4;

void put_bytes(std::vector<std::uint8_t>& out, const void* bytes, std::size_t size) {
    const auto* b = static_cast<const std::uint8_t*>(bytes);
    out.insert(out.end(), b, b + size);
}

void put_long(std::vector<std::uint8_t>& out, std::int32_t value) {
    std::uint8_t b[4];
    put_le_long(b, value);
    put_bytes(out, b, sizeof b);
}

void put_float(std::vector<std::uint8_t>& out, float value) {
    std::uint8_t b[4];
    put_le_float(b, value);
    put_bytes(out, b, sizeof b);
}

// Reads a digest back, block by block.
struct digest_reader {
    const std::vector<std::uint8_t>& in;
    std::size_t at = 0;
    std::uint8_t byte() { return in[at++]; }
    std::int32_t long_value() {
        const std::int32_t v = get_le_long(in.data() + at);
        at += 4;
        return v;
    }
    float float_value() {
        const float v = get_le_float(in.data() + at);
        at += 4;
        return v;
    }
};

// One summary message of a digest.
struct digest_message {
    message_span span{};
    std::uint8_t bytes[kept_bytes] = {};
    std::optional<float> time_before;
};

struct digest_block {
    std::optional<float> bound;
    std::optional<float> last;
    std::vector<digest_message> messages;
};

void read_block(digest_reader& r, digest_block& block) {
    const std::uint8_t flags = r.byte();
    block.bound.reset();
    block.last.reset();
    // The bound's value is kept in a register: copying the optional just written
    // would wait for its two stores.
    float bound = 0;
    if ((flags & has_bound) != 0) {
        bound = r.float_value();
        block.bound = bound;
    }
    if ((flags & last_is_bound) != 0)
        block.last = bound;
    else if ((flags & has_last) != 0)
        block.last = r.float_value();
    const std::int32_t n =
        (flags & more_messages) == more_messages ? r.long_value() : flags >> count_shift;
    block.messages.resize(static_cast<std::size_t>(n));
    for (digest_message& m : block.messages) {
        m.span.code = r.byte();
        m.span.extended = r.byte() != 0;
        m.span.length = r.long_value();
        m.span.offset = 0;
        m.span.whole = true;
        for (std::uint8_t& b : m.bytes)
            b = r.byte();
        m.time_before.reset();
        if (r.byte() != 0)
            m.time_before = r.float_value();
    }
}

// True when one of the messages of the block in `slot`, fetched, is a disconnect.
bool holds_disconnect(std::int32_t slot) {
    std::vector<message_span> spans;
    index_block(slot, spans);
    return holds_code(spans, svc_disconnect);
}

} // namespace

/*
 * level_digest: what summarise_levels reads of a block, taken while the silent pass
 * has it at hand, so that the summary needs no further read or walk: the block's
 * bound time, the last time its messages read (a time message, or the message
 * holding the bound time), and the messages that change the summary's values.
 */
void level_digest(std::int32_t slot, bool extended_at_start,
                  const std::vector<std::int32_t>& starts, const std::vector<std::int32_t>&,
                  std::vector<std::uint8_t>& out) {
    const demo_block& block = net_message[slot];
    const std::uint8_t* d = block.data;
    const std::int32_t size = block.cursize;
    const std::int64_t bound = block.time_at;
    // The messages first, behind the head that is filled in when they are known.
    const std::size_t head_at = out.size();
    out.resize(head_at + 13);
    const std::size_t messages_at = out.size();
    std::int32_t count = 0;
    std::optional<float> last;
    bool extended = extended_at_start;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::int32_t begin = starts[i];
        const std::int32_t length = (i + 1 < starts.size() ? starts[i + 1] : size) - begin;
        const std::uint8_t code = d[begin];
        if (summary_code(code)) [[unlikely]] {
            ++count;
            out.push_back(code);
            out.push_back(extended ? 1 : 0);
            put_long(out, length);
            std::uint8_t bytes[kept_bytes] = {};
            std::memcpy(bytes, d + begin, std::min(kept_bytes, static_cast<std::size_t>(length)));
            put_bytes(out, bytes, sizeof bytes);
            out.push_back(last ? 1 : 0);
            if (last)
                put_float(out, *last);
        }
        if (code == svc_time && length >= 5)
            last = get_le_float(d + begin + 1);
        else if (bound > begin && bound < begin + length)
            last = get_le_float(d + bound);
        if (code == svc_serverinfo)
            extended = extended_protocol();
    }
    // The head in the room kept for it, the rest of the room given back.
    std::uint8_t* head = out.data() + head_at;
    std::size_t used = 1;
    std::uint8_t flags = 0;
    if (bound >= 0) {
        flags |= has_bound;
        std::memcpy(head + used, d + bound, 4);
        used += 4;
    }
    if (last) {
        std::uint8_t bytes[4];
        put_le_float(bytes, *last);
        if (bound >= 0 && std::memcmp(bytes, d + bound, 4) == 0) {
            flags |= last_is_bound;
        } else {
            flags |= has_last;
            std::memcpy(head + used, bytes, 4);
            used += 4;
        }
    }
    if (count < 15) {
        flags |= static_cast<std::uint8_t>(count << count_shift);
    } else {
        flags |= more_messages;
        put_le_long(head + used, count);
        used += 4;
    }
    head[0] = flags;
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(head_at + used),
              out.begin() + static_cast<std::ptrdiff_t>(messages_at));
}

std::vector<std::int32_t> level_starts(std::int32_t count) {
    std::vector<std::int32_t> starts;
    for (const level_record& seen : levels_seen) {
        // The silent pass meets the server infos in file order, so their blocks
        // never go down; the first level also holds the blocks before it.
        starts.push_back(starts.empty() ? 0 : seen.block);
    }
    for (std::int32_t& start : starts)
        if (start > count)
            start = count;
    return starts;
}

namespace {

// The bound time value of each of the `count` loaded blocks, from their digests.
std::vector<std::optional<float>> digest_times(std::int32_t count) {
    std::vector<std::optional<float>> times;
    digest_reader reader{block_digests};
    digest_block block;
    for (std::int32_t p = 0; p < count && reader.at < block_digests.size(); ++p) {
        read_block(reader, block);
        times.push_back(block.bound);
    }
    return times;
}

} // namespace

/*
 * summarise_levels: the block ranges and times, then what the messages leave in file
 * order: the stats, the CD track and the time read before the level's first
 * intermission, finale or cutscene, all from the blocks' digests. Each server info
 * starts the next level with the stats cleared.
 */
std::vector<level_summary> summarise_levels(std::int32_t count,
                                            std::vector<std::optional<float>>* times) {
    const std::vector<std::int32_t> starts = level_starts(count);
    std::vector<level_summary> levels(starts.size());
    if (levels.empty()) {
        if (times != nullptr)
            *times = digest_times(count);
        return levels;
    }
    if (times != nullptr) {
        times->clear();
        times->reserve(static_cast<std::size_t>(count));
    }
    for (std::size_t k = 0; k < levels.size(); ++k) {
        level_summary& level = levels[k];
        const level_record& seen = levels_seen[k];
        level.map = seen.map;
        level.title = seen.level;
        level.protocol = seen.protocol;
        level.flags = seen.flags;
        level.first_block = starts[k];
        const std::int32_t next = k + 1 < starts.size() ? starts[k + 1] : count;
        level.last_block = next > level.first_block ? next - 1 : level.first_block;
    }

    // Counted from the start of each level: -1 before the first server info.
    std::int64_t current = -1;
    std::size_t in_level = 0; // the level whose blocks the times go to
    game_state state;
    std::optional<double> last_time;
    std::vector<bool> finished(levels.size(), false);
    const auto close_level = [&] {
        if (current < 0)
            return;
        level_summary& level = levels[static_cast<std::size_t>(current)];
        level.kills = state.stats[STAT_MONSTERS];
        level.total_kills = state.stats[STAT_TOTALMONSTERS];
        level.secrets = state.stats[STAT_SECRETS];
        level.total_secrets = state.stats[STAT_TOTALSECRETS];
        if (state.cd_track >= 0)
            level.cd_track = state.cd_track;
    };
    digest_reader reader{block_digests};
    digest_block block;
    for (std::int32_t p = 0; p < count && reader.at < block_digests.size(); ++p) {
        read_block(reader, block);
        if (times != nullptr)
            times->push_back(block.bound);
        while (in_level + 1 < levels.size() && p >= starts[in_level + 1])
            ++in_level;
        if (block.bound) {
            level_summary& level = levels[in_level];
            if (!level.first_time)
                level.first_time = *block.bound;
            level.last_time = *block.bound;
        }
        for (const digest_message& m : block.messages) {
            if (m.span.code == svc_serverinfo &&
                current + 1 < static_cast<std::int64_t>(levels.size())) {
                close_level();
                ++current;
            }
            const bool before_screen = state.screen == 0;
            state_apply(state, find_index(p), m.bytes, m.span);
            // Only the first such message of a level counts; one before the first
            // server info is already the first level's.
            const auto k = static_cast<std::size_t>(current < 0 ? 0 : current);
            if (before_screen && state.screen != 0 && !finished[k]) {
                levels[k].completed =
                    m.time_before ? std::optional<double>(*m.time_before) : last_time;
                finished[k] = true;
            }
        }
        if (block.last)
            last_time = *block.last;
    }
    close_level();
    return levels;
}

bool write_block(const byte_sink& out, std::int32_t position) {
    if (!fetch_block(find_index(position)))
        return false;
    const demo_block& block = net_message[find_index(position)];
    const auto size = static_cast<std::size_t>(block.cursize);
    return write_head(out, block, block.cursize) && out(block.data, size);
}

bool write_ending_block(const byte_sink& out, std::int32_t position) {
    const std::int32_t slot = find_index(position);
    if (!fetch_block(slot))
        return false;
    if (holds_disconnect(slot))
        return write_block(out, position);
    const demo_block& block = net_message[slot];
    const std::uint8_t disconnect = svc_disconnect;
    // A block the engine's size limit leaves no room in keeps its bytes, and the
    // disconnect follows in a block of its own with the same view angles.
    if (block.cursize + 1 > block_limit(slot))
        return write_block(out, position) && write_head(out, block, 1) && out(&disconnect, 1);
    return write_head(out, block, block.cursize + 1) &&
           out(block.data, static_cast<std::size_t>(block.cursize)) && out(&disconnect, 1);
}

bool is_ending_of_its_own(std::int32_t position) {
    if (position < 1)
        return false;
    // Each fetch may move the file's window, so each block is read before the next.
    const std::int32_t before = find_index(position - 1);
    if (!fetch_block(before))
        return false;
    const demo_block& full = net_message[before];
    float angles[3] = {};
    std::memcpy(angles, full.angles, sizeof angles);
    if (full.cursize < block_limit(before) || holds_disconnect(before))
        return false;
    const std::int32_t slot = find_index(position);
    if (!fetch_block(slot))
        return false;
    const demo_block& block = net_message[slot];
    return block.cursize == 1 && block.data[0] == svc_disconnect &&
           std::memcmp(block.angles, angles, sizeof angles) == 0;
}

/*
 * write_joined_block: the payload rebuilt from its messages, dropped ones left out
 * and blanked ones turned into nop bytes. A payload with neither byte value in it
 * holds no such message and goes out as read without a walk.
 */
bool write_joined_block(const byte_sink& out, std::int32_t position, bool drop_disconnects,
                        bool drop_reconnects) {
    const std::int32_t slot = find_index(position);
    if (!fetch_block(slot))
        return false;
    const demo_block& block = net_message[slot];
    const auto size = static_cast<std::size_t>(block.cursize);
    const bool may_drop =
        drop_disconnects && std::memchr(block.data, svc_disconnect, size) != nullptr;
    const bool may_blank =
        drop_reconnects && std::memchr(block.data, svc_stufftext, size) != nullptr;
    if (!may_drop && !may_blank)
        return write_block(out, position);
    std::vector<message_span> spans;
    index_block(slot, spans);
    std::vector<std::uint8_t> kept;
    kept.reserve(size);
    for (const message_span& span : spans) {
        const std::uint8_t* bytes = block.data + span.offset;
        const auto length = static_cast<std::size_t>(span.length);
        if (drop_disconnects && span.code == svc_disconnect)
            continue;
        if (drop_reconnects && span.code == svc_stufftext && stuffs_reconnect(block.data, span))
            kept.insert(kept.end(), length, static_cast<std::uint8_t>(svc_nop));
        else
            kept.insert(kept.end(), bytes, bytes + length);
    }
    if (kept.empty() && size > 0)
        kept.push_back(static_cast<std::uint8_t>(svc_nop));
    return write_head(out, block, static_cast<std::int32_t>(kept.size())) &&
           out(kept.data(), kept.size());
}

std::string clock_text(double seconds) {
    // Beyond this many seconds the milliseconds no longer fit a 64-bit count.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 9.0e15)
        return "-";
    const double whole = std::round(std::fabs(seconds) * 1000.0);
    const auto milliseconds = static_cast<std::int64_t>(whole);
    char text[64];
    std::snprintf(text, sizeof text, "%s%lld:%02lld.%03lld", seconds < 0 ? "-" : "",
                  static_cast<long long>(milliseconds / 60000),
                  static_cast<long long>(milliseconds / 1000 % 60),
                  static_cast<long long>(milliseconds % 1000));
    return text;
}
