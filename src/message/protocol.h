// The protocol state: the protocol, its flags and the extension masks in effect, and
// the server infos that the silent pass met, from which each block's state derives.
#pragma once

#include "message/bits.h"
#include "message/reader.h"
#include "store/store.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

// The protocols whose layouts the decoders know.
inline constexpr std::int32_t PROTOCOL_NETQUAKE = 15;
inline constexpr std::int32_t PROTOCOL_FITZQUAKE = 666;
inline constexpr std::int32_t PROTOCOL_RMQ = 999;

// An encoding that a protocol flag chooses.
struct coord_choice {
    std::uint32_t flag;
    coord_encoding encoding;
};
struct angle_choice {
    std::uint32_t flag;
    angle_encoding encoding;
};

// A row of the protocol table: what a protocol number means to the decoders, the
// quiet walk, the state model and the edits.
struct protocol_entry {
    std::int32_t number;
    bool has_flags;            // the server info gives layout flags after the number
    std::uint32_t flags_known; // the flags of known meaning; any other is not decodable
    // The encodings the flags choose: the first choice whose flag is set wins, and
    // with none set coords are shorts in eighths and angles chars.
    std::span<const coord_choice> coords;
    std::span<const angle_choice> angles;
    // The extended layouts: the extension bytes of updates, client data and sounds,
    // and the codes from 34 up.
    bool extended;
    std::int32_t block_limit; // the largest payload that the engines accept
};

// The row of protocol `number`, or null when the decoders do not know it.
const protocol_entry* find_protocol(std::int32_t number);

// The row of the protocol in effect.
extern thread_local constinit const protocol_entry* protocol_in_effect;

// Protocol state: the protocol whose layouts are in effect (15, 666 or 999), for 999
// its flags, and the two extension masks of a server info's prefix (0 without one).
// Only a server info changes it, for the rest of the stream in file order; every
// block starts from the state that begin_block_protocol derives.
extern thread_local constinit std::int32_t protocol;
extern thread_local constinit std::uint32_t protocol_flags;
extern thread_local constinit std::uint32_t protocol_pext1;
extern thread_local constinit std::uint32_t protocol_pext2;
// Counts the calls of set_protocol, so that a user of the state can tell cheaply
// whether it may have changed since it last looked.
extern thread_local constinit std::uint32_t protocol_changes;
// Raised during the silent pass only: every server info is then added to
// levels_seen, from which each block's starting state is derived.
extern thread_local constinit std::int32_t recording;

// A protocol state as set_protocol puts it in effect: the number 15, 666 or 999, the
// flags of 999 (0 otherwise) and the extension masks.
struct protocol_state {
    std::int32_t number;
    std::uint32_t flags;
    std::uint32_t pext1;
    std::uint32_t pext2;
    bool operator==(const protocol_state&) const = default;
};

// The state that set_protocol puts in effect for these values.
protocol_state normal_state(std::int32_t number, std::uint32_t flags, std::uint32_t pext1,
                            std::uint32_t pext2);

// Puts protocol `number` with `flags` and the extension masks in effect, coord and
// angle encodings included; a number without a row puts protocol 15 in effect, and
// the flags of a protocol without flags are 0.
void set_protocol(std::int32_t number, std::uint32_t flags, std::uint32_t pext1 = 0,
                  std::uint32_t pext2 = 0);

// The coord and angle encodings that `flags` choose under protocol `number`: the
// first choices of its row whose flags are set, shorts in eighths and chars without.
coord_encoding coord_encoding_of(std::int32_t number, std::uint32_t flags);
angle_encoding angle_encoding_of(std::int32_t number, std::uint32_t flags);

// True when a server info saying `number` (and, for a protocol with flags, `flags`)
// is decodable.
bool protocol_decodable(std::int32_t number, std::uint32_t flags);

// True when the extension masks hold only bits that the recording engines accept.
bool extensions_decodable(std::uint32_t pext1, std::uint32_t pext2);

// True when the layouts in effect are the extended ones (666 and 999).
inline bool extended_protocol() {
    return protocol_in_effect->extended;
}

