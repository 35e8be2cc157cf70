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

// The flags of protocol 999 that choose encodings, by precedence.
constexpr coord_choice flagged_coords[] = {
    {0x10, coord_encoding::float32},
    {0x80, coord_encoding::int32},
    {0x08, coord_encoding::int24},
};
constexpr angle_choice flagged_angles[] = {
    {0x04, angle_encoding::float32},
    {0x02, angle_encoding::short16},
};

// Every protocol the decoders know; protocol 15, the first, stands for any other.
constexpr protocol_entry protocol_table[] = {
    {PROTOCOL_NETQUAKE, false, 0, {}, {}, false, 8000},
    {PROTOCOL_FITZQUAKE, false, 0, {}, {}, true, 64000},
    {PROTOCOL_RMQ, true, 0xFE, flagged_coords, flagged_angles, true, 64000},
};

} // namespace

thread_local constinit const protocol_entry* protocol_in_effect = &protocol_table[0];

const protocol_entry* find_protocol(std::int32_t number) {
    for (const protocol_entry& row : protocol_table)
        if (row.number == number)
            return &row;
    return nullptr;
}

/*
 * set_protocol: the row of the number (protocol 15 for a number without one); its
 * coord and angle encodings are its first choices whose flags are set.
 */
namespace {

// The row of `number`, protocol 15's for a number without one.
const protocol_entry& row_of(std::int32_t number) {
    const protocol_entry* row = find_protocol(number);
    return row != nullptr ? *row : protocol_table[0];
}

} // namespace

protocol_state normal_state(std::int32_t number, std::uint32_t flags, std::uint32_t pext1,
                            std::uint32_t pext2) {
    const protocol_entry& row = row_of(number);
    return protocol_state{row.number, row.has_flags ? flags : 0, pext1, pext2};
}

void set_protocol(std::int32_t number, std::uint32_t flags, std::uint32_t pext1,
                  std::uint32_t pext2) {
    const protocol_entry& row = row_of(number);
    const protocol_state state = normal_state(number, flags, pext1, pext2);
    protocol_in_effect = &row;
    protocol = state.number;
    protocol_flags = state.flags;
    protocol_pext1 = state.pext1;
    protocol_pext2 = state.pext2;
    coord_format = coord_encoding_of(row.number, state.flags);
    angle_format = angle_encoding_of(row.number, state.flags);
    ++protocol_changes;
}

coord_encoding coord_encoding_of(std::int32_t number, std::uint32_t flags) {
    if (const protocol_entry* row = find_protocol(number); row != nullptr && row->has_flags)
        for (const coord_choice& choice : row->coords)
            if (has_bit(flags, choice.flag))
                return choice.encoding;
    return coord_encoding::short8;
}

angle_encoding angle_encoding_of(std::int32_t number, std::uint32_t flags) {
    if (const protocol_entry* row = find_protocol(number); row != nullptr && row->has_flags)
        for (const angle_choice& choice : row->angles)
            if (has_bit(flags, choice.flag))
                return choice.encoding;
    return angle_encoding::char8;
}

bool protocol_decodable(std::int32_t number, std::uint32_t flags) {
    const protocol_entry* row = find_protocol(number);
    return row != nullptr && (!row->has_flags || (flags & ~row->flags_known) == 0);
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
 * report_undecodable: one line per server info that names a protocol without a row,
 * flags with bits of no known meaning, or extension masks with bits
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
        else if (const protocol_entry* row = find_protocol(seen.protocol);
                 row != nullptr && row->has_flags)
            std::fprintf(out, "warning: block %i uses protocol %i with flags 0x%08x %s", seen.block,
                         seen.protocol, static_cast<unsigned>(seen.flags), tail);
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

// The encodings of 999's row of the protocol table.
coord_encoding coord_encoding_of(std::uint32_t flags) {
    if (const protocol_entry* row = find_protocol(PROTOCOL_RMQ); row != nullptr)
        for (const coord_choice& choice : row->coords)
            if (has_bit(flags, choice.flag))
                return choice.encoding;
    return coord_encoding::short8;
}

angle_encoding angle_encoding_of(std::uint32_t flags) {
    if (const protocol_entry* row = find_protocol(PROTOCOL_RMQ); row != nullptr)
        for (const angle_choice& choice : row->angles)
            if (has_bit(flags, choice.flag))
                return choice.encoding;
    return angle_encoding::char8;
}
