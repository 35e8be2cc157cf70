// The build command: a demo from its text, each message encoded under the protocol
// that the text's server infos put in effect. A text with a fault writes nothing.
#include "cli/command.h"

#include "text/text.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The whole of a file, or of standard input for "-"; false when it cannot be read.
bool read_all(const std::string& name, std::string& text) {
    std::FILE* file = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
    if (file == nullptr)
        return false;
    // A file's size, when it has one, so that the text is read into room made once.
    if (file != stdin && std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        if (size > 0)
            text.reserve(static_cast<std::size_t>(size));
        std::rewind(file);
    }
    const bool ok = read_rest(file, text);
    if (file != stdin)
        std::fclose(file);
    return ok;
}

int build_text(const arguments& args) {
    if (args.operands.size() != 1)
        return usage_error("build: give one text");
    const std::string output = option_value(args, opt::output);
    if (output.empty())
        return usage_error("build: no output named (-o DEMO, or -o - for standard output)");
    if (output == "-" && output_is_terminal())
        return usage_error("build: a demo is not written to a terminal (redirect standard "
                           "output, or give -o DEMO)");
    const std::string& name = args.operands[0];
    std::string text;
    if (!read_all(name, text))
        return file_error(name, "cannot be read");
    std::vector<std::uint8_t> demo;
    text_error error;
    if (!build_demo(text, demo, error)) {
        std::fprintf(stderr, "kelvane: %s:%i: %s\n", name.c_str(), static_cast<int>(error.line),
                     error.reason.c_str());
        return 1;
    }
    const bool failed_input = false;
    return write_output(
        output,
        [&demo](output_file& out) { return out.write(demo.data(), demo.size()) && out.commit(); },
        failed_input);
}

} // namespace

// Memory that reading or building the text cannot have (a device without an end, such
// as /dev/zero, read under a memory limit) fails the build with one line.
int run_build(const arguments& args) {
    return within_memory(args, "build", "building", build_text);
}
