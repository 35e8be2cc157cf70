// The protocol state and the server infos met by the silent pass.
#include "message/protocol.h"

#include "message/reader.h"
#include "store/store.h"

#include <algorithm>
#include <iterator>

thread_local constinit std::int32_t protocol = PROTOCOL_NETQUAKE;
thread_local constinit std::uint32_t protocol_flags;
thread_local constinit std::uint32_t protocol_pext1;
thread_local constinit std::uint32_t protocol_pext2;
thread_local constinit std::uint32_t protocol_changes;
thread_local constinit std::int32_t recording;
std::vector<level_record> levels_seen;
thread_local constinit std::vector<level_record>* levels_into = &levels_seen;

namespace {

// Flags of protocol 999 that change layouts, and all the flags whose meaning is known.
constexpr std::uint32_t flag_shortangle = 0x02;
constexpr std::uint32_t flag_floatangle = 0x04;
constexpr std::uint32_t flag_24bitcoord = 0x08;
constexpr std::uint32_t flag_floatcoord = 0x10;
constexpr std::uint32_t flag_int32coord = 0x80;
constexpr std::uint32_t known_flags = 0xFE;

} // namespace

/*
 * set_protocol: the coord encoding by precedence FLOAT, INT32, 24BIT; the angle
 * encoding FLOAT, SHORT. Protocols 15 and 666 use the defaults.
 */
protocol_state normal_state(std::int32_t number, std::uint32_t flags, std::uint32_t pext1,
                            std::uint32_t pext2) {
    if (number != PROTOCOL_FITZQUAKE && number != PROTOCOL_RMQ)
        number = PROTOCOL_NETQUAKE;
    if (number != PROTOCOL_RMQ)
        flags = 0;
    return protocol_state{number, flags, pext1, pext2};
}

void set_protocol(std::int32_t number, std::uint32_t flags, std::uint32_t pext1,
                  std::uint32_t pext2) {
    const protocol_state state = normal_state(number, flags, pext1, pext2);
    protocol = state.number;
    protocol_flags = state.flags;
    protocol_pext1 = state.pext1;
    protocol_pext2 = state.pext2;
    if (has_bit(state.flags, flag_floatcoord))
        coord_format = coord_encoding::float32;
    else if (has_bit(state.flags, flag_int32coord))
        coord_format = coord_encoding::int32;
    else if (has_bit(state.flags, flag_24bitcoord))
        coord_format = coord_encoding::int24;
    else
        coord_format = coord_encoding::short8;
    if (has_bit(state.flags, flag_floatangle))
        angle_format = angle_encoding::float32;
    else if (has_bit(state.flags, flag_shortangle))
        angle_format = angle_encoding::short16;
    else
        angle_format = angle_encoding::char8;
    ++protocol_changes;
}

bool protocol_decodable(std::int32_t number, std::uint32_t flags) {
    if (number == PROTOCOL_NETQUAKE || number == PROTOCOL_FITZQUAKE)
        return true;
    return number == PROTOCOL_RMQ && (flags & ~known_flags) == 0;
}

bool extensions_decodable(std::uint32_t pext1, std::uint32_t pext2) {
    return (pext1 & ~pext1_accepted) == 0 && (pext2 & ~pext2_accepted) == 0;
}

/*
 * begin_block_protocol: a block begins under the last server info of the blocks
 * before it in the file (levels_seen is in file order), or under protocol 15. The
 * silent pass walks the file in that order and carries the state on itself.
 */
void begin_block_protocol() {
    if (recording != 0)
        return;
    const auto later = std::lower_bound(
        levels_seen.begin(), levels_seen.end(), msg_blockcount,
        [](const level_record& level, std::int32_t slot) { return level.block < slot; });
    if (later == levels_seen.begin())
        set_protocol(PROTOCOL_NETQUAKE, 0);
    else
        put_protocol_of(std::prev(later)->protocol, std::prev(later)->flags,
                        std::prev(later)->pext1, std::prev(later)->pext2);
}

void put_protocol_of(std::int32_t number, std::uint32_t flags, std::uint32_t pext1,
                     std::uint32_t pext2) {
    put_state(state_of(number, flags, pext1, pext2));
}
protocol_state state_now() {
    return protocol_state{protocol, protocol_flags, protocol_pext1, protocol_pext2};
}

void put_state(const protocol_state& state) {
    set_protocol(state.number, state.flags, state.pext1, state.pext2);
}

protocol_state state_of(std::int32_t number, std::uint32_t flags, std::uint32_t pext1,
                        std::uint32_t pext2) {
    if (!protocol_decodable(number, flags))
        return protocol_state{PROTOCOL_NETQUAKE, 0, 0, 0};
    return normal_state(number, flags, pext1, pext2);
}

void begin_silent_pass() {
    set_protocol(PROTOCOL_NETQUAKE, 0);
    levels_seen.clear();
    recording = 1;
}

void end_silent_pass() {
    recording = 0;
}

/*
 * report_undecodable: one line per server info that names a protocol other than 15,
 * 666 and 999, 999 flags with bits of no known meaning, or extension masks with bits
 * that the engines recording such demos reject.
 */
void report_undecodable(std::FILE* out, const char* prefix) {
    constexpr const char* tail = "that this program does not decode; its traces and times may "
                                 "be wrong\n";
    for (const level_record& seen : levels_seen) {
        const bool protocol_known = protocol_decodable(seen.protocol, seen.flags);
        if (protocol_known && extensions_decodable(seen.pext1, seen.pext2))
            continue;
        std::fputs(prefix, out);
        if (protocol_known)
            std::fprintf(out, "warning: block %i uses extension masks 0x%08x and 0x%08x %s",
                         seen.block, static_cast<unsigned>(seen.pext1),
                         static_cast<unsigned>(seen.pext2), tail);
        else if (seen.protocol == PROTOCOL_RMQ)
            std::fprintf(out, "warning: block %i uses protocol 999 with flags 0x%08x %s",
                         seen.block, static_cast<unsigned>(seen.flags), tail);
        else
            std::fprintf(out, "warning: block %i uses protocol %i %s", seen.block, seen.protocol,
                         tail);
    }
}

void protocol_reset() {
    recording = 0;
    set_protocol(PROTOCOL_NETQUAKE, 0);
    levels_seen.clear();
}
