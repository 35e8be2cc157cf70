// Runs of levels: the level table and the block edits of a join.
//
// Both work on whole messages found by the quiet walk (its message starts), so a
// join removes or blanks a message as bytes and never re-encodes one.
#include "edit/runs.h"

#include "message/decoders.h"
#include "store/bytes.h"
#include "store/store.h"

#include <cmath>
#include <cstring>
#include <string_view>

namespace {

constexpr std::uint8_t svc_nop_code = 1;
constexpr std::uint8_t svc_disconnect_code = 2;
constexpr std::uint8_t svc_stufftext_code = 9;

// The stuffed command that --no-reconnect blanks, as the message's text holds it.
constexpr std::string_view reconnect_text = "reconnect\n";

// The offsets at which the messages of the block in `slot` begin, from the quiet
// walk (which also binds the block's time again, to the same value).
void block_messages(std::int32_t slot, std::vector<std::int32_t>& starts) {
    starts.clear();
    const std::int32_t shown = no_show;
    no_show = 1;
    msg_blockcount = slot;
    quiet_message(&starts);
    no_show = shown;
}

// True when the stuffed text of the message [start, end) is exactly the reconnect
// command; the text ends at its zero byte or at the message's end.
bool stuffs_reconnect(const std::uint8_t* data, std::int32_t start, std::int32_t end) {
    const auto* text = data + start + 1;
    const auto length = static_cast<std::size_t>(end - start - 1);
    const void* zero = std::memchr(text, 0, length);
    const std::size_t used =
        zero == nullptr ? length
                        : static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - text);
    return std::string_view(reinterpret_cast<const char*>(text), used) == reconnect_text;
}

bool write_head(std::FILE* out, const demo_block& block, std::int32_t size) {
    std::uint8_t head[BLOCK_HEAD_SIZE];
    put_le_long(head, size);
    put_le_float(head + 4, block.angles[0]);
    put_le_float(head + 8, block.angles[1]);
    put_le_float(head + 12, block.angles[2]);
    return std::fwrite(head, 1, sizeof head, out) == sizeof head;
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
            const std::uint8_t* time = net_message[find_index(p)].time;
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
    std::int32_t stats[256] = {};
    std::optional<std::int32_t> cd_track;
    std::optional<double> last_time;
    // Whether each level has met its first intermission, finale or cutscene.
    std::vector<bool> screen(levels.size(), false);
    bool extended = false;
    const auto close_level = [&] {
        if (current < 0)
            return;
        level_summary& level = levels[static_cast<std::size_t>(current)];
        level.kills = stats[14];
        level.total_kills = stats[12];
        level.secrets = stats[13];
        level.total_secrets = stats[11];
        level.cd_track = cd_track;
    };
    std::vector<std::int32_t> messages;
    for (std::int32_t p = 0; p < count; ++p) {
        const std::int32_t slot = find_index(p);
        block_messages(slot, messages);
        const demo_block& block = net_message[slot];
        const std::uint8_t* d = block.data;
        const std::int32_t size = block.cursize;
        const std::int32_t bound =
            block.time == nullptr ? -1 : static_cast<std::int32_t>(block.time - d);
        for (std::size_t m = 0; m < messages.size(); ++m) {
            const std::int32_t s = messages[m];
            const std::int32_t end = m + 1 < messages.size() ? messages[m + 1] : size;
            const std::uint8_t code = d[s];
            if (code == 11 && current + 1 < static_cast<std::int64_t>(levels.size())) {
                close_level();
                ++current;
                const level_summary& level = levels[static_cast<std::size_t>(current)];
                extended = level.protocol != PROTOCOL_NETQUAKE &&
                           protocol_decodable(level.protocol, level.flags);
                std::memset(stats, 0, sizeof stats);
                cd_track.reset();
            } else if (code == 7 && s + 5 <= size) {
                last_time = get_le_float(d + s + 1);
            } else if (code == 3 && s + 6 <= size) {
                stats[d[s + 1]] = get_le_long(d + s + 2);
            } else if (code == 27) {
                ++stats[14];
            } else if (code == 28) {
                ++stats[13];
            } else if (code == 32 && s + 1 < size) {
                cd_track = d[s + 1];
            } else if (code == 30 || code == 31 || (code == 34 && extended)) {
                const auto k = static_cast<std::size_t>(current < 0 ? 0 : current);
                if (!screen[k])
                    levels[k].completed = last_time;
                screen[k] = true;
            }
            // A time bound inside any other message (the entity frames of some
            // engines carry the block's time) counts from that message on.
            if (bound > s && bound < end && code != 7)
                last_time = get_le_float(block.time);
        }
    }
    close_level();
    return levels;
}

bool write_block(std::FILE* out, std::int32_t position) {
    const demo_block& block = net_message[find_index(position)];
    const auto size = static_cast<std::size_t>(block.cursize);
    return write_head(out, block, block.cursize) && std::fwrite(block.data, 1, size, out) == size;
}

/*
 * write_joined_block: the payload rebuilt from its messages, dropped ones left out
 * and blanked ones turned into nop bytes. A payload with neither byte value in it
 * holds no such message and goes out as read without a walk.
 */
bool write_joined_block(std::FILE* out, std::int32_t position, bool drop_disconnects,
                        bool drop_reconnects) {
    const std::int32_t slot = find_index(position);
    const demo_block& block = net_message[slot];
    const auto size = static_cast<std::size_t>(block.cursize);
    const bool may_drop =
        drop_disconnects && std::memchr(block.data, svc_disconnect_code, size) != nullptr;
    const bool may_blank =
        drop_reconnects && std::memchr(block.data, svc_stufftext_code, size) != nullptr;
    if (!may_drop && !may_blank)
        return write_block(out, position);
    std::vector<std::int32_t> messages;
    block_messages(slot, messages);
    std::vector<std::uint8_t> kept;
    kept.reserve(size);
    for (std::size_t m = 0; m < messages.size(); ++m) {
        const std::int32_t s = messages[m];
        const std::int32_t end =
            m + 1 < messages.size() ? messages[m + 1] : static_cast<std::int32_t>(size);
        const std::uint8_t code = block.data[s];
        if (drop_disconnects && code == svc_disconnect_code)
            continue;
        if (drop_reconnects && code == svc_stufftext_code && stuffs_reconnect(block.data, s, end))
            kept.insert(kept.end(), static_cast<std::size_t>(end - s), svc_nop_code);
        else
            kept.insert(kept.end(), block.data + s, block.data + end);
    }
    if (kept.empty() && size > 0)
        kept.push_back(svc_nop_code);
    return write_head(out, block, static_cast<std::int32_t>(kept.size())) &&
           std::fwrite(kept.data(), 1, kept.size(), out) == kept.size();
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
