// The trace: the gathered text of decoders, written to trace_out.
#include "message/trace.h"

thread_local constinit std::int32_t no_show;
std::FILE* trace_out = stdout;

namespace {

// Within a block, its trace text is written when the block ends or when it
// outgrows this bound, so that one block of the usual size costs one fwrite.
constexpr std::size_t block_flush_size = std::size_t{64} << 10;
// A batch's text is written in larger pieces: fewer, longer writes.
constexpr std::size_t batch_flush_size = std::size_t{256} << 10;

bool batch_open;

} // namespace

trace_buffer trace_text;
std::size_t trace_flush_size;

void write_trace() {
    if (trace_text.empty())
        return;
    std::fwrite(trace_text.data(), 1, trace_text.size(), trace_out);
    trace_text.clear();
}

trace_batch::trace_batch() {
    batch_open = true;
    trace_flush_size = batch_flush_size;
}

trace_batch::~trace_batch() {
    batch_open = false;
    trace_flush_size = 0;
    write_trace();
}

block_trace::block_trace() {
    if (!batch_open)
        trace_flush_size = block_flush_size;
}

block_trace::~block_trace() {
    if (batch_open)
        return;
    trace_flush_size = 0;
    write_trace();
}

void trace_reset() {
    batch_open = false;
    trace_flush_size = 0;
    write_trace();
    no_show = 0;
    trace_out = stdout;
}
