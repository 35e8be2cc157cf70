// The parser of a demo's text: each message line is parsed into the codec's fields and
// written under the protocol state that the server infos before it put in effect.
#include "text/text.h"

#include "store/bytes.h"
#include "store/intscan.h"
#include "store/store.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <unordered_set>

namespace {

// Field names, kept for the whole run: a field refers to its name by pointer. The
// names of a text are few, so a table of the last name by a hash of its letters
// finds nearly all of them without the set.
const char* intern(std::string_view name) {
    // The set never erases and its strings keep their place when it rehashes, so a returned
    // pointer holds for the rest of the run.
    static std::unordered_set<std::string> names;
    struct slot {
        // Views the kept copy, not the caller's text, so the slot stays valid after that text is
        // gone.
        std::string_view name;
        const char* kept = nullptr;
    };
    static slot recent[1024];
    // Length, first, middle and last letters tell the names of a text apart.
    const auto letter = [&name](std::size_t k) { return static_cast<unsigned char>(name[k]); };
    // "origin" gives 6 * 97 + 'o' * 31 + 'g' * 7 + 'n' = 4854, which is slot 758 of the 1024. The
    // empty name has no letters to index and takes hash 0.
    const std::uint32_t hash = name.empty() ? 0
                                            : static_cast<std::uint32_t>(name.size()) * 97U +
                                                  letter(0) * 31U + letter(name.size() / 2) * 7U +
                                                  letter(name.size() - 1);
    // A collision costs only time: the full name is compared, and on a mismatch the set answers
    // and the newer name takes over the slot.
    slot& s = recent[hash & 1023U];
    if (s.kept != nullptr && s.name == name)
        return s.kept;
    // For a name already in the set, emplace hands back the existing string, so equal names share
    // one pointer.
    const char* kept = names.emplace(name).first->c_str();
    s = {std::string_view(kept, name.size()), kept};
    return kept;
}

// Counting '\r' as a blank lets lines that end in "\r\n" parse like those that end in '\n'.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// A hexadecimal digit's value, or -1.
int hex_value(char c) {
    const int v = digit_value(c);
    return v < 16 ? v : -1;
}

// The cursor over one line of text, its comment cut off.
struct line_cursor {
    std::string_view text;
    std::size_t at = 0;

    void skip() {
        while (at < text.size() && is_space(text[at]))
            ++at;
    }
    // Skips blanks before it tests, so after a false result text[at] exists and is the next
    // character that is not a blank.
    bool done() {
        skip();
        return at >= text.size();
    }
    // Stops at '=' as well as at a blank: on "name=5" it returns "name" and leaves the cursor on
    // the '=', which callers check and step over themselves. The result is empty when the line is
    // at its end or the next character is '='.
    std::string_view word() {
        skip();
        const std::size_t start = at;
        while (at < text.size() && !is_space(text[at]) && text[at] != '=')
            ++at;
        return text.substr(start, at - start);
    }
    // Unlike word(), runs through '=' up to the next blank, as values and angles need.
    std::string_view token() {
        skip();
        const std::size_t start = at;
        while (at < text.size() && !is_space(text[at]))
            ++at;
        return text.substr(start, at - start);
    }
};

// The line without its comment: a '#' outside a string starts one.
std::string_view strip_comment(std::string_view line) {
    if (line.find('#') == std::string_view::npos)
        return line;
    bool quoted = false;
    for (std::size_t k = 0; k < line.size(); ++k) {
        const char c = line[k];
        // The character after a backslash is skipped, so an escaped quote does not end the string
        // and expose a later '#'.
        if (quoted && c == '\\')
            ++k;
        else if (c == '"')
            quoted = !quoted;
        else if (c == '#' && !quoted)
            return line.substr(0, k);
    }
    // Also reached with a string left open, whose '#' then stays in the line for parse_string to
    // report the missing quote.
    return line;
}

// Blanks may stand anywhere, even inside a pair: "4 1" gives the single byte 0x41. Empty input
// succeeds with no bytes. After a failure `out` may hold the bytes decoded before it.
bool parse_hex(std::string_view digits, std::string& out, std::string& why) {
    out.clear();
    // The first digit of a pair while it waits for its second, or -1 between pairs.
    int high = -1;
    for (const char c : digits) {
        if (is_space(c))
            continue;
        const int v = hex_value(c);
        if (v < 0) {
            why = "bytes are pairs of hexadecimal digits";
            return false;
        }
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>(high << 4 | v));
            high = -1;
        }
    }
    // An odd number of digits leaves a half byte over, which is refused rather than padded.
    if (high >= 0) {
        why = "bytes are pairs of hexadecimal digits";
        return false;
    }
    return true;
}