// The switches of the extension masks in effect.
inline bool fte_prefix() {
    return (protocol_pext1 | protocol_pext2) != 0;
}
inline bool fte_deltas() {
    return has_bit(protocol_pext2, pext2_replacementdeltas);
}
inline bool fte_predinfo() {
    return has_bit(protocol_pext2, pext2_predinfo);
}
inline bool fte_newsize() {
    return has_bit(protocol_pext2, pext2_newsizeencoding);
}

// One server info met by the silent pass, in file order.
struct level_record {
    std::int32_t block;      // slot of the block that holds it
    std::int32_t protocol;   // protocol number as read (also when not decodable)
    std::uint32_t flags;     // 999 protocol flags, 0 otherwise
    std::string level;       // the level name (the server info's message string)
    std::string map;         // the first model name (the map), empty when none
    std::uint32_t pext1 = 0; // the extension masks of its prefix, 0 without one
    std::uint32_t pext2 = 0;
};
extern std::vector<level_record> levels_seen;
// Where the silent pass adds the server infos it meets: levels_seen, unless a thread
// of the walk gathers those of its blocks apart.
extern thread_local constinit std::vector<level_record>* levels_into;

// Puts the protocol state at the start of the current block in effect: the state
// left by the last server info that the silent pass met in an earlier block (see
// levels_seen), protocol 15 before any. During the silent pass itself the state in
// effect simply carries on from block to block.
void begin_block_protocol();

// Puts in effect what a server info saying `number`, `flags` and the extension masks
// stands for: that protocol with the masks when it is decodable, protocol 15 without
// extensions otherwise.
void put_protocol_of(std::int32_t number, std::uint32_t flags, std::uint32_t pext1 = 0,
                     std::uint32_t pext2 = 0);

// The silent pass's frame: start at protocol 15 with levels_seen cleared and
// recording raised; at the end, recording is lowered.
void begin_silent_pass();
void end_silent_pass();

// The state in effect, and puts one in effect.
protocol_state state_now();
void put_state(const protocol_state& state);

// The state that a server info saying these values puts in effect (put_protocol_of).
protocol_state state_of(std::int32_t number, std::uint32_t flags, std::uint32_t pext1,
                        std::uint32_t pext2);

// The silent pass of a demo being loaded, on worker threads while the loading goes
// on. silent_walk_begin clears levels_seen before the loading; silent_walk_pieces
// give the loading its buffers and take the pieces read (loadall's `pieces`); silent_walk_wait,
// once all is loaded, waits for the walk to end and leaves every block's time
// binding and levels_seen as the silent pass in file order does. A demo of one piece
// is walked there, on the calling thread. Nothing may read the blocks or the
// silent pass's results between the begin and the wait.
//
// With `digest`, every block's messages are also handed to it on the walk's thread,
// while its payload is at hand (`starts` the offsets of its messages, `extended`
// whether the block began under the layouts of 666 or 999, `times` the offsets of
// its time values as the time hook gives them, the protocol state the walk leaves
// behind the block in effect), and it appends what the caller wants of the block to
// `out`; block_digests then holds them in slot order.
using block_digest = void (*)(std::int32_t slot, bool extended,
                              const std::vector<std::int32_t>& starts,
                              const std::vector<std::int32_t>& times,
                              std::vector<std::uint8_t>& out);
//
// With `hold`, the walk reads the blocks of a large file into the memory that
// hold_blocks then takes (hold_ahead), for a caller that holds them once loaded.
extern std::vector<std::uint8_t> block_digests;
void silent_walk_begin(block_digest digest = nullptr, bool hold = false);
extern const piece_calls silent_walk_pieces;
void silent_walk_wait();
// True between silent_walk_begin and silent_walk_wait.
bool silent_walk_pending();

// Prints one warning line to `out` per server info of levels_seen that is not
// decodable, naming the value and the block; each line begins with `prefix`.
void report_undecodable(std::FILE* out, const char* prefix = "");

// Returns the protocol state and levels_seen to their start state.
void protocol_reset();
