// The parser of a demo's text: each message line is parsed into the codec's fields and
// written under the protocol state that the server infos before it put in effect.
#include "text/text.h"

#include "text/values.h"

#include "store/bytes.h"
#include "store/store.h"

#include <bit>

namespace {

// The state of a build: the demo built so far and the message being gathered.
struct builder {
    builder(std::vector<std::uint8_t>& d, text_error& e) : demo(d), error(e) {}
    std::vector<std::uint8_t>& demo;
    text_error& error;
    codec_protocol state;
    bool header_seen = false;
    bool in_block = false;
    bool ended = false; // a cut-short block or the trailing bytes: nothing may follow
    std::size_t head_at = 0;
    std::int64_t declared = -1;
    std::int32_t block_line = 0;
    codec_message message;
    bool pending = false;
    std::int32_t message_line = 0;
    std::vector<std::int32_t> field_lines;

    bool fail(std::int32_t line, std::string reason) {
        error.line = line;
        error.reason = std::move(reason);
        return false;
    }

    bool flush_message() {
        if (!pending)
            return true;
        pending = false;
        codec_error why;
        if (codec_write(message, state, demo, why))
            return true;
        std::int32_t line = message_line;
        for (std::size_t k = 0; k < message.fields.size(); ++k)
            if (!why.field.empty() && why.field == message.fields[k].name) {
                line = field_lines[k];
                break;
            }
        return fail(line, why.reason);
    }

    bool end_block() {
        if (!flush_message())
            return false;
        if (!in_block)
            return true;
        in_block = false;
        const std::size_t size = demo.size() - head_at - BLOCK_HEAD_SIZE;
        if (size > static_cast<std::size_t>(MAX_BLOCK_SIZE))
            return fail(block_line,
                        "the block holds more than " + std::to_string(MAX_BLOCK_SIZE) + " bytes");
        std::int64_t length = static_cast<std::int64_t>(size);
        if (declared >= 0) {
            if (declared <= length)
                return fail(block_line, "declared=" + std::to_string(declared) +
                                            " is not above the block's " + std::to_string(length) +
                                            " bytes");
            length = declared;
        }
        put_le_long(demo.data() + head_at, static_cast<std::int32_t>(length));
        return true;
    }

    bool begin_block(line_cursor& c, std::int32_t line) {
        if (!end_block())
            return false;
        if (ended)
            return fail(line, "nothing follows a block cut short or the trailing bytes");
        float angles[3];
        for (float& angle : angles) {
            const std::string_view t = c.token();
            double value = 0.0;
            std::uint32_t bits = 0;
            if (t.empty() || !parse_real(t, value, bits))
                return fail(line, "a block line holds three view angles");
            angle = bits != 0 ? std::bit_cast<float>(bits) : static_cast<float>(value);
        }
        declared = -1;
        if (!c.done()) {
            const std::string_view name = c.word();
            std::int64_t n = 0;
            if (name != "declared" || c.at >= c.text.size() || c.text[c.at] != '=')
                return fail(line, "a block line holds three view angles and declared=LENGTH");
            ++c.at;
            if (!parse_integer(c.token(), n) || n < 0 || n > MAX_BLOCK_SIZE || !c.done())
                return fail(line, "declared is a length of 0 to " + std::to_string(MAX_BLOCK_SIZE));
            declared = n;
            ended = true;
        }
        head_at = demo.size();
        demo.resize(head_at + BLOCK_HEAD_SIZE);
        put_block_head(demo.data() + head_at, 0, angles[0], angles[1], angles[2]);
        in_block = true;
        block_line = line;
        return true;
    }

    bool add_fields(line_cursor& c, std::int32_t line) {
        std::string why;
        while (!c.done()) {
            const std::string_view name = c.word();
            if (name.empty() || c.at >= c.text.size() || c.text[c.at] != '=')
                return fail(line, "fields are written name=value");
            ++c.at;
            codec_field& f = message.fields.emplace_back();
            f.name = intern(name);
            field_lines.push_back(line);
            if (!parse_value(c, f, why))
                return fail(line, std::string(name) + ": " + why);
        }
        return true;
    }

    bool begin_message(std::string_view name, line_cursor& c, std::int32_t line) {
        if (!flush_message())
            return false;
        if (!in_block)
            return fail(line, "a message before the first block line");
        const int code = codec_code_named(name, state);
        if (code == -2)
            return fail(line, "no message is named " + std::string(name) + " here");
        message.code = code;
        message.fields.clear();
        field_lines.clear();
        message_line = line;
        pending = true;
        if (code != raw_code)
            return add_fields(c, line);
        codec_field& f = message.fields.emplace_back();
        f.name = "bytes";
        f.kind = field_kind::raw;
        field_lines.push_back(line);
        std::string why;
        const std::string_view rest = c.text.substr(c.at);
        c.at = c.text.size();
        return parse_hex(rest, f.text, why) || fail(line, why);
    }

    bool line(std::string_view raw, std::int32_t number) {
        line_cursor c{strip_comment(raw)};
        if (c.done())
            return true;
        if (is_space(c.text[0])) {
            if (!pending || message.code == raw_code)
                return fail(number, "an indented line continues no message");
            return add_fields(c, number);
        }
        const std::string_view word = c.word();
        if (!header_seen) {
            if (word != "header")
                return fail(number, "the text begins with its header line");
            c.skip();
            std::string why;
            std::string header;
            if (c.at >= c.text.size() || c.text[c.at] != '"' || !parse_string(c, header, why) ||
                !c.done())
                return fail(number, why.empty() ? "header \"TEXT\"" : why);
            demo.insert(demo.end(), header.begin(), header.end());
            header_seen = true;
            return true;
        }
        if (word == "block")
            return begin_block(c, number);
        if (word == "trailing") {
            if (!end_block())
                return false;
            if (ended)
                return fail(number, "nothing follows a block cut short or the trailing bytes");
            std::string bytes;
            std::string why;
            if (!parse_hex(c.text.substr(c.at), bytes, why))
                return fail(number, why);
            demo.insert(demo.end(), bytes.begin(), bytes.end());
            ended = true;
            return true;
        }
        if (word == "header")
            return fail(number, "a second header line");
        return begin_message(word, c, number);
    }
};

} // namespace

bool build_demo(std::string_view text, std::vector<std::uint8_t>& demo, text_error& error) {
    demo.clear();
    // A demo takes about a ninth of its text's bytes.
    demo.reserve(text.size() / 6);
    error = {};
    builder b(demo, error);
    std::int32_t number = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        ++number;
        if (!b.line(text.substr(at, end - at), number))
            return false;
        at = end + 1;
    }
    if (!b.end_block())
        return false;
    if (!b.header_seen)
        return b.fail(number == 0 ? 1 : number, "the text begins with its header line");
    return true;
}
