// The edits of one demo in their fixed order: the repair of a cut-short end, the
// removals, the pauses, the trims, the cuts by block and by time, then the times.
// The front end reads the request from its options; the writer comes after.
#pragma once

#include "edit/cuts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Display positions first to last, both in use.
struct position_range {
    std::int32_t first;
    std::int32_t last;
};

// Block times from `first` to `last` seconds.
struct time_range {
    double first;
    double last;
};

// What to do to the demo. Each range and filter keeps its text as given, for the
// warning when it matches nothing.
struct edit_request {
    std::vector<position_range> blocks;
    std::vector<std::string> block_texts;
    std::vector<time_range> times;
    std::vector<std::string> time_texts;
    std::vector<message_filter> filters;
    std::vector<std::string> filter_texts;
    bool remove_pauses = false;
    std::optional<double> trim_intermission;
    std::optional<double> trim_finale;
    bool whole_blocks = false; // cut whole blocks, carrying no state
    bool continuous = false;   // lower the times after each cut
};

// A kind of message by its trace name, and how many of it.
struct kind_count {
    std::string name;
    std::int64_t count;
};

// What the edits did, and what a dry run lists of it. Blocks are numbered as loaded.
struct edit_result {
    cut_result cut;
    std::int64_t removed = 0;                     // messages removed
    std::vector<std::int64_t> filter_matches;     // per filter, the messages it matched
    std::int64_t pause_messages = 0;              // svc_setpause messages dropped
    std::int64_t pause_prints = 0;                // the prints that announced them
    std::vector<position_range> pauses;           // the blocks each pause cuts
    std::vector<position_range> intermissions;    // the blocks each intermission trim cuts
    std::vector<position_range> finales;          // the same for the finale
    std::vector<cut_run> cuts;                    // the runs of the cut in order
    std::vector<std::vector<kind_count>> carried; // per run, what is carried over it
    bool disconnect_restored = false;             // a cut of the end put it back
};

// Marks the blocks whose time lies in one of the ranges. A block without a time goes
// with the block before it; those before the first time (the sign-on) stay.
void mark_times(const std::vector<time_range>& ranges, std::int32_t count,
                std::vector<bool>& deleted);

// Runs the request on the `count` blocks loaded and held in memory, lowering
// `count`. Standard error gets a line for the repair and a warning
// ("kelvane: NAME: warning: ...") for each range or filter that matches nothing.
edit_result editdemo(const edit_request& request, const std::string& name, std::int32_t& count);
