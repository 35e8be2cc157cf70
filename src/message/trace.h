// The trace: the text that decoders show, gathered and written to its stream.
//
// show() prints one line of a decoder unless no_show is raised; the text of a block
// is gathered and written when the block ends, or when it outgrows a bound.
#pragma once

#include "message/format.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

// Raised while decoding makes no output (the silent pass, the time edits).
extern thread_local constinit std::int32_t no_show;
// Stream of the trace; standard output unless a test or tool redirects it.
extern std::FILE* trace_out;

// Text of the trace not yet written to trace_out. Within hacknet_message the text of
// a block is gathered and written with one fwrite when the block ends (or when it has
// grown to trace_flush_size at the end of a message); elsewhere trace_flush_size is
// 0, so that every line is written at once and never comes out of order with other
// output.
extern trace_buffer trace_text;
extern std::size_t trace_flush_size;
void write_trace();

// While a batch lives, the text of successive blocks is gathered across them and
// written in pieces of a larger bound, the rest when the batch ends: for a run of
// traces with no other output to trace_out between them.
class trace_batch {
  public:
    trace_batch();
    ~trace_batch();
    trace_batch(const trace_batch&) = delete;
    trace_batch& operator=(const trace_batch&) = delete;
};

// Prints a trace line unless no_show is raised. The test is inline because the
// quiet pass makes it for every field of every block. The format is a string literal,
// checked and parsed when the program is compiled. Gathered text is measured against
// its bound at the end of each message (decode_message), not at each line.
template <typename... Args>
[[gnu::always_inline]] inline void show(const trace_format<std::type_identity_t<Args>...> format,
                                        Args... args) {
    if (no_show != 0)
        return;
    format_line(trace_text, format, args...);
    if (trace_flush_size == 0)
        write_trace();
}

// Marks the decoding of one block: while it lives the block's text is gathered, and
// it is written when it ends, unless a batch gathers it.
class block_trace {
  public:
    block_trace();
    ~block_trace();
    block_trace(const block_trace&) = delete;
    block_trace& operator=(const block_trace&) = delete;
};

// Returns no_show, trace_out and the gathered text to their start state.
void trace_reset();
