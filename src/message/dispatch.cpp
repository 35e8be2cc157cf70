// The dispatcher: the frame of a block's trace, the code table and the time message.
#include "message/decoders.h"

#include "message/reader.h"
#include "store/store.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

std::int32_t no_show;
std::FILE* trace_out = stdout;
std::int32_t protocol = PROTOCOL_NETQUAKE;
std::uint32_t protocol_flags;
std::int32_t recording;
std::vector<std::int32_t>* time_offsets;

const svc_entry svc_strings[SVC_COUNT] = {
    {"svc_bad", nullptr},
    {"svc_nop", do_svc_nop},
    {"svc_disconnect", do_svc_disconnect},
    {"svc_updatestat", do_svc_updatestat},
    {"svc_version", do_svc_version},
    {"svc_setview", do_svc_setview},
    {"svc_sound", do_svc_sound},
    {"svc_time", do_svc_time},
    {"svc_print", do_svc_print},
    {"svc_stufftext", do_svc_stufftext},
    {"svc_setangle", do_svc_setangle},
    {"svc_serverinfo", CL_ServerInfo},
    {"svc_lightstyle", do_svc_lightstyle},
    {"svc_updatename", do_svc_updatename},
    {"svc_updatefrags", do_svc_updatefrags},
    {"svc_clientdata", do_svc_clientdata},
    {"svc_stopsound", do_svc_stopsound},
    {"svc_updatecolors", do_svc_updatecolors},
    {"svc_particle", do_svc_particle},
    {"svc_damage", do_svc_damage},
    {"svc_spawnstatic", do_svc_spawnstatic},
    {"OBSOLETE svc_spawnbinary", nullptr},
    {"svc_spawnbaseline", do_svc_spawnbaseline},
    {"svc_temp_entity", CL_ParseTent},
    {"svc_setpause", do_svc_setpause},
    {"svc_signonnum", do_svc_signonnum},
    {"svc_centerprint", do_svc_centerprint},
    {"svc_killedmonster", do_svc_killedmonster},
    {"svc_foundsecret", do_svc_foundsecret},
    {"svc_spawnstaticsound", do_svc_spawnstaticsound},
    {"svc_intermission", do_svc_intermission},
    {"svc_finale", do_svc_finale},
    {"svc_cdtrack", do_svc_cdtrack},
    {"svc_sellscreen", do_svc_sellscreen},
};

const svc_entry svc_extended[SVC_EXTENDED_COUNT - SVC_COUNT] = {
    {"svc_cutscene", do_svc_finale}, // 34: its text is shown as the finale's is
    {nullptr, nullptr},
    {nullptr, nullptr},
    {"svc_skybox", do_svc_skybox}, // 37
    {nullptr, nullptr},
    {nullptr, nullptr},
    {"svc_bf", do_svc_bf},                               // 40
    {"svc_fog", do_svc_fog},                             // 41
    {"svc_spawnbaseline2", do_svc_spawnbaseline2},       // 42
    {"svc_spawnstatic2", do_svc_spawnstatic2},           // 43
    {"svc_spawnstaticsound2", do_svc_spawnstaticsound2}, // 44
    {nullptr, nullptr},                                  // 45
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},                      // 51
    {"svc_achievement", do_svc_achievement}, // 52
    {nullptr, nullptr},                      // 53
    {nullptr, nullptr},
    {nullptr, nullptr},
    {"svc_localsound", do_svc_localsound}, // 56
};

namespace {

// Flags of protocol 999 that change layouts, and all the flags whose meaning is known.
constexpr std::uint32_t flag_shortangle = 0x02;
constexpr std::uint32_t flag_floatangle = 0x04;
constexpr std::uint32_t flag_24bitcoord = 0x08;
constexpr std::uint32_t flag_floatcoord = 0x10;
constexpr std::uint32_t flag_int32coord = 0x80;
constexpr std::uint32_t known_flags = 0xFE;

} // namespace

const svc_entry* find_entry(int code) {
    if (code < SVC_COUNT)
        return &svc_strings[code];
    if (!extended_protocol() || code >= SVC_EXTENDED_COUNT)
        return nullptr;
    const svc_entry* entry = &svc_extended[code - SVC_COUNT];
    return entry->name != nullptr ? entry : nullptr;
}

namespace {

// Within a block, its trace text is written when the block ends or when it
// outgrows this bound, so that one block of the usual size costs one fwrite.
constexpr std::size_t block_flush_size = std::size_t{64} << 10;

bool batch_open;

// Marks the decoding of one block; every way out of it writes the block's text,
// unless a batch gathers it.
struct block_trace {
    block_trace() { trace_flush_size = block_flush_size; }
    ~block_trace() {
        if (batch_open)
            return;
        trace_flush_size = 0;
        write_trace();
    }
    block_trace(const block_trace&) = delete;
    block_trace& operator=(const block_trace&) = delete;
};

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
    trace_flush_size = block_flush_size;
}

