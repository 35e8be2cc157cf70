// The edits of one demo in their fixed order, and the marking of blocks by time.
#include "edit/pipeline.h"

#include "edit/edit.h"
#include "edit/state.h"
#include "message/codes.h"
#include "message/protocol.h"
#include "store/bytes.h"
#include "store/store.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

namespace {

void warn(const std::string& name, const std::string& what) {
    std::fprintf(stderr, "kelvane: %s: warning: %s\n", name.c_str(), what.c_str());
}

// Adds the positions one range of blocks or of times marks to `deleted`, the blocks
// that hold the sign-on left out unless whole blocks are cut, which warn when they
// take one. False when it marks none.
bool mark_range(std::vector<bool>& marks, std::int32_t count, bool whole,
                std::vector<bool>& deleted, const std::string& name, const std::string& what) {
    if (!whole)
        protect_signon(count, marks);
    else if (const std::string warning = signon_warning(what, count, marks); !warning.empty())
        warn(name, warning);
    bool any = false;
    for (std::size_t p = 0; p < marks.size(); ++p) {
        if (!marks[p])
            continue;
        any = true;
        deleted[p] = true;
    }
    return any;
}

// Seconds as an option gives them: "2", "0.5".
std::string seconds_text(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// The runs of marked positions.
std::vector<position_range> marked_runs(const std::vector<bool>& marks) {
    std::vector<position_range> runs;
    for (std::size_t p = 0; p < marks.size(); ++p) {
        if (!marks[p])
            continue;
        const auto at = static_cast<std::int32_t>(p);
        if (!runs.empty() && runs.back().last + 1 == at)
            runs.back().last = at;
        else
            runs.push_back({at, at});
    }
    return runs;
}

// The messages of `refs` counted by kind, in the order each kind first comes, by
// their trace names under the protocol where their block begins.
std::vector<kind_count> kinds_of(const std::vector<message_ref>& refs) {
    std::vector<kind_count> kinds;
    const std::int32_t saved = msg_blockcount;
    for (const message_ref& ref : refs) {
        msg_blockcount = ref.slot;
        begin_block_protocol();
        const int code = net_message[ref.slot].data[ref.offset];
        const svc_entry* entry = find_entry(code);
        const std::string name = entry != nullptr ? entry->name : "code " + std::to_string(code);
        auto kind = std::find_if(kinds.begin(), kinds.end(),
                                 [&name](const kind_count& k) { return k.name == name; });
        if (kind == kinds.end())
            kinds.push_back({name, 1});
        else
            ++kind->count;
    }
    msg_blockcount = saved;
    return kinds;
}

} // namespace

void mark_times(const std::vector<time_range>& ranges, std::int32_t count,
                std::vector<bool>& deleted) {
    if (ranges.empty())
        return;
    bool seen_time = false;
    bool previous = false;
    for (std::int32_t p = 0; p < count; ++p) {
        const std::uint8_t* time = time_bytes(net_message[find_index(p)]);
        if (time != nullptr) {
            seen_time = true;
            const double value = get_le_float(time);
            previous = false;
            for (const time_range& range : ranges)
                previous = previous || (value >= range.first && value <= range.last);
        }
        if (seen_time && previous)
            deleted[static_cast<std::size_t>(p)] = true;
    }
}

/*
 * editdemo: each removal, pause, trim and range marks its blocks on a fresh list,
 * so that each can be told to match nothing; the marks gather into one cut, planned
 * before the times are closed and made after.
 */
edit_result editdemo(const edit_request& request, const std::string& name, std::int32_t& count) {
    // Each block is indexed once for all the steps (its marks by the silent pass, when
    // it was asked to, its index by the first step that reads it); what is kept goes
    // with the edit.
    struct summaries_of_edit {
        summaries_of_edit() {
            summaries_from_digests(blocks_loaded);
            keep_indexes(true);
        }
        ~summaries_of_edit() {
            keep_indexes(false);
            summaries_reset();
        }
        summaries_of_edit(const summaries_of_edit&) = delete;
        summaries_of_edit& operator=(const summaries_of_edit&) = delete;
    } const summaries;
    edit_result done;
    // Loading keeps only the bytes the file holds of a cut-short last block.
    if (const end_repair repair = repair_cut_end(count); repair.made)
        std::fprintf(stderr, "kelvane: %s: %s\n", name.c_str(), repair_text(repair).c_str());
    if (!request.filters.empty()) {
        std::vector<std::int64_t> matched;
        std::vector<std::int64_t> of_kind;
        done.removed += remove_messages(request.filters, count, matched, &of_kind);
        for (std::size_t f = 0; f < matched.size(); ++f)
            if (matched[f] == 0)
                warn(name, filter_warning(request.filter_texts[f], request.filters[f], matched[f],
                                          of_kind[f]));
        done.filter_matches = matched;
    }
    std::vector<bool> deleted(static_cast<std::size_t>(count), false);
    std::vector<bool> marks;
    const auto fresh = [&marks, count]() -> std::vector<bool>& {
        marks.assign(static_cast<std::size_t>(count), false);
        return marks;
    };
    if (request.remove_pauses) {
        std::vector<bool>& pause_marks = fresh();
        if (mark_pauses(count, pause_marks, done.pause_messages, done.pause_prints) == 0)
            warn(name, "--remove-pauses finds no pause");
        done.removed += done.pause_messages + done.pause_prints;
        mark_range(pause_marks, count, request.whole_blocks, deleted, name, "--remove-pauses");
        done.pauses = marked_runs(pause_marks);
    }
    const std::pair<const std::optional<double>*, int> trims[] = {
        {&request.trim_intermission, svc_intermission}, {&request.trim_finale, svc_finale}};
    for (const auto& [seconds, code] : trims) {
        if (!seconds->has_value())
            continue;
        std::vector<bool>& trim_marks = fresh();
        const bool intermission = code == svc_intermission;
        const std::string given = seconds_text(**seconds);
        const trim_result trimmed = mark_trim(code, **seconds, count, trim_marks);
        const bool any =
            mark_range(trim_marks, count, request.whole_blocks, deleted, name,
                       (intermission ? "--trim-intermission " : "--trim-finale ") + given);
        if (const std::string warning = trim_warning(code, given, trimmed, any); !warning.empty())
            warn(name, warning);
        (intermission ? done.intermissions : done.finales) = marked_runs(trim_marks);
    }
    for (std::size_t r = 0; r < request.blocks.size(); ++r) {
        std::vector<bool>& range_marks = fresh();
        for (std::int32_t p = request.blocks[r].first; p <= request.blocks[r].last; ++p)
            range_marks[static_cast<std::size_t>(p)] = true;
        const std::string what = "--delete " + request.block_texts[r];
        if (!mark_range(range_marks, count, request.whole_blocks, deleted, name, what))
            warn(name, what + " leaves every block it names");
    }
    for (std::size_t r = 0; r < request.times.size(); ++r) {
        std::vector<bool>& range_marks = fresh();
        mark_times({request.times[r]}, count, range_marks);
        const std::string what = "--delete-time " + request.time_texts[r];
        if (!mark_range(range_marks, count, request.whole_blocks, deleted, name, what))
            warn(name, what + " matches no block");
    }
    const cut_plan plan = plan_cut(deleted, count, !request.whole_blocks);
    done.cuts = plan.runs;
    for (const cut_run& run : plan.runs)
        done.carried.push_back(kinds_of(run.carried));
    // An entity stream rewritten after a run is carried over it as well.
    for (const entity_resync& resync : plan.resyncs)
        for (std::size_t k = plan.runs.size(); k-- > 0;)
            if (plan.runs[k].last < resync.position) {
                done.carried[k].push_back({"svcfte_updateentities", 1});
                break;
            }
    done.disconnect_restored = plan.restore_disconnect;
    if (request.continuous)
        closetimegaps(deleted, count);
    make_cut(plan, deleted, count);
    done.cut = plan.result;
    return done;
}
