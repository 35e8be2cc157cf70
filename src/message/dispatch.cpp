// The dispatcher: the frame of a block's trace and the time message.
#include "message/decoders.h"

#include "message/codes.h"
#include "message/protocol.h"
#include "message/reader.h"
#include "message/trace.h"
#include "store/store.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

thread_local constinit std::vector<std::int32_t>* time_offsets;
thread_local constinit std::vector<std::string>* sound_names;
thread_local constinit std::int32_t last_soundnum = -1;

/*
 * hacknet_message: decodes the current block from its first byte to its last. Each
 * pass consumes at least the command byte, so the loop ends on any payload. A block
 * that the end of the file cut short says so after its end line.
 */
void hacknet_message(std::vector<std::int32_t>* starts) {
    const block_trace trace;
    msg_readcount = 0;
    msg_badread = 0;
    const demo_block& block = net_message[msg_blockcount];
    begin_block_protocol();
    show("------------------------\n");
    show("xyz: %8.9f %8.9f %8.9f\n", static_cast<double>(block.angles[0]),
         static_cast<double>(block.angles[1]), static_cast<double>(block.angles[2]));
    // Each message after the first closes the one before it with "}"; a fast update,
    // the most common message, has that line, its own name line and its next "}" in
    // one piece.
    for (bool after_message = false;; after_message = true) {
        const int code = MSG_ReadByte();
        if ((code & 0x80) != 0 && code != -1) {
            if (after_message)
                show("}\nfast update:%3i;\n}\n", msg_readcount - 1);
            else
                show("fast update:%3i;\n}\n", msg_readcount - 1);
            if (starts != nullptr)
                starts->push_back(msg_readcount - 1);
            decode_message(code);
            continue;
        }
        if (after_message)
            show("}\n");
        if (code == -1) {
            show("%s:%3i;\n", "END OF MESSAGE", msg_readcount - 1);
            if (msg_blockcount == cut_slot)
                show("BLOCK CUT SHORT: the file holds %i of its %i declared bytes\n", block.cursize,
                     cut_declared);
            return;
        }
        if (starts != nullptr)
            starts->push_back(msg_readcount - 1);
        if (const svc_entry* entry = find_entry(code); entry != nullptr)
            show("%s:%3i;\n", entry->name, msg_readcount - 1);
        show("}\n");
        decode_message(code);
    }
}

namespace {

// Decodes the rest of one message with its decoder (the illegible line for a code
// without one).
void run_decoder(int code) {
    if ((code & 0x80) != 0) {
        CL_ParseUpdate(code & 0x7F);
        return;
    }
    const svc_entry* entry = find_entry(code);
    if (entry != nullptr && entry->decode != nullptr)
        entry->decode();
    else
        show("CL_ParseServerMessage: Illegible server message\n");
}

// Bytes behind a cut message in its replays: more than any decoder reads past the
// end of its block before its message ends.
constexpr std::int32_t replay_pad = 64;

// What decoding a message may change besides the cursor and the trace, outside the
// silent pass (which alone adds to levels_seen): the protocol state with its
// extension masks, the block's time binding and the time offsets.
struct decoding_state {
    decoding_state()
        : number(protocol), flags(protocol_flags), pext1(protocol_pext1), pext2(protocol_pext2),
          time(net_message[msg_blockcount].time_at),
          offsets(time_offsets != nullptr ? time_offsets->size() : 0) {}
    void restore() const {
        set_protocol(number, flags, pext1, pext2);
        net_message[msg_blockcount].time_at = time;
        if (time_offsets != nullptr)
            time_offsets->resize(offsets);
    }
    std::int32_t number;
    std::uint32_t flags;
    std::uint32_t pext1;
    std::uint32_t pext2;
    std::int32_t time;
    std::size_t offsets;
};

/*
 * replay_trace: the trace of the message whose fields begin at `start` when the
 * block's payload goes on past its end with pad bytes of value `pad`, in place of
 * the reads that fail there. Starts from the state `before` and leaves it so.
 */
std::string replay_trace(int code, std::int32_t start, const decoding_state& before,
                         std::uint8_t pad) {
    demo_block& block = net_message[msg_blockcount];
    std::vector<std::uint8_t> padded(block.data, block.data + block.cursize);
    padded.resize(padded.size() + replay_pad, pad);
    std::uint8_t* const data = block.data;
    const std::int32_t size = block.cursize;
    block.data = padded.data();
    block.cursize = static_cast<std::int32_t>(padded.size());
    before.restore();
    const std::size_t mark = trace_text.size();
    msg_readcount = start;
    msg_badread = 0;
    run_decoder(code);
    std::string text(trace_text.data() + mark, trace_text.size() - mark);
    trace_text.shrink(mark);
    block.data = data;
    block.cursize = size;
    before.restore();
    return text;
}

// The length of the whole lines that `a` and `b` begin with alike.
std::size_t common_lines(std::string_view a, std::string_view b) {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n])
        ++n;
    if (n == a.size() && n == b.size())
        return n;
    const std::size_t line_end = a.substr(0, n).rfind('\n');
    return line_end == std::string_view::npos ? 0 : line_end + 1;
}

