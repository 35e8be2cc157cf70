// The edit command: its options read into a request, the edits of src/edit, then
// the write.
#include "cli/command.h"

#include "edit/cuts.h"
#include "edit/edit.h"
#include "edit/pipeline.h"
#include "edit/state.h"
#include "store/store.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// The options of the edit command, checked before the demo is loaded.
struct edit_options {
    std::string output;
    std::vector<block_range> blocks; // checked against the count once it is loaded
    std::optional<std::int32_t> cd;
    std::int32_t roll_step = 0;
    bool dry_run = false;
    bool json = false;
    edit_request edits;
};

int read_edit_options(const arguments& args, edit_options& request) {
    edit_request& edits = request.edits;
    bool has_output = false;
    for (const given_option& given : args.options) {
        const std::string& value = given.value;
        std::int32_t number = 0;
        time_range range{};
        switch (given.row->id) {
        case opt::output:
            request.output = value;
            has_output = true;
            break;
        case opt::del:
            if (!parse_blocks(value, request.blocks))
                return usage_error("edit: bad list of blocks '" + value + "'");
            edits.block_texts.resize(request.blocks.size(), value);
            break;
        case opt::del_time:
            if (!parse_time_range(value, range.first, range.last))
                return usage_error("edit: bad time range '" + value + "'");
            edits.times.push_back(range);
            edits.time_texts.push_back(value);
            break;
        case opt::remove: {
            message_filter filter;
            const filter_parse parsed = parse_filter(value, filter);
            if (parsed == filter_parse::unknown)
                return usage_error("edit: no message is named '" + value + "'");
            if (parsed == filter_parse::refused)
                return usage_error("edit: '" + value + "' cannot be removed");
            edits.filters.push_back(filter);
            edits.filter_texts.push_back(value);
            break;
        }
        case opt::trim_intermission:
        case opt::trim_finale: {
            double seconds = 0;
            if (!parse_seconds(value, seconds))
                return usage_error("edit: bad number of seconds '" + value + "'");
            (given.row->id == opt::trim_finale ? edits.trim_finale : edits.trim_intermission) =
                seconds;
            break;
        }
        case opt::whole:
            edits.whole_blocks = true;
            break;
        case opt::pauses:
            edits.remove_pauses = true;
            break;
        case opt::dry_run:
            request.dry_run = true;
            break;
        case opt::json:
            request.json = true;
            break;
        case opt::cd:
        case opt::roll:
            if (const int_parse parsed = parse_int(value, number); parsed != int_parse::number)
                return usage_error("edit: '" + value + "' " +
                                   (parsed == int_parse::not_a_number
                                        ? "is not a number"
                                        : "is outside the 32-bit range"));
            if (given.row->id == opt::cd)
                request.cd = number;
            else
                request.roll_step = number;
            break;
        case opt::cont:
            edits.continuous = true;
            break;
        default:
            break;
        }
    }
    if (request.json && !request.dry_run)
        return usage_error("edit: --json gives the plan of a dry run (add --dry-run)");
    if ((!has_output || request.output.empty()) && !(request.dry_run && !has_output))
        return usage_error("edit: no output named (-o OUT, or -o - for standard output)");
    if (request.output == "-" && output_is_terminal())
        return usage_error("edit: a demo is not written to a terminal (redirect standard output, "
                           "or give -o OUT)");
    return 0;
}

/*
 * edit_demo: the edits in their fixed order (editdemo), then the writer, after the
 * block ranges are checked against the demo.
 */
int edit_demo(const arguments& args) {
    if (args.operands.size() != 1)
        return usage_error("edit: give one demo");
    edit_options request;
    if (const int status = read_edit_options(args, request); status != 0)
        return status;
    const std::string& name = args.operands[0];
    std::int32_t track = 0;
    std::int32_t count = 0;
    // The edits rewrite payloads in memory and may write over the demo itself.
    // The silent pass also notes what each block holds, for the edit's steps; a
    // copy has none.
    const edit_request& edits = request.edits;
    const bool steps = !request.blocks.empty() || !edits.times.empty() || !edits.filters.empty() ||
                       edits.remove_pauses || edits.trim_intermission || edits.trim_finale ||
                       edits.continuous;
    watch_codes(filter_codes(edits.filters));
    if (!open_for_command(name, track, count, nullptr, steps ? edit_digest : nullptr, steps))
        return 1;
    // A demo that did not load whole is never replaced by the part of it loaded.
    if (!request.dry_run && request.output != "-" && writing_would_shorten_demo(request.output))
        return file_error(printable(request.output), shortened_demo_text());
    // A copy (a new CD track or roll at most) reads each payload once, in order, through
    // the window as it writes; the edits' steps keep every payload in memory.
    if (steps && !hold_blocks())
        return 1;
    if (!resolve_ranges(request.blocks, count, name, request.edits.blocks))
        return 2;
    const edit_result done = editdemo(request.edits, shown_name(name), count);
    const std::int32_t cd = request.cd.value_or(track);
    const std::int64_t bytes = written_size(cd, count);
    const auto summary = [&](const char* written) {
        std::fprintf(stderr,
                     "kelvane: edit: %s deleted, %.3f seconds removed, %s removed, %s "
                     "carried, %s %s\n",
                     counted(done.cut.blocks_deleted, "block").c_str(), done.cut.seconds_removed,
                     counted(done.removed, "message").c_str(),
                     counted(done.cut.messages_carried, "message").c_str(),
                     counted(bytes, "byte").c_str(), written);
    };
    if (request.dry_run) {
        print_plan(name, request.edits, done, bytes, request.json);
        std::fflush(stdout); // the plan before the summary, in one stream too
        summary("to write (dry run: nothing written)");
        return 0;
    }
    const bool failed_input = false;
    const int status = write_output(
        request.output,
        [&](output_file& out) { return writedemo(out, cd, count, request.roll_step); },
        failed_input);
    if (status == 0)
        summary("written");
    return status;
}

} // namespace

int run_edit(const arguments& args) {
    return within_memory(args, "edit", "editing", edit_demo);
}