// A quoted string at the cursor, its escapes resolved.
bool parse_string(line_cursor& c, std::string& out, std::string& why) {
    // The cursor must stand on the opening quote; on success it ends just past the closing one.
    out.clear();
    ++c.at; // the opening quote
    while (c.at < c.text.size()) {
        const char ch = c.text[c.at++];
        if (ch == '"')
            return true;
        if (ch != '\\') {
            out.push_back(ch);
            continue;
        }
        // A backslash as the last character of the line has nothing to escape and is reported as a
        // missing closing quote.
        if (c.at >= c.text.size())
            break;
        const char e = c.text[c.at++];
        if (e == 'n')
            out.push_back('\n');
        else if (e == 't')
            out.push_back('\t');
        else if (e == 'r')
            out.push_back('\r');
        else if (e == '"' || e == '\\')
            out.push_back(e);
        else if (e == 'x' && c.at + 2 <= c.text.size() && hex_value(c.text[c.at]) >= 0 &&
                 hex_value(c.text[c.at + 1]) >= 0) {
            // Exactly two digits belong to \x, so "\x414" is the byte 0x41 followed by the
            // character '4'.
            out.push_back(
                static_cast<char>(hex_value(c.text[c.at]) << 4 | hex_value(c.text[c.at + 1])));
            c.at += 2;
        } else {
            why = "unknown escape in a string";
            return false;
        }
    }
    why = "a string without its closing quote";
    return false;
}