trace_batch::~trace_batch() {
    batch_open = false;
    trace_flush_size = 0;
    write_trace();
}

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
    for (;;) {
        if (msg_readcount != 0)
            show("}\n");
        const int code = MSG_ReadByte();
        if (code == -1) {
            show("%s:%3i;\n", "END OF MESSAGE", msg_readcount - 1);
            if (msg_blockcount == cut_slot)
                show("BLOCK CUT SHORT: the file holds %i of its %i declared bytes\n", block.cursize,
                     cut_declared);
            return;
        }
        if (starts != nullptr)
            starts->push_back(msg_readcount - 1);
        if ((code & 0x80) != 0)
            show("%s:%3i;\n", "fast update", msg_readcount - 1);
        else if (const svc_entry* entry = find_entry(code); entry != nullptr)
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
// silent pass (which alone adds to levels_seen): the protocol state, the block's
// time binding and the time offsets.
struct decoding_state {
    decoding_state()
        : number(protocol), flags(protocol_flags), time(net_message[msg_blockcount].time),
          offsets(time_offsets != nullptr ? time_offsets->size() : 0) {}
    void restore() const {
        set_protocol(number, flags);
        net_message[msg_blockcount].time = time;
        if (time_offsets != nullptr)
            time_offsets->resize(offsets);
    }
    std::int32_t number;
    std::uint32_t flags;
    const std::uint8_t* time;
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

} // namespace

/*
 * decode_message: a message's decoder, and then, when one of its reads failed, the
 * end of a message cut short by its block's end. Such a message takes the rest of
 * the block: the bytes left behind the failed read are its own, not the start of
 * another message. The message's trace is held back while it is decoded, so that
 * the lines of a cut one can still be taken back.
 */
void decode_message(int code) {
    const std::int32_t start = msg_readcount;
    const std::size_t mark = trace_text.size();
    const decoding_state before;
    const std::size_t flush_size = trace_flush_size;
    trace_flush_size = std::numeric_limits<std::size_t>::max();
    run_decoder(code);
    if (msg_badread != 0) [[unlikely]] {
        if (no_show == 0 && recording == 0)
            show_cut_message(code, start, before, mark);
        msg_readcount = net_message[msg_blockcount].cursize;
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
    demo_block& block = net_message[msg_blockcount];
    if (std::int64_t{msg_readcount} + 4 <= block.cursize) {
        block.time = block.data + msg_readcount;
        if (time_offsets != nullptr)
            time_offsets->push_back(msg_readcount);
    }
    const float value = MSG_ReadFloat();
    show("  Time =  %8.8f;\n", static_cast<double>(value));
}

/*
 * set_protocol: the coord encoding by precedence FLOAT, INT32, 24BIT; the angle
 * encoding FLOAT, SHORT. Protocols 15 and 666 use the defaults.
 */
void set_protocol(std::int32_t number, std::uint32_t flags) {
    if (number != PROTOCOL_FITZQUAKE && number != PROTOCOL_RMQ)
        number = PROTOCOL_NETQUAKE;
    if (number != PROTOCOL_RMQ)
        flags = 0;
    protocol = number;
    protocol_flags = flags;
    if (has_bit(flags, flag_floatcoord))
        coord_format = coord_encoding::float32;
    else if (has_bit(flags, flag_int32coord))
        coord_format = coord_encoding::int32;
    else if (has_bit(flags, flag_24bitcoord))
        coord_format = coord_encoding::int24;
    else
        coord_format = coord_encoding::short8;
    if (has_bit(flags, flag_floatangle))
        angle_format = angle_encoding::float32;
    else if (has_bit(flags, flag_shortangle))
        angle_format = angle_encoding::short16;
    else
        angle_format = angle_encoding::char8;
}

bool protocol_decodable(std::int32_t number, std::uint32_t flags) {
    if (number == PROTOCOL_NETQUAKE || number == PROTOCOL_FITZQUAKE)
        return true;
    return number == PROTOCOL_RMQ && (flags & ~known_flags) == 0;
}

/*
 * begin_block_protocol: a block begins under the last server info of the blocks
 * before it in the file (levels_seen is in file order), or under protocol 15. The
 * silent pass walks the file in that order and carries the state on itself.
 */
void begin_block_protocol() {
    if (recording != 0)
        return;
    const auto later = std::lower_bound(
        levels_seen.begin(), levels_seen.end(), msg_blockcount,
        [](const level_record& level, std::int32_t slot) { return level.block < slot; });
    if (later == levels_seen.begin())
        set_protocol(PROTOCOL_NETQUAKE, 0);
    else
        put_protocol_of(std::prev(later)->protocol, std::prev(later)->flags);
}

void put_protocol_of(std::int32_t number, std::uint32_t flags) {
    if (protocol_decodable(number, flags))
        set_protocol(number, flags);
    else
        set_protocol(PROTOCOL_NETQUAKE, 0);
}
void begin_silent_pass() {
    set_protocol(PROTOCOL_NETQUAKE, 0);
    levels_seen.clear();
    recording = 1;
}

void end_silent_pass() {
    recording = 0;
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
    batch_open = false;
    trace_flush_size = 0;
    write_trace();
    no_show = 0;
    trace_out = stdout;
    recording = 0;
    set_protocol(PROTOCOL_NETQUAKE, 0);
    levels_seen.clear();
    time_offsets = nullptr;
}
