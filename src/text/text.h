// A demo as text: its header line, then each block as a line `block` with its three
// view angles and one line per message, `name field=value ...`, in the order the
// payload holds them. Parts of a message (the entities of the extension's entity
// stream, the server info's lists) go on indented lines below it. Values are exact:
// coords and angles in the fewest digits that encode to the same bytes under the
// protocol in effect, floats in the fewest digits that read back to the same bits.
// Bytes that no layout names are a line `bytes` in hexadecimal, so that the text of
// any demo builds back to the same bytes.
//
// The printer appends to a trace buffer (the trace's own fast text buffer) one block at
// a time; the parser builds the whole demo in memory
// and says where the text is wrong, so that nothing is written for a bad text.
#pragma once

#include "codec/codec.h"
#include "message/format.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Appends the line of the demo's header line (its bytes as the file holds them).
void print_header(const std::string& header, trace_buffer& out);

// Appends one block: its line with the view angles (and `declared`, the length its
// head gives, when the file holds fewer payload bytes, else -1), then its messages,
// read under `state`, which the block's server infos change.
void print_block(const std::uint8_t* data, std::int32_t size, const float angles[3],
                 std::int32_t declared, codec_protocol& state, trace_buffer& out);

// Appends the line of the bytes after the last block that are no whole block head.
void print_trailing(const std::string& bytes, trace_buffer& out);

// Where a text is wrong: its line (counting from 1) and why.
struct text_error {
    std::int32_t line = 0;
    std::string reason;
};

// Builds the demo's bytes from its text. False with `error` when a line does not
// parse, names no message or field, or holds a value its encoding cannot.
bool build_demo(std::string_view text, std::vector<std::uint8_t>& demo, text_error& error);

// The text form of one value, as the printer writes it (for tests and tools).
void print_value(const codec_field& field, const codec_protocol& state, trace_buffer& out);
