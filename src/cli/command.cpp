// The loading, range checks, write path and JSON strings that the commands share.
#include "cli/command.h"

#include "edit/cuts.h"
#include "edit/edit.h"
#include "load/load.h"
#include "message/protocol.h"
#include "store/store.h"

#include <cstdio>
#include <new>
#include <string>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

bool output_is_terminal() {
#if defined(_WIN32)
    return _isatty(standard_output) != 0;
#else
    return isatty(standard_output) != 0;
#endif
}

// The outputs are set just once the load has passed both checks below, so after a false return
// `track`, `count` and `*header` still hold what the caller put there. The prefix made here goes
// to the loader and to the report on undecodable messages, so their lines name the demo alike.
bool open_for_command(const std::string& name, std::int32_t& track, std::int32_t& count,
                      std::string* header, block_digest digest, bool hold) {
    kelvane_reset();
    const std::string shown = shown_name(name);
    const std::string prefix = "kelvane: " + shown + ": ";
    loaded_demo demo;
    // A load can end as loaded with a read failure recorded beside it, so both are tested; a demo
    // read in part does not reach the commands.
    if (load_demo(name, prefix.c_str(), demo, true, digest, hold) != demo_opened::loaded ||
        demo.read_failed)
        return false;
    if (demo.not_a_demo != nullptr) {
        file_error(shown, std::string("not a demo (") + demo.not_a_demo + ")");
        return false;
    }
    track = demo.track;
    if (header != nullptr)
        *header = demo.header;
    count = demo.count;
    // This report leaves the result alone: a demo with undecodable messages still opens.
    report_undecodable(stderr, prefix.c_str());
    return true;
}

bool resolve_ranges(const std::vector<block_range>& ranges, std::int32_t count,
                    const std::string& name, std::vector<position_range>& out) {
    for (const block_range& range : ranges) {
        // An open end becomes the last block. With 300 blocks, "300-" gives first 300 and last
        // 299, so both ends are tested and the error names block 300; 0-350 names block 350. A
        // count of 0 refuses every range. Ranges accepted before the wrong one stay in `out`.
        const std::int32_t last = range.last.value_or(count - 1);
        if (range.first >= count || last >= count) {
            usage_error(shown_name(name) + ": no block " +
                        std::to_string(range.first >= count ? range.first : last) + " (it has " +
                        counted(count, "block") + ")");
            return false;
        }
        out.push_back({range.first, last});
    }
    return true;
}

// `failed_input` is a reference because it is read after `write` has run: the writer can set the
// caller's flag while it works. The writer must commit by itself, as success here returns at once.
int write_output(const std::string& output, const demo_writer& write, const bool& failed_input) {
    const bool to_stdout = output == "-";
    const std::string shown = to_stdout ? "standard output" : printable(output);
    output_file out;
    out.gather();
    // The output attaches to the descriptor, beneath stdio's buffer; text still held in that
    // buffer would otherwise come out after or amid the demo's bytes.
    std::fflush(stdout);
    if (!(to_stdout ? out.attach(standard_output) : out.open(output))) {
        report_write_failure(shown, out);
        return 1;
    }
    if (write(out))
        return 0;
    if (failed_input) {
        out.abort();
        return 1;
    }
    report_write_failure(shown, out);
    return 1;
}

std::string printable(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Plain char may be signed; without the cast byte 0xE9 would be negative, fail the range
        // test for the wrong reason and print as ffffffe9 instead of e9.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
            continue;
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(byte));
        out += escape;
    }
    return out;
}

std::string shown_name(const std::string& name) {
    return name == "-" ? "standard input" : printable(name);
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(byte));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

int within_memory(const arguments& args, const char* command, const char* doing,
                  int (*body)(const arguments&)) {
    try {
        return body(args);
    } catch (const std::bad_alloc&) {
        // By the time this line is printed the body's locals are destroyed, and their memory is
        // free again for the message. Other exceptions pass through.
        return file_error(args.operands.empty() ? command : args.operands[0],
                          std::string("out of memory while ") + doing);
    }
}

bool read_rest(std::FILE* file, std::string& bytes) {
    char buffer[1 << 16];
    std::size_t n = 0;
    // A short read does not end the loop; a read of zero bytes does, which means the end or an
    // error, so the stream's error flag decides. After a failure the bytes read so far remain
    // appended.
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, n);
    return std::ferror(file) == 0;
}