/*
 * show_cut_message: the end of a message that a read failed in, the block's end. Its
 * trace keeps the lines that stay the same whatever bytes would follow the end: the
 * message is decoded again over the payload followed by zero bytes and by bytes 'A'
 * (which do not end a string), and the lines that the three traces begin with alike
 * stay. They hold the values read whole before the end; the first line that depends
 * on a missing byte (a value, a flag or a string's end) and all behind it go. One
 * line then says that the message is cut short.
 */
void show_cut_message(int code, std::int32_t start, const decoding_state& before,
                      std::size_t mark) {
    const std::int32_t cursor = msg_readcount;
    const decoding_state after;
    const std::string zeros = replay_trace(code, start, before, 0x00);
    const std::string letters = replay_trace(code, start, before, 'A');
    const std::string_view read(trace_text.data() + mark, trace_text.size() - mark);
    const std::size_t kept = std::min(common_lines(read, zeros), common_lines(read, letters));
    trace_text.shrink(mark + kept);
    after.restore();
    msg_readcount = cursor;
    msg_badread = 1;
    show("  CUT SHORT: the block ends inside this message;\n");
}

/*
 * end_cut_message: the end of a message that a read failed in, which takes the rest
 * of the block; its trace ends as show_cut_message makes it, from the state before
 * the message (null: the state it leaves). Kept out of line, as the rare case.
 */
[[gnu::noinline]] void end_cut_message(int code, std::int32_t start, std::size_t mark,
                                       const decoding_state* before) {
    if (recording == 0) {
        if (before != nullptr) {
            show_cut_message(code, start, *before, mark);
        } else {
            const decoding_state now;
            show_cut_message(code, start, now, mark);
        }
    }
    msg_readcount = net_message[msg_blockcount].cursize;
}

} // namespace

/*
 * decode_message: a message's decoder, and then, when one of its reads failed, the
 * end of a message cut short by its block's end. Such a message takes the rest of
 * the block: the bytes left behind the failed read are its own, not the start of
 * another message. The message's trace is held back while it is decoded, so that
 * the lines of a cut one can still be taken back.
 */
void decode_message(int code) {
    if (no_show != 0) {
        // Nothing is shown, so nothing is held back: the silent pass runs here on
        // several threads at once, and the trace text belongs to the main one.
        run_decoder(code);
        if (msg_badread != 0) [[unlikely]]
            msg_readcount = net_message[msg_blockcount].cursize;
        return;
    }
    const std::int32_t start = msg_readcount;
    const std::size_t mark = trace_text.size();
    const std::size_t flush_size = trace_flush_size;
    trace_flush_size = std::numeric_limits<std::size_t>::max();
    if ((code & 0x80) != 0) {
        // A fast update, the most common message, changes none of the state: the
        // state it leaves is the one it found.
        CL_ParseUpdate(code & 0x7F);
        if (msg_badread != 0) [[unlikely]]
            end_cut_message(code, start, mark, nullptr);
    } else {
        const decoding_state before;
        run_decoder(code);
        if (msg_badread != 0) [[unlikely]]
            end_cut_message(code, start, mark, &before);
    }
    trace_flush_size = flush_size;
    if (trace_text.size() >= trace_flush_size)
        write_trace();
}

void do_svc_nop() {}

/*
 * do_svc_time: binds the block to the four bytes of its time value, then reads and
 * shows it. A time message with fewer than four bytes left binds nothing, so the
 * time listing never reads past a payload's end.
 */
void do_svc_time() {
    bind_block_time();
    const float value = MSG_ReadFloat();
    show("  Time =  %8.8f;\n", static_cast<double>(value));
    if (fte_predinfo()) {
        const int ack = MSG_ReadUShort();
        show("  input_ack = %i;\n", ack);
    }
}

void bind_block_time() {
    demo_block& block = net_message[msg_blockcount];
    if (std::int64_t{msg_readcount} + 4 <= block.cursize) {
        block.time_at = msg_readcount;
        if (time_offsets != nullptr)
            time_offsets->push_back(msg_readcount);
    }
}

void rest_illegible() {
    show("  the rest of the block cannot be decoded;\n");
    msg_readcount = std::max(msg_readcount, net_message[msg_blockcount].cursize);
}

int coord_int(float value) {
    if (std::isnan(value))
        return 0;
    if (value >= 2147483648.0F)
        return std::numeric_limits<int>::max();
    if (value < -2147483648.0F)
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

void decoders_reset() {
    trace_reset();
    protocol_reset();
    time_offsets = nullptr;
    sound_names = nullptr;
    last_soundnum = -1;
}
