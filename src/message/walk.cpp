// The quiet walk: the silent pass's decoding of a block, by message lengths.
//
// With output off a decoder only moves the cursor, and most messages (fast entity
// updates, the time and the client data) have a length that their flag bytes give
// by table. The walk steps over such a message when the whole of it lies inside
// the payload, where every read of the full decoder would succeed and so move the
// cursor by exactly that length. Any other message, and one that may run into the
// payload's end, goes to its full decoder, so the walk ends every block with the
// cursor, the flag and the time binding that the full quiet decoding leaves.
#include "message/decoders.h"

#include "message/bits.h"
#include "message/codes.h"
#include "message/protocol.h"
#include "message/reader.h"
#include "store/store.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Sizes of the coord and angle encodings, whether the extended layouts' bytes are
// read, which codes are legible and whether the time message carries PREDINFO's
// acknowledgement; the tables below are built once for each such layout.
struct walk_layout {
    int coord;
    int angle;
    bool extended;
    int codes;
    bool predinfo;
    bool operator==(const walk_layout&) const = default;
};

// A quiet rule as the walk takes it in one layout. The lengths are constants behind
// predicted branches, so that the next message's offset need not wait for a table.
enum class walk_step : std::uint8_t { decode, lone, time5, time7, clientdata };

// Field bytes announced by each flag byte of a fast update, beside the command
// byte and the flag bytes themselves: the low byte counts the entity number too.
struct length_tables {
    walk_layout layout{0, 0, false, -1, false};
    std::array<std::uint8_t, 256> update_low{};
    std::array<std::uint8_t, 256> update_high{};
    std::array<std::uint8_t, 256> update_ext{};
    std::array<std::uint8_t, 256> client_low{};
    std::array<std::uint8_t, 256> client_high{};
    std::array<std::uint8_t, 256> client_ext{};
    // How each code 0 to 127 is stepped over, by its row's quiet rule; a code without
    // a row or decoder reads nothing after its command byte (the quiet pass never
    // shows its illegible line).
    std::array<walk_step, 128> step{};
};

// The tables of the layouts met so far, built the first time each is met; a demo
// meets one or two. When all are taken, the oldest is built anew.
constexpr std::size_t kept_layouts = 8;
thread_local constinit length_tables built[kept_layouts];
thread_local constinit std::size_t built_count;
thread_local constinit const length_tables* tables;
// The count of protocol changes when the tables in use were last checked.
thread_local constinit std::uint32_t tables_checked = ~std::uint32_t{0};

// Bytes announced by `bits` when each set bit of `mask` carries `size` bytes.
int count_bytes(unsigned bits, unsigned mask, int size) {
    int n = 0;
    for (unsigned bit = 1; bit < 0x100U; bit <<= 1U)
        if ((bits & mask & bit) != 0)
            n += size;
    return n;
}

void fill_tables(length_tables& t, const walk_layout& layout) {
    t.layout = layout;
    const int c = layout.coord;
    const int a = layout.angle;
    // The fields of each flag byte, by the bits that announce them; the entity
    // number's byte always, its second byte under u_longentity.
    constexpr unsigned origins = u_origin1 | u_origin2 | u_origin3;
    constexpr unsigned high_angles = (u_angle1 | u_angle3) >> 8U;
    constexpr unsigned high_bytes =
        (u_model | u_colormap | u_skin | u_effects | u_longentity) >> 8U;
    constexpr unsigned ext_bytes = (u_alpha | u_frame2 | u_model2 | u_lerpfinish | u_scale) >> 16U;
    constexpr unsigned client_chars =
        su_viewheight | su_idealpitch | su_punch1 * 7U | su_velocity1 * 7U;
    constexpr unsigned client_bytes = (su_weaponframe | su_armor | su_weapon) >> 8U;
    constexpr unsigned client_ext =
        (su_weapon2 | su_armor2 | su_ammo2 | su_shells2 | su_nails2 | su_rockets2 | su_cells2) >>
        16U;
    for (unsigned b = 0; b < 256; ++b) {
        const auto set = [](int n) { return static_cast<std::uint8_t>(n); };
        t.update_low[b] = set(1 + count_bytes(b, origins, c) + count_bytes(b, u_angle2, a) +
                              count_bytes(b, u_frame, 1));
        t.update_high[b] = set(count_bytes(b, high_angles, a) + count_bytes(b, high_bytes, 1));
        t.update_ext[b] = set(layout.extended ? count_bytes(b, ext_bytes, 1) : 0);
        t.client_low[b] = set(count_bytes(b, client_chars, 1));
        t.client_high[b] = set(count_bytes(b, su_items >> 8U, 4) + count_bytes(b, client_bytes, 1));
        t.client_ext[b] = set(layout.extended ? count_bytes(b, client_ext, 1) : 0);
    }
    for (int code = 0; code < 128; ++code) {
        const svc_entry* entry = find_entry(code);
        const quiet_rule rule =
            entry == nullptr || entry->decode == nullptr ? quiet_rule::lone : entry->quiet;
        walk_step step = walk_step::decode;
        if (rule == quiet_rule::lone)
            step = walk_step::lone;
        else if (rule == quiet_rule::time)
            step = layout.predinfo ? walk_step::time7 : walk_step::time5;
        else if (rule == quiet_rule::clientdata)
            step = walk_step::clientdata;
        t.step[static_cast<std::size_t>(code)] = step;
    }
}

