// The join and split commands: levels of several demos as one, and one demo per
// level.
#include "cli/command.h"

#include "edit/cuts.h"
#include "edit/runs.h"
#include "file/output.h"
#include "message/protocol.h"
#include "store/store.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace {

// The output named by -o; false with the usage error printed when there is none.
bool output_option(const arguments& args, const char* command, std::string& output) {
    output = option_value(args, opt::output);
    if (!output.empty())
        return true;
    usage_error(std::string(command) + (std::string(command) == "split"
                                            ? ": no prefix named (-o PREFIX)"
                                            : ": no output named (-o OUT, or -o - for standard "
                                              "output)"));
    return false;
}

bool write_header(const byte_sink& out, const std::string& header) {
    return out(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
}

// Writes a demo's bytes to the sink it is given; false when a write failed.
using demo_producer = std::function<bool(const byte_sink&)>;

// The writer of the demo that `produce` writes, committed when it is whole.
demo_writer through_sink(const demo_producer& produce) {
    return [&produce](output_file& out) {
        return produce([&out](const std::uint8_t* bytes, std::size_t size) {
                   return out.write(bytes, size);
               }) &&
               out.commit();
    };
}

// True when `output` is the file of one of the demos (so writing it would change a
// demo still to be read).
bool output_is_input(const std::string& output, const std::vector<std::string>& demos) {
    std::error_code error;
    for (const std::string& demo : demos)
        if (std::filesystem::equivalent(output, demo, error))
            return true;
    return false;
}

// The name of level `number` of `total` in a split: PREFIX-N.dem, the number
// zero-padded to the width of the total when there are ten or more levels.
std::string part_name(const std::string& prefix, std::size_t number, std::size_t total) {
    std::string digits = std::to_string(number);
    if (total >= 10)
        digits.insert(0, std::to_string(total).size() - digits.size(), '0');
    return prefix + "-" + digits + ".dem";
}

// Mends a cut-short end of the demo loaded as `edit` does, and says so.
void repair_end(const std::string& name, std::int32_t count) {
    if (const end_repair repair = repair_cut_end(count); repair.made)
        std::fprintf(stderr, "kelvane: %s: %s\n", name.c_str(), repair_text(repair).c_str());
}

} // namespace

/*
 * run_join: loads each demo in turn into the emptied store and writes its blocks
 * behind those of the demos before it, so only one demo is held at a time.
 */
int run_join(const arguments& args) {
    if (args.operands.empty())
        return usage_error("join: no demo named");
    std::string output;
    if (!output_option(args, "join", output))
        return 2;
    if (output == "-" && output_is_terminal())
        return usage_error("join: a demo is not written to a terminal (redirect standard output, "
                           "or give -o OUT)");
    if (output != "-" && output_is_input(output, args.operands))
        return usage_error("join: the output " + printable(output) +
                           " is one of the demos to join");
    const bool no_reconnect = has_option(args, opt::no_reconnect);
    bool failed_input = false;
    const demo_producer produce = [&](const byte_sink& out) {
        for (std::size_t k = 0; k < args.operands.size(); ++k) {
            std::int32_t track = 0;
            std::int32_t count = 0;
            std::string header;
            if (!open_for_command(args.operands[k], track, count, &header)) {
                failed_input = true;
                return false;
            }
            repair_end(args.operands[k], count);
            if (k == 0 && !write_header(out, header))
                return false;
            const bool last = k + 1 == args.operands.size();
            for (std::int32_t p = 0; p < count; ++p) {
                // The disconnect that split gave a block of its own goes with it.
                if (!last && p + 1 == count && is_ending_of_its_own(p))
                    continue;
                if (!write_joined_block(out, p, !last, no_reconnect))
                    return false;
            }
        }
        return true;
    };
    return write_output(output, through_sink(produce), failed_input);
}

int run_split(const arguments& args) {
    if (args.operands.size() != 1)
        return usage_error("split: give one demo");
    std::string prefix;
    if (!output_option(args, "split", prefix))
        return 2;
    if (prefix == "-")
        return usage_error("split: the parts go to files, not to standard output (give -o "
                           "PREFIX)");
    const std::string& name = args.operands[0];
    std::int32_t track = 0;
    std::int32_t count = 0;
    std::string header;
    if (!open_for_command(name, track, count, &header))
        return 1;
    const std::vector<std::int32_t> starts = level_starts(count);
    if (starts.empty())
        return file_error(shown_name(name), "holds no server info, so no level to split");
    // A demo that did not load whole is never replaced by a part.
    for (std::size_t k = 0; k < starts.size(); ++k)
        if (const std::string part = part_name(prefix, k + 1, starts.size());
            writing_would_shorten_demo(part))
            return file_error(printable(part), shortened_demo_text());
    // The parts are one set: a second split into the same folder waits until this one
    // has cleared the old parts and written its own.
    folder_lock set_lock;
    set_lock.acquire(prefix);
    if (!clear_old_parts(prefix, has_option(args, opt::force)))
        return 1;
    // A part written over the demo itself would change blocks still to be read.
    for (std::size_t k = 0; k < starts.size(); ++k)
        if (same_file_as_demo(part_name(prefix, k + 1, starts.size())) && !hold_blocks())
            return 1;
    repair_end(name, count);
    const bool failed_input = false;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::int32_t end = k + 1 < starts.size() ? starts[k + 1] : count;
        // Each part ends where the engine stops playing: with a disconnect.
        const demo_producer produce = [&](const byte_sink& out) {
            if (!write_header(out, header))
                return false;
            for (std::int32_t p = starts[k]; p < end; ++p)
                if (!(p + 1 < end ? write_block(out, p) : write_ending_block(out, p)))
                    return false;
            return true;
        };
        const std::string part = part_name(prefix, k + 1, starts.size());
        if (const int status = write_output(part, through_sink(produce), failed_input); status != 0)
            return status;
        const std::string& map = levels_seen[k].map;
        std::printf("%s %s\n", printable(part).c_str(), map.empty() ? "-" : printable(map).c_str());
    }
    return 0;
}