// An integer: decimal with a sign, or hexadecimal after 0x.
bool parse_integer(std::string_view s, std::int64_t& value) {
    // The sign is taken off here and the rest read as an unsigned magnitude, so a second sign is
    // refused. "-0x10" becomes base 16, magnitude 16, value -16. `value` is written only on
    // success.
    bool negative = false;
    std::size_t at = 0;
    if (at < s.size() && (s[at] == '-' || s[at] == '+'))
        negative = s[at++] == '-';
    int base = 10;
    // from_chars does not accept a 0x prefix, so it is stepped over here. A bare "0x" has no
    // digits after it, stays in base 10 and fails at the 'x'.
    if (s.size() - at > 2 && s[at] == '0' && (s[at + 1] == 'x' || s[at + 1] == 'X')) {
        base = 16;
        at += 2;
    }
    if (at >= s.size())
        return false;
    std::uint64_t magnitude = 0;
    const auto result = std::from_chars(s.data() + at, s.data() + s.size(), magnitude, base);
    // The whole text must be consumed, and the limit of 2^62 keeps the conversion to a signed
    // value and its negation from overflowing.
    if (result.ec != std::errc{} || result.ptr != s.data() + s.size() ||
        magnitude > (std::uint64_t{1} << 62))
        return false;
    value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

// A real: decimal or exponent form, inf, nan, or nan:0xBITS for a no-number's bits.
bool parse_real(std::string_view s, double& value, std::uint32_t& bits) {
    // Zero tells the caller that the value is an ordinary number or an infinity; no NaN has an
    // all-zero pattern.
    bits = 0;
    const bool negative = !s.empty() && s[0] == '-';
    const std::string_view body = negative || (!s.empty() && s[0] == '+') ? s.substr(1) : s;
    if (body == "inf") {
        value = negative ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    if (body == "nan" || body.starts_with("nan:")) {
        // Without explicit bits the result is the quiet NaN of the given sign. The bits after
        // "nan:" replace it whole, and an empty tail fails in parse_integer.
        std::int64_t raw = negative ? 0xFFC00000 : 0x7FC00000;
        if (body.size() > 3 && (!parse_integer(body.substr(4), raw) || raw < 0 || raw > 0xFFFFFFFF))
            return false;
        bits = static_cast<std::uint32_t>(raw);
        // Patterns that are no NaN are refused: nan:0x7F800000, for one, is infinity.
        if (!std::isnan(std::bit_cast<float>(bits)))
            return false;
        // The double only says that this is a NaN; the exact pattern travels in `bits`, since a
        // conversion between float and double need not keep it.
        value = std::nan("");
        return true;
    }
    if (s.empty())
        return false;
    // from_chars takes a leading '-' but not a '+', so the plus is stepped over. Text left after
    // the number, as in "1.5x", or a value out of range fails.
    const auto result =
        std::from_chars(s.data() + (s[0] == '+' ? 1 : 0), s.data() + s.size(), value);
    return result.ec == std::errc{} && result.ptr == s.data() + s.size();
}

// A value after '=': a string, bytes in brackets, an integer or a real.
bool parse_value(line_cursor& c, codec_field& f, std::string& why) {
    // A quote or bracket is recognized only directly after the '='; the cursor is not moved over
    // blanks before these two tests.
    if (c.at < c.text.size() && c.text[c.at] == '"') {
        f.kind = field_kind::text;
        return parse_string(c, f.text, why);
    }
    if (c.at < c.text.size() && c.text[c.at] == '[') {
        const std::size_t close = c.text.find(']', c.at);
        if (close == std::string_view::npos) {
            why = "bytes without their closing ']'";
            return false;
        }
        f.kind = field_kind::raw;
        const std::string_view digits = c.text.substr(c.at + 1, close - c.at - 1);
        // Set before the digits are checked, so the next field is read from just past the bracket.
        c.at = close + 1;
        return parse_hex(digits, f.text, why);
    }
    const std::string_view t = c.token();
    if (t.empty()) {
        why = "a field without a value";
        return false;
    }
    // "-0" is the real -0 (a float's sign bit), not the integer 0.
    if (parse_integer(t, f.integer) && !(f.integer == 0 && t[0] == '-')) {
        f.kind = field_kind::integer;
        return true;
    }
    std::uint32_t bits = 0;
    if (parse_real(t, f.real, bits)) {
        f.kind = field_kind::real;
        // For a real the integer member carries the bits of a NaN, or 0; print_value takes them
        // from the same place.
        f.integer = bits;
        return true;
    }
    why.assign(1, '\'');
    why.append(t);
    why.append("' is no value");
    return false;
}

// The state of a build: the demo built so far and the message being gathered.
struct builder {
    builder(std::vector<std::uint8_t>& d, text_error& e) : demo(d), error(e) {}
    // Both references belong to the caller of build_demo; the demo grows in place as messages are
    // written.
    std::vector<std::uint8_t>& demo;
    text_error& error;
    // Names are looked up and messages written under this state, so messages must reach
    // codec_write in the order of the text.
    codec_protocol state;
    bool header_seen = false;
    bool in_block = false;
    bool ended = false; // a cut-short block or the trailing bytes: nothing may follow
    // Offset in `demo` of the open block's head. An offset survives the vector's reallocations,
    // where a pointer would not.
    std::size_t head_at = 0;
    // The length given by declared=, or -1 when the block line has none.
    std::int64_t declared = -1;
    // Kept for the errors that only show once the block is closed, many lines later.
    std::int32_t block_line = 0;
    codec_message message;
    // A message is gathered first and written later, because indented lines after it may still add
    // fields.
    bool pending = false;
    std::int32_t message_line = 0;
    // One entry for each of message.fields, in the same order; whatever adds a field must also add
    // its line here.
    std::vector<std::int32_t> field_lines;

    // Returns false so that a caller can record the error and give up in one statement.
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
        // Blames the line of the first field with the name the codec reports, which may be an
        // indented one, and otherwise the message's own line.
        std::int32_t line = message_line;
        for (std::size_t k = 0; k < message.fields.size(); ++k)
            if (!why.field.empty() && why.field == message.fields[k].name) {
                line = field_lines[k];
                break;
            }
        return fail(line, why.reason);
    }

    // Writes the waiting message first, since its bytes count towards the block. With no block
    // open it does nothing more, so it may be called before the first block.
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
            // A declared length stands for a block whose end is missing, so it must exceed what is
            // there: with 40 bytes present, 100 is written to the head and 40 is refused.
            if (declared <= length)
                return fail(block_line, "declared=" + std::to_string(declared) +
                                            " is not above the block's " + std::to_string(length) +
                                            " bytes");
            length = declared;
        }
        // The length is known only now; it replaces the 0 that begin_block put at the start of the
        // head.
        put_le_long(demo.data() + head_at, static_cast<std::int32_t>(length));
        return true;
    }

    bool begin_block(line_cursor& c, std::int32_t line) {
        // The previous block must be closed before the demo grows by a new head, or that head
        // would count towards its size.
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
            // A NaN keeps its exact bits; other values are narrowed to float.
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
            // Later blocks and trailing bytes are refused from here on, but this block still takes
            // its messages, as begin_message does not look at the flag.
            ended = true;
        }
        // Room for the head is made now, with length 0, so that messages can be appended right
        // behind it.
        head_at = demo.size();
        demo.resize(head_at + BLOCK_HEAD_SIZE);
        put_block_head(demo.data() + head_at, 0, angles[0], angles[1], angles[2]);
        in_block = true;
        block_line = line;
        return true;
    }

    // Serves both the message line and its indented continuations, so fields from several lines
    // gather in one message.
    bool add_fields(line_cursor& c, std::int32_t line) {
        std::string why;
        while (!c.done()) {
            const std::string_view name = c.word();
            if (name.empty() || c.at >= c.text.size() || c.text[c.at] != '=')
                return fail(line, "fields are written name=value");
            ++c.at;
            codec_field& f = message.fields.emplace_back();
            // The field holds a pointer to its name, so the name must outlive the line of text it
            // was read from.
            f.name = intern(name);
            field_lines.push_back(line);
            if (!parse_value(c, f, why))
                return fail(line, std::string(name) + ": " + why);
        }
        return true;
    }

    bool begin_message(std::string_view name, line_cursor& c, std::int32_t line) {
        // The previous message goes out first, as it may change the state under which this name is
        // looked up.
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
        // A raw message has one field made of the rest of the line, hexadecimal digits without '='
        // or brackets.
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
        // Blank lines and lines with only a comment are passed over anywhere, even between a
        // message and its continuation.
        if (c.done())
            return true;
        // done() has moved the cursor past the indentation, so the first character of the line is
        // tested instead.
        if (is_space(c.text[0])) {
            // Block, header and trailing lines leave no message pending, so an indented line after
            // one of them is an error.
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
            // The header's bytes go in as they are, with no length or terminator added, ahead of
            // the first block.
            demo.insert(demo.end(), header.begin(), header.end());
            header_seen = true;
            return true;
        }
        if (word == "block")
            return begin_block(c, number);
        if (word == "trailing") {
            // The block is closed before the bytes are appended, which keeps them out of its
            // length.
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

// Feeds the text to the builder line by line and stops at the first error, which holds the line,
// counted from 1, and the reason. On failure `demo` may hold a partial result.
bool build_demo(std::string_view text, std::vector<std::uint8_t>& demo, text_error& error) {
    demo.clear();
    // A demo takes about a ninth of its text's bytes.
    demo.reserve(text.size() / 6);
    error = {};
    builder b(demo, error);
    std::int32_t number = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        // The last line may lack its newline, and a newline at the very end starts no further
        // line.
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        ++number;
        if (!b.line(text.substr(at, end - at), number))
            return false;
        at = end + 1;
    }
    // Nothing follows the last block to close it, so its pending message and its length are
    // written here.
    if (!b.end_block())
        return false;
    if (!b.header_seen)
        return b.fail(number == 0 ? 1 : number, "the text begins with its header line");
    return true;
}
