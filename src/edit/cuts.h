// Edits that move or drop whole messages: removals, pauses, trims, cuts that keep
// the game state, the repair of a cut-short end and the filling of emptied blocks.
//
// Every edit works on the message index of state.h and copies messages byte for
// byte; nothing is re-encoded. Positions are display positions 0 to count - 1.
// The command line runs them in this order: removals, pauses, trims, cuts, then
// the times, then the writer. Memory that cannot be had throws std::bad_alloc; the
// blocks may then be partly edited, and are not to be written.
#pragma once

#include "edit/state.h"

#include <cstdint>
#include <string>
#include <vector>

// A --remove filter: a message code and, optionally, a text its string must hold
// (for sounds, the sound's name in the server info's sound list).
struct message_filter {
    int code = 0;
    bool extended = false; // a code that exists under 666 and 999 only
    bool has_text = false;
    std::string text;
};

enum class filter_parse : std::uint8_t { ok, unknown, refused };

// Reads NAME[:TEXT]. NAME is a trace name with or without its svc_ prefix. The
// server info, the sign-on stage, the time and the fast updates are refused.
filter_parse parse_filter(const std::string& argument, message_filter& filter);

// Drops every message that a filter matches from the blocks at positions 0 to
// count - 1; `matched` receives the number per filter. Returns the number dropped.
// The codes that the filters name.
std::vector<int> filter_codes(const std::vector<message_filter>& filters);

std::int64_t remove_messages(const std::vector<message_filter>& filters, std::int32_t count,
                             std::vector<std::int64_t>& matched);

// Marks, per pause, the blocks after the one whose svc_setpause 1 began it up to
// the one before its svc_setpause 0 (at the level's end, up to its last block but
// that one), then drops every svc_setpause. Returns the number of pauses; `removed`
// grows by the messages dropped.
std::int32_t mark_pauses(std::int32_t count, std::vector<bool>& deleted, std::int64_t& removed);

// In each level, keeps `seconds` of time after the block holding its first message
// `code` (svc_intermission or svc_finale) and marks the blocks after them up to its
// last block but that one. Returns the number of levels that hold the message.
std::int32_t mark_trim(int code, double seconds, std::int32_t count, std::vector<bool>& deleted);

// Unmarks the blocks that hold svc_serverinfo or svc_signonnum.
void protect_signon(std::int32_t count, std::vector<bool>& deleted);

// What a cut did.
struct cut_result {
    std::int32_t blocks_deleted = 0;
    double seconds_removed = 0;
    std::int64_t messages_carried = 0;
};

// One run of marked positions of a cut: the times its blocks hold (none when
// `timed` is false), the seconds it removes, the messages carried over it and
// whether they go in blocks of their own before the first kept block after it.
struct cut_run {
    std::int32_t first = 0;
    std::int32_t last = 0;
    bool timed = false;
    double first_time = 0;
    double last_time = 0;
    double seconds = 0;
    std::vector<message_ref> carried;
    bool own_blocks = false;
};

// A cut planned before the times are closed and made after.
struct cut_plan {
    struct carry {
        std::int32_t before;              // position of the first kept block after the run
        std::vector<std::uint8_t> prefix; // messages put at the start of that block
        std::vector<std::vector<std::uint8_t>> own; // or in blocks of their own before it
    };
    std::vector<carry> carries;
    std::vector<cut_run> runs;
    bool restore_disconnect = false;
    cut_result result;
};

// Plans the cut of the marked positions: per run of them, the messages the state
// model carries into the first kept block after it (or into blocks of their own
// when that block would pass the size an engine accepts), and whether the demo's
// final svc_disconnect goes with it. With `carry` false nothing is carried.
cut_plan plan_cut(const std::vector<bool>& deleted, std::int32_t count, bool carry);

// Makes the planned cut: deletes the marked positions, puts the carried messages
// in place and lowers `count`.
void make_cut(const cut_plan& plan, const std::vector<bool>& deleted, std::int32_t& count);

// Keeps only the whole messages of the block in `slot`, with its length set to what
// remains. Returns the number of bytes dropped.
std::int32_t repair_block(std::int32_t slot);

// Bytes the writer writes for the positions 0 to count - 1 with that header track.
std::int64_t written_size(std::int32_t cd_track, std::int32_t count);
