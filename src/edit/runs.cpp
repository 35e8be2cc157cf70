// Runs of levels: the level table and the block edits of a join.
//
// Both work on the message index of each block, so a join removes or blanks whole
// messages as bytes and never re-encodes one, and the table reads its stats, CD
// track and screen mode from the game-state model that the cuts use.
#include "edit/runs.h"

#include "edit/blocks.h"
#include "edit/state.h"
#include "message/protocol.h"
#include "store/bytes.h"
#include "store/store.h"

#include <cmath>
#include <cstdio>
#include <cstring>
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

// True when one of the messages of the block in `slot`, fetched, is a disconnect.
bool holds_disconnect(std::int32_t slot) {
    std::vector<message_span> spans;
    index_block(slot, spans);
    return holds_code(spans, svc_disconnect);
}

} // namespace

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

/*
 * summarise_levels: the block ranges and times from the store, then one walk over
 * every message in file order for what the messages leave: the stats, the CD track
 * and the time read before the level's first intermission, finale or cutscene.
 * Each server info starts the next level with the stats cleared.
 */
std::vector<level_summary> summarise_levels(std::int32_t count) {
    const std::vector<std::int32_t> starts = level_starts(count);
    std::vector<level_summary> levels(starts.size());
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
        for (std::int32_t p = level.first_block; p < next; ++p) {
            if (!fetch_block(find_index(p)))
                return levels;
            const std::uint8_t* time = time_bytes(net_message[find_index(p)]);
            if (time == nullptr)
                continue;
            const double value = get_le_float(time);
            if (!level.first_time)
                level.first_time = value;
            level.last_time = value;
        }
    }
    if (levels.empty())
        return levels;

    // Counted from the start of each level: -1 before the first server info.
    std::int64_t current = -1;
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
    std::vector<message_span> spans;
    for (std::int32_t p = 0; p < count; ++p) {
        const std::int32_t slot = find_index(p);
        if (!fetch_block(slot))
            return levels;
        index_block(slot, spans);
        const demo_block& block = net_message[slot];
        const std::uint8_t* d = block.data;
        const std::int64_t bound = block.time_at;
        for (const message_span& span : spans) {
            if (span.code == svc_serverinfo &&
                current + 1 < static_cast<std::int64_t>(levels.size())) {
                close_level();
                ++current;
            }
            const bool before_screen = state.screen == 0;
            state_apply(state, slot, d, span);
            // Only the first such message of a level counts; one before the first
            // server info is already the first level's.
            const auto k = static_cast<std::size_t>(current < 0 ? 0 : current);
            if (before_screen && state.screen != 0 && !finished[k]) {
                levels[k].completed = last_time;
                finished[k] = true;
            }
            if (span.code == svc_time && span.length >= 5)
                last_time = get_le_float(d + span.offset + 1);
            else if (bound > span.offset && bound < span.offset + span.length)
                // A time bound inside another message (the entity frames of some
                // engines carry the block's time) counts from that message on.
                last_time = get_le_float(d + block.time_at);
        }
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
    if (full.cursize != block_limit(before) || holds_disconnect(before))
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