// Makes the tables of `layout` the ones in use.
void use_tables(const walk_layout& layout) {
    const std::size_t kept = built_count < kept_layouts ? built_count : kept_layouts;
    for (std::size_t k = 0; k < kept; ++k)
        if (built[k].layout == layout) {
            tables = &built[k];
            return;
        }
    length_tables& t = built[built_count % kept_layouts];
    ++built_count;
    fill_tables(t, layout);
    tables = &t;
}

walk_layout layout_now() {
    return {coord_bytes(coord_format), angle_bytes(angle_format), extended_protocol(),
            code_selection(), fte_predinfo()};
}

// Makes the tables of the layout in effect the ones in use.
[[gnu::noinline]] void refresh_tables() {
    tables_checked = protocol_changes;
    const walk_layout layout = layout_now();
    if (tables == nullptr || !(tables->layout == layout))
        use_tables(layout);
}

// Refreshes the tables when the protocol state may have changed since they were
// last checked; the test is made for every block, the refresh only at a change.
inline void check_tables() {
    if (tables_checked != protocol_changes) [[unlikely]]
        refresh_tables();
}

// Length of the fast update at `pos`, or 0 when its flag bytes run past `size`.
std::int32_t update_length(const std::uint8_t* d, std::int32_t pos, std::int32_t size) {
    std::uint32_t bits = d[pos] & 0x7FU;
    std::int32_t at = pos + 1;
    if ((bits & u_morebits) != 0) {
        if (at >= size)
            return 0;
        bits |= std::uint32_t{d[at++]} << 8U;
    }
    std::uint32_t ext = 0;
    if (tables->layout.extended && (bits & u_extend1) != 0) {
        if (at >= size)
            return 0;
        ext = d[at++];
        // EXTEND2's byte carries no field of its own in an update.
        if ((ext & (u_extend2 >> 16U)) != 0) {
            if (at >= size)
                return 0;
            ++at;
        }
    }
    return at - pos + tables->update_low[bits & 0xFFU] + tables->update_high[bits >> 8U] +
           tables->update_ext[ext];
}

// Length of the client data at `pos`, or 0 when its mask bytes run past `size`.
std::int32_t clientdata_length(const std::uint8_t* d, std::int32_t pos, std::int32_t size) {
    std::int32_t at = pos + 3;
    if (at > size)
        return 0;
    const unsigned low = d[pos + 1];
    const unsigned high = d[pos + 2];
    std::int32_t fields = tables->client_low[low] + tables->client_high[high];
    if (tables->layout.extended && (high & (su_extend1 >> 8U)) != 0) {
        if (at >= size)
            return 0;
        const unsigned ext1 = d[at++];
        fields += tables->client_ext[ext1];
        if ((ext1 & (su_extend2 >> 16U)) != 0) {
            if (at >= size)
                return 0;
            // Weapon frame and weapon alpha: one byte each.
            fields += count_bytes(d[at++], (su_weaponframe2 | su_weaponalpha) >> 24U, 1);
        }
    }
    // Health (a short) and six bytes of ammunition and weapon always follow.
    return at - pos + fields + 8;
}

// The end of the run of nops from `pos` on (a nop is its command byte alone),
// looked at 32 bytes at a time, then eight.
std::int32_t nop_run_end(const std::uint8_t* d, std::int32_t pos, std::int32_t size) {
    constexpr std::uint64_t nops = 0x0101010101010101U;
    while (size - pos >= 32) {
        std::uint64_t words[4];
        std::memcpy(words, d + pos, sizeof words);
        if (((words[0] ^ nops) | (words[1] ^ nops) | (words[2] ^ nops) | (words[3] ^ nops)) != 0)
            break;
        pos += 32;
    }
    while (size - pos >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, d + pos, sizeof word);
        if (word != nops)
            break;
        pos += 8;
    }
    while (pos < size && d[pos] == svc_nop)
        ++pos;
    return pos;
}

} // namespace

/*
 * quiet_message: the current block decoded as hacknet_message does with no_show
 * raised. The fast paths never read beyond the payload: a length is used only when
 * the message ends inside it.
 */
void quiet_message(std::vector<std::int32_t>* starts) {
    demo_block& block = net_message[msg_blockcount];
    const std::uint8_t* d = block.data;
    const std::int32_t size = block.cursize;
    begin_block_protocol();
    check_tables();
    msg_badread = 0;
    std::int32_t pos = 0;
    while (pos < size) {
        const unsigned code = d[pos];
        if (starts != nullptr)
            starts->push_back(pos);
        std::int32_t length = 0;
        walk_step step = walk_step::decode;
        if ((code & 0x80U) != 0) {
            length = update_length(d, pos, size);
        } else {
            step = tables->step[code];
            if (step == walk_step::time5)
                length = 5;
            else if (step == walk_step::clientdata)
                length = clientdata_length(d, pos, size);
            else if (step == walk_step::lone)
                length = 1;
            else if (step == walk_step::time7)
                length = 7;
        }
        if (length > 0 && length <= size - pos) {
            if (step == walk_step::time5 || step == walk_step::time7) {
                block.time_at = pos + 1;
                // As the time message's decoder notes it.
                if (time_offsets != nullptr) [[unlikely]]
                    time_offsets->push_back(pos + 1);
            }
            pos += length;
            if (code == svc_nop && step == walk_step::lone && starts == nullptr)
                pos = nop_run_end(d, pos, size);
            continue;
        }
        msg_readcount = pos + 1;
        decode_message(static_cast<int>(code));
        pos = msg_readcount;
        check_tables();
    }
    // The failed read of the command byte that ends every block.
    msg_readcount = pos;
    msg_badread = 1;
}
