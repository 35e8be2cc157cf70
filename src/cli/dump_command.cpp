// The dump command: a demo as text, every block and message, exact enough that the
// build gives back the same bytes.
#include "cli/command.h"

#include "store/store.h"
#include "text/text.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// The text is handed to the output in pieces of about this size.
constexpr std::size_t piece_size = std::size_t{1} << 16;

// The bytes of `name` from `offset` to its end (at most a block head and a length's
// few bytes: what follows the last whole block). Empty when it cannot be read again.
std::string file_tail(const std::string& name, std::int64_t offset) {
    std::string bytes;
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr)
        return bytes;
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0 || !read_rest(file, bytes))
        bytes.clear();
    std::fclose(file);
    return bytes;
}

} // namespace

int run_dump(const arguments& args) {
    if (args.operands.size() != 1)
        return usage_error("dump: give one demo");
    const std::string output = option_value(args, opt::output, "-");
    const std::string& name = args.operands[0];
    std::int32_t track = 0;
    std::int32_t count = 0;
    std::string header;
    if (!open_for_command(name, track, count, &header))
        return 1;
    bool failed_input = false;
    const auto write = [&](output_file& out) {
        trace_buffer text;
        print_header(header, text);
        codec_protocol state;
        // Where the bytes after the last block listed begin in the file.
        std::int64_t end = static_cast<std::int64_t>(header.size());
        bool cut_in_payload = false;
        for (std::int32_t p = 0; p < count; ++p) {
            const std::int32_t slot = find_index(p);
            const demo_block& block = net_message[slot];
            const bool last = p == count - 1;
            // A last block whose head the file cuts short goes with the trailing bytes.
            if (last && last_block_cut() && block.offset - end < BLOCK_HEAD_SIZE)
                break;
            if (!fetch_block(slot)) {
                failed_input = true;
                return false;
            }
            const std::int32_t declared = last && slot == cut_slot ? cut_declared : -1;
            cut_in_payload = declared >= 0;
            print_block(block.data, block.cursize, block.angles, declared, state, text);
            end = block.offset + block.cursize;
            if (text.size() >= piece_size) {
                if (!out.write(text.data(), text.size()))
                    return false;
                text.clear();
            }
        }
        if (!cut_in_payload)
            print_trailing(file_tail(name, end), text);
        return out.write(text.data(), text.size()) && out.commit();
    };
    return write_output(output, write, failed_input);
}
