// Edits that move or drop whole messages: removals, pauses, trims, cuts that keep
// the game state, the repair of a cut-short end and the filling of emptied blocks.
//
// Every edit works on the message index of state.h and copies messages byte for
// byte; nothing is re-encoded. Positions are display positions 0 to count - 1.
// The command line runs them in this order: removals, pauses, trims, cuts, then
// the times, then the writer. Memory that cannot be had throws std::bad_alloc; the
// blocks may then be partly edited, and are not to be written.
#pragma once

#include "edit/entities.h"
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
    bool sound_text = false; // the text is looked for in the sound's name
    std::string text;
};

enum class filter_parse : std::uint8_t { ok, unknown, refused };

// Reads NAME[:TEXT]. NAME is a trace name with or without its svc_ prefix. The
// server info, the sign-on stage, the time and the fast updates are refused.
filter_parse parse_filter(const std::string& argument, message_filter& filter);

// The codes that the filters name.
std::vector<int> filter_codes(const std::vector<message_filter>& filters);

// Drops every message that a filter matches from the blocks at positions 0 to
// count - 1; `matched` receives the number per filter, and `of_kind`, when given,
// the number of messages of each filter's code. Returns the number dropped.
std::int64_t remove_messages(const std::vector<message_filter>& filters, std::int32_t count,
                             std::vector<std::int64_t>& matched,
                             std::vector<std::int64_t>* of_kind = nullptr);

// Why the filter `as_given` (its text on the command line) matched nothing, as the
// warning's text: "" when it matched; `of_kind` as remove_messages gives it.
std::string filter_warning(const std::string& as_given, const message_filter& filter,
                           std::int64_t matched, std::int64_t of_kind);

// Marks, per pause, the blocks after the one whose svc_setpause 1 began it up to
// the one before its svc_setpause 0 (at the level's end, up to its last block but
// that one), then drops every svc_setpause and the print that announces it (in
// its block, "... paused the game" or "... unpaused the game"). Returns the number
// of pauses; `removed` grows by the svc_setpause messages dropped, `prints` by the
// prints.
std::int32_t mark_pauses(std::int32_t count, std::vector<bool>& deleted, std::int64_t& removed,
                         std::int64_t& prints);

// What a trim found.
struct trim_result {
    std::int32_t levels = 0;        // levels that hold the message
    std::int32_t untimed = 0;       // of them, levels with no time up to it to count from
    std::int32_t first_untimed = 0; // the first of those, counted from 1
    std::int32_t marked = 0;        // blocks marked
};

// In each level, keeps `seconds` of time after the block holding its first message
// `code` (svc_intermission or svc_finale) and marks the blocks after them up to its
// last block but that one.
trim_result mark_trim(int code, double seconds, std::int32_t count, std::vector<bool>& deleted);

// Why the trim of `code` by `seconds` (as the option gives them) cuts nothing, as the
// warning's text: "" when `cuts` (its marks took blocks).
std::string trim_warning(int code, const std::string& seconds, const trim_result& result,
                         bool cuts);

// Unmarks the blocks that hold svc_serverinfo or svc_signonnum.
void protect_signon(std::int32_t count, std::vector<bool>& deleted);

// The warning's text when the marked positions take a level's server info or
// sign-on stage (as whole blocks do): "WHAT takes the server info or sign-on of
// level N" (levels N, M, ...); "" when they take none.
std::string signon_warning(const std::string& what, std::int32_t count,
                           const std::vector<bool>& marks);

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
    std::vector<entity_resync> resyncs; // entity streams that catch up on a run
    bool restore_disconnect = false;
    cut_result result;
};

// Plans the cut of the marked positions: per run of them, the messages the state
// model carries into the first kept block after it (or into blocks of their own
// when that block would pass the size an engine accepts), and whether the demo's
// final svc_disconnect goes with it, and under replacement deltas the entity stream
// that brings the client to the state after the run. With `carry` false nothing is
// carried.
cut_plan plan_cut(const std::vector<bool>& deleted, std::int32_t count, bool carry);

// Makes the planned cut: deletes the marked positions, puts the carried messages
// in place and lowers `count`.
void make_cut(const cut_plan& plan, const std::vector<bool>& deleted, std::int32_t& count);

// What the repair of a cut-short end did.
struct end_repair {
    bool made = false;             // the last block was cut short and is mended
    std::int32_t dropped = 0;      // bytes of the incomplete message dropped
    bool disconnect_added = false; // it held no svc_disconnect, and now ends with one
};

// When the block at position count - 1 is the one the end of the file cut short,
// keeps only its whole messages and ends it with svc_disconnect unless one of them
// is: a demo that ends as the engine expects. The payload becomes the block's own.
end_repair repair_cut_end(std::int32_t count);

// The repair's line after "NAME: ": "the last block is cut short by the end of the
// file; N bytes of an incomplete message dropped" and ", svc_disconnect added".
std::string repair_text(const end_repair& repair);

// `count` and `noun`, with an "s" unless the count is one: "1 block", "2 blocks".
std::string counted(std::int64_t count, const char* noun);

// Bytes the writer writes for the blocks at positions 0 to count - 1, without the
// header line.
std::int64_t blocks_size(std::int32_t count);

// Bytes the writer writes for the positions 0 to count - 1 with that header track.
std::int64_t written_size(std::int32_t cd_track, std::int32_t count);
