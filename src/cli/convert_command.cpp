// The convert command: the demo re-encoded in the layouts of another protocol, the
// extension prefix's streams turned into plain messages, then the write.
#include "cli/command.h"

#include "edit/convert.h"
#include "edit/cuts.h"
#include "edit/runs.h"
#include "store/store.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

struct convert_options {
    std::string output;
    // Tells an output that was given empty from one that was not given; `output` is empty in both
    // cases.
    bool has_output = false;
    convert_target target;
    bool dry_run = false;
};

// Returns 0 to go on, otherwise the status to exit with, its error line already printed. When an
// option is given twice, the later value replaces the earlier.
int read_convert_options(const arguments& args, convert_options& request) {
    for (const given_option& given : args.options) {
        switch (given.row->id) {
        case opt::output:
            request.output = given.value;
            request.has_output = true;
            break;
        case opt::protocol:
            if (!parse_convert_target(given.value, request.target))
                return usage_error("convert: bad protocol '" + given.value +
                                   "' (15, 666, 999 or 999:FLAGS)");
            break;
        case opt::dry_run:
            request.dry_run = true;
            break;
        default:
            break;
        }
    }
    // A dry run may leave the output out, but one that is given must have a name: --dry-run alone
    // passes, --dry-run with an empty -o is refused, and so is a real run without -o.
    if ((!request.has_output || request.output.empty()) &&
        !(request.dry_run && !request.has_output))
        return usage_error("convert: no output named (-o OUT, or -o - for standard output)");
    if (request.output == "-" && output_is_terminal())
        return usage_error("convert: a demo is not written to a terminal (redirect standard "
                           "output, or give -o OUT)");
    return 0;
}

// The kinds dropped as "NAME N, NAME N", or "nothing dropped".
std::string dropped_text(const convert_result& result) {
    std::string text;
    for (const auto& [kind, count] : result.dropped)
        text += (text.empty() ? "" : ", ") + kind + " " + std::to_string(count);
    return text.empty() ? "nothing dropped" : "dropped " + text;
}

int convert_demo(const arguments& args) {
    if (args.operands.size() != 1)
        return usage_error("convert: give one demo");
    convert_options request;
    if (const int status = read_convert_options(args, request); status != 0)
        return status;
    const std::string& name = args.operands[0];
    std::int32_t track = 0;
    std::int32_t count = 0;
    std::string header;
    // The conversion rewrites payloads in memory and may write over the demo itself.
    if (!open_for_command(name, track, count, &header, nullptr, true) || !hold_blocks())
        return 1;
    convert_result result;
    // The conversion ends before the output is opened, so a demo that cannot be converted leaves
    // an existing file of the output's name as it was.
    if (!convert_blocks(request.target, count, result))
        return file_error(name, "cannot be converted: " + result.error);
    // Taken after the conversion, as the re-encoded messages may differ in size from the ones
    // read. The cast keeps the sum in 64 bits.
    const std::int64_t bytes = static_cast<std::int64_t>(header.size()) + blocks_size(count);
    // Goes to standard error, since standard output may be carrying the demo. The dry run and the
    // finished write share the line and differ in its last words.
    const auto summary = [&](const char* written) {
        std::fprintf(
            stderr, "kelvane: convert: %s, %s re-encoded, %lld kept as %s, %s, %s %s\n",
            counted(result.blocks, "block").c_str(), counted(result.reencoded, "message").c_str(),
            static_cast<long long>(result.copied), result.copied == 1 ? "it was" : "they were",
            dropped_text(result).c_str(), counted(bytes, "byte").c_str(), written);
    };
    if (request.dry_run) {
        summary("to write (dry run: nothing written)");
        return 0;
    }
    // Stays false: the blocks are already in memory, so a failure while writing is put down to the
    // output and reported as such.
    const bool failed_input = false;
    const int status = write_output(
        request.output,
        [&](output_file& out) {
            const byte_sink sink = [&out](const std::uint8_t* data, std::size_t size) {
                return out.write(data, size);
            };
            // The header's bytes go out as they were loaded, then the blocks by position. Either
            // failure returns before the commit, so an incomplete demo is not committed.
            if (!sink(reinterpret_cast<const std::uint8_t*>(header.data()), header.size()))
                return false;
            for (std::int32_t p = 0; p < count; ++p)
                if (!write_block(sink, p))
                    return false;
            return out.commit();
        },
        failed_input);
    // A failed write has printed its own error line, and the summary would contradict it.
    if (status == 0)
        summary("written");
    return status;
}

} // namespace

// The guard spans the options, the load, the conversion and the write, so memory running out at
// any of these steps ends in the same error line.
int run_convert(const arguments& args) {
    return within_memory(args, "convert", "converting", convert_demo);
}
