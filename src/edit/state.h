// The message index and the game state that messages leave behind.
//
// The index lists, for one block, where each message starts, how long it is and its
// command byte, as the quiet walk finds them under the protocol state in effect where
// the block begins. It is built on demand, one block at a time, into a vector that the
// caller reuses; an edit keeps the indexes it makes (keep_indexes), within a bound, so
// that its steps walk each block once.
//
// The state model follows what a client remembers from the messages of a demo,
// applied message by message in file order; each svc_serverinfo starts it afresh.
// What each message code means to it is the state rule of the code's row in the
// code table (message/codes.h).
// It serves two purposes:
//   - cuts: for every message that a later block depends on, it keeps a reference
//     (block slot, offset, length) to the one that counts: the last per stat index,
//     per light style, per player slot and message kind, the last of each
//     single-valued message, and every kill, secret, static, baseline and precache;
//     state_carried gives them in file order;
//   - values: the numeric stats by index (svc_updatestat and its byte and float
//     forms set one; svc_killedmonster adds one to stat 14, svc_foundsecret to stat
//     13), the last CD track, the pause flag and the screen mode.
//
// Typical use, the state at the end of display position p:
//
//   game_state state;
//   for (std::int32_t q = 0; q <= p; ++q)
//       state_apply_block(state, find_index(q));
//   state.stats[STAT_MONSTERS]; state.cd_track; state_carried(state);
//
// The walk needs the silent pass's levels_seen (begin_block_protocol), so it is used
// after loading, as the time listing is. It leaves the trace switch and the current
// block as it found them.
#pragma once

#include "message/codes.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <unordered_map>
#include <vector>

// Stats that the kill and secret messages count.
inline constexpr int STAT_TOTALSECRETS = 11;
inline constexpr int STAT_TOTALMONSTERS = 12;
inline constexpr int STAT_SECRETS = 13;
inline constexpr int STAT_MONSTERS = 14;

// One message of a block's payload.
struct message_span {
    std::int32_t offset; // of its command byte
    std::int32_t
        length;        // command byte included; a cut-short last message ends at the payload's end
    std::uint8_t code; // the command byte (0x80 and up: a fast update)
    bool whole;        // false only for a last message that runs into the payload's end
    bool extended;     // decoded under the layouts of 666 or 999
};

// Fills `out` (cleared first) with the messages of the block in `slot`, in order.
// The spans cover the payload from its first byte to its last without gaps.
void index_block(std::int32_t slot, std::vector<message_span>& out);

// What the index of a block found besides its messages is kept per slot while its
// payload stays the same, so that the steps of an edit walk each block once: whether
// it holds a message of `code`, or one that the state model takes (and, for
// positions_holding, one of the codes watch_codes names: the removals'), and the
// offsets of its time values (block_time_offsets). Each indexes the block when it
// must; only a few codes are kept, any other is looked for in the index. An edit that
// changes a payload calls forget_block; summaries_reset forgets them all.
bool block_holds(std::int32_t slot, int code);
bool block_holds_state(std::int32_t slot);
void forget_block(std::int32_t slot);
// The display positions from 0 to count - 1 whose block holds a message of one of
// `codes` (each one that block_holds keeps), or with `or_watched` of a watched code, in
// order: one pass over the kept marks.
std::vector<std::int32_t> positions_holding(std::int32_t count, std::initializer_list<int> codes,
                                            bool or_watched = false);
void summaries_reset();
// The codes that positions_holding's `or_watched` looks for; a change forgets what is
// kept.
void watch_codes(const std::vector<int>& codes);

// While an edit keeps indexes (from keep_indexes(true) to keep_indexes(false)), the
// index that index_block makes of a block is kept, with the offsets of its time
// values, until forget_block, so that every step of the edit reads the one index of
// a block (up to a bound on what is held, past which a block is walked again).
void keep_indexes(bool on);

// Fills `out` with the offsets of the time values in the payload of `slot`, as its
// decoding notes them: from its marks or its kept index, else from a new index.
void block_time_offsets(std::int32_t slot, std::vector<std::int32_t>& out);

// The silent pass's digest of a block for the summaries (a block_digest), and the
// summaries of the `count` loaded slots taken from the digests, which are let go.
void edit_digest(std::int32_t slot, bool extended, const std::vector<std::int32_t>& starts,
                 const std::vector<std::int32_t>& times, std::vector<std::uint8_t>& out);
void summaries_from_digests(std::int32_t count);

// A message of the demo: its block's slot and its place in that payload.
struct message_ref {
    std::int32_t slot;
    std::int32_t offset;
    std::int32_t length;
};

// The role of the message `span` whose bytes start at `bytes` (the command byte
// first), by the state rule of its code's row; for `last`, `key` is set to what the
// message replaces (kind and index).
state_role message_role(const std::uint8_t* bytes, const message_span& span, std::uint32_t& key);

struct game_state {
    std::array<std::int32_t, 256> stats{}; // numeric stats by index
    std::int32_t cd_track = -1;            // first byte of the last svc_cdtrack; -1 before any
    std::int32_t paused = 0;               // the value of the last svc_setpause
    std::int32_t screen = 0; // code of the last svc_intermission, svc_finale or svc_cutscene
    // The messages a cut carries, in file order; a replaced one has length 0 and is
    // skipped by state_carried.
    std::vector<message_ref> kept;
    std::unordered_map<std::uint32_t, std::size_t> latest; // key of a `last` message -> kept
    std::size_t replaced = 0;                              // entries of kept with length 0
};

// Back to the state before any message.
void state_reset(game_state& state);

// Applies one message of the block in `slot` (payload `data`) to the state.
void state_apply(game_state& state, std::int32_t slot, const std::uint8_t* data,
                 const message_span& span);

// Applies every message of the block in `slot`, in order; `spans` is scratch space.
void state_apply_block(game_state& state, std::int32_t slot, std::vector<message_span>& spans);
void state_apply_block(game_state& state, std::int32_t slot);

// The messages the state holds, in file order.
std::vector<message_ref> state_carried(const game_state& state);
