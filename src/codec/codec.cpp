// The codec's messages and blocks: which layout a code has under a protocol state, the
// reading of a block into messages and the writing of messages into bytes.
#include "codec/codec.h"

#include "codec/wire.h"
#include "message/codes.h"

#include <algorithm>
#include <cstring>

namespace {

// The rows, layouts and names of the codes under one protocol state, built when the
// state's switches change; a demo changes them once or twice.
struct state_rows {
    // False until rows_of has run once; without it the zeroed key below would pass for an already
    // built protocol 15 with no extensions.
    bool valid = false;
    // Together with pext1 and pext2 this is the key: rows_of tells only protocol 15 from the
    // others, so 666 and 999 share their rows.
    bool extended = false;
    std::uint32_t pext1 = 0;
    std::uint32_t pext2 = 0;
    const svc_entry* rows[128] = {};
    const codec_layout* layouts[128] = {};
    std::string names[128];
};

// There is one slot, refilled in place: a reference given out by rows_of or codec_name shows the
// new state's content once a call brings another key.
state_rows cached;

// The layout of the code-table row whose decoder is `decode`, or null.
const codec_layout* layout_of(void (*decode)()) {
    const struct {
        const codec_layout* table;
        std::size_t count;
    } groups[] = {{plain_layouts, plain_layout_count},
                  {entity_layouts, entity_layout_count},
                  {player_layouts, player_layout_count},
                  {server_layouts, server_layout_count},
                  {fte_layouts, fte_layout_count}};
    for (const auto& group : groups)
        for (std::size_t k = 0; k < group.count; ++k)
            if (group.table[k].decode == decode)
                return &group.table[k];
    return nullptr;
}

const state_rows& rows_of(const codec_protocol& state) {
    const bool extended = state.protocol != 15;
    // The flags are not part of the key, because the row lookup below does not take them.
    if (cached.valid && cached.extended == extended && cached.pext1 == state.pext1 &&
        cached.pext2 == state.pext2)
        return cached;
    cached.valid = true;
    cached.extended = extended;
    cached.pext1 = state.pext1;
    cached.pext2 = state.pext2;
    for (int code = 0; code < 128; ++code) {
        const svc_entry* row = find_entry_in(code, state.protocol, state.pext1, state.pext2);
        cached.rows[code] = row;
        // A row without a decoder, or with one that no layout table holds, gets a null layout, and
        // read_fields then leaves the message to be kept as bytes.
        cached.layouts[code] =
            row != nullptr && row->decode != nullptr ? layout_of(row->decode) : nullptr;
        std::string name = row != nullptr ? row->name : "";
        std::replace(name.begin(), name.end(), ' ', '_');
        cached.names[code] = std::move(name);
    }
    return cached;
}

void make_raw(codec_message& out, const std::uint8_t* bytes, std::size_t n) {
    out.code = raw_code;
    // The message may still hold fields of an abandoned read, so one is kept or made and its name,
    // kind and part are set afresh.
    out.fields.resize(1);
    codec_field& f = out.fields[0];
    f.name = "bytes";
    f.kind = field_kind::raw;
    f.part = false;
    f.text.assign(reinterpret_cast<const char*>(bytes), n);
}

// Reads the fields of the message at `at` under `state`; false when its layout cannot
// walk it to its end (the block's end cut it, or only the game knows its bytes).
bool read_fields(const std::uint8_t* data, std::int32_t size, std::int32_t at,
                 const codec_protocol& state, codec_message& out, std::int32_t& end,
                 bool* canonical = nullptr) {
    out.fields.clear();
    out.code = raw_code;
    // Needs at < size: the command byte is read here, before wire_in begins at the byte behind it.
    const int command = data[at];
    wire_in in{data, size, at + 1, state, out};
    // A fast update has its first bits in the command byte itself, so the reader gets that byte
    // too. What passes this test is 0 to 127, a valid index into layouts.
    if ((command & 0x80) != 0) {
        out.code = fast_update_code;
        read_fast_update(in, command);
    } else {
        const codec_layout* layout = rows_of(state).layouts[command];
        if (layout == nullptr)
            return false;
        out.code = command;
        layout->read(in);
        // For the plain layouts an exact read is enough to count as canonical, which spares
        // codec_read_block the trial write. Only the first entity_plain_count entity layouts
        // belong to them.
        const bool plain =
            (layout >= plain_layouts && layout < plain_layouts + plain_layout_count) ||
            (layout >= entity_layouts && layout < entity_layouts + entity_plain_count);
        if (plain && !in.inexact)
            in.canonical = true;
    }
    // Set after a failed walk too, where it only tells how far the reader got; read_one uses it
    // just for whole messages.
    end = in.pos;
    if (canonical != nullptr)
        *canonical = in.canonical;
    return !in.bad && !in.stop;
}

std::int32_t read_one(const std::uint8_t* data, std::int32_t size, std::int32_t at,
                      codec_protocol& state, codec_message& out, bool* canonical) {
    std::int32_t end = at + 1;
    const bool whole = read_fields(data, size, at, state, out, end, canonical);
    // Must come before make_raw, which replaces the code and fields: a server info cut short still
    // changes the protocol for what follows.
    if (out.code == 11)
        state = serverinfo_state(out);
    if (whole)
        return end;
    // Without a whole walk the message's length is unknown, so the next one cannot be found. With
    // size 100 and at 40, the remaining 60 bytes become one raw message and 100 is returned.
    make_raw(out, data + at, static_cast<std::size_t>(size - at));
    return size;
}

} // namespace

std::int32_t codec_read(const std::uint8_t* data, std::int32_t size, std::int32_t at,
                        codec_protocol& state, codec_message& out) {
    return read_one(data, size, at, state, out, nullptr);
}

codec_protocol codec_state_after(const codec_message& message, const codec_protocol& state) {
    if (message.code == 11)
        return serverinfo_state(message);
    if (message.code != raw_code || message.fields.empty())
        return state;
    const std::string& bytes = message.fields[0].text;
    if (bytes.empty() || bytes[0] != 11)
        return state;
    // A server info kept as bytes (cut short or written unlike its writer) still puts
    // its protocol in effect, as far as it was read.
    codec_message info;
    std::int32_t end = 0;
    // The result is not needed: after a failed walk info still has code 11 and the fields read so
    // far.
    read_fields(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                static_cast<std::int32_t>(bytes.size()), 0, state, info, end);
    return serverinfo_state(info);
}

bool codec_write(const codec_message& message, codec_protocol& state,
                 std::vector<std::uint8_t>& out, codec_error& error) {
    // Where this message begins in out, which may already hold earlier messages.
    const std::size_t mark = out.size();
    if (message.code == raw_code) {
        const codec_field* bytes = codec_find(message, "bytes");
        if (bytes == nullptr || bytes->kind != field_kind::raw || message.fields.size() != 1) {
            error = {"bytes", "a bytes line holds its bytes and nothing else"};
            return false;
        }
        out.insert(out.end(), bytes->text.begin(), bytes->text.end());
        // Raw bytes can themselves be a server info, so the state is worked out for them as well.
        state = codec_state_after(message, state);
        return true;
    }
    wire_out w(message, state, out, error);
    if (message.code == fast_update_code) {
        write_fast_update(w);
    } else {
        // The code comes from the caller and may be anything, so its range is checked before it
        // indexes the table.
        const codec_layout* layout = message.code >= 0 && message.code < 128
                                         ? rows_of(state).layouts[message.code]
                                         : nullptr;
        if (layout == nullptr) {
            error = {"", "code " + std::to_string(message.code) +
                             " is no message under the protocol in effect"};
            return false;
        }
        // Only this branch adds the code byte; for a fast update that byte depends on the fields,
        // and write_fast_update makes it.
        out.push_back(static_cast<std::uint8_t>(message.code));
        layout->write(w);
    }
    // A field that no writer took would be lost silently, so it makes the whole message fail.
    for (std::size_t k = 0; k < message.fields.size() && !w.failed; ++k)
        if (w.used[k] == 0)
            w.fail(message.fields[k].name,
                   std::string("the message holds no field ") + message.fields[k].name + " here");
    if (w.failed) {
        // Drops the bytes written before the failure, the code byte included; state has not been
        // touched yet.
        out.resize(mark);
        return false;
    }
    state = codec_state_after(message, state);
    return true;
}

const std::string& codec_name(int code, const codec_protocol& state) {
    static const std::string fast_update = "fast_update";
    static const std::string bytes = "bytes";
    static const std::string none;
    if (code == fast_update_code)
        return fast_update;
    if (code == raw_code)
        return bytes;
    if (code < 0 || code >= 128)
        return none;
    return rows_of(state).names[code];
}

int codec_code_named(std::string_view name, const codec_protocol& state) {
    if (name == "fast_update")
        return fast_update_code;
    if (name == "bytes")
        return raw_code;
    const state_rows& rows = rows_of(state);
    // The lowest code wins if two share a name. A code with a name but no layout is passed over,
    // since it could not be written.
    for (int code = 0; code < 128; ++code)
        if (rows.layouts[code] != nullptr && rows.names[code] == name)
            return code;
    return -2;
}

const codec_field* codec_find(const codec_message& message, std::string_view name) {
    for (const codec_field& f : message.fields)
        if (name == f.name)
            return &f;
    return nullptr;
}

void codec_read_block(const std::uint8_t* data, std::int32_t size, codec_protocol& state,
                      std::vector<codec_message>& out) {
    std::size_t count = 0;
    std::vector<std::uint8_t> check;
    codec_error error;
    std::int32_t at = 0;
    while (at < size) {
        // Messages left in out by an earlier call are reused with their storage; count tells how
        // many belong to this block.
        if (count == out.size())
            out.emplace_back();
        codec_message& m = out[count++];
        // read_one may change state, and the trial write has to start from the state the message
        // was read under.
        const codec_protocol before = state;
        bool canonical = false;
        const std::int32_t end = read_one(data, size, at, state, m, &canonical);
        if (m.code != raw_code && !canonical) {
            // Kept raw unless its writer gives back exactly its bytes.
            check.clear();
            codec_protocol again = before;
            const auto n = static_cast<std::size_t>(end - at);
            if (!codec_write(m, again, check, error) || check.size() != n ||
                std::memcmp(check.data(), data + at, n) != 0)
                make_raw(m, data + at, n);
        }
        at = end;
    }
    // Removes messages left over from a longer earlier block.
    out.resize(count);
}

// On failure out keeps the messages before the failed one, and state is the one in effect after
// them.
bool codec_write_block(const std::vector<codec_message>& messages, codec_protocol& state,
                       std::vector<std::uint8_t>& out, codec_error& error, std::size_t& failed) {
    for (std::size_t k = 0; k < messages.size(); ++k)
        if (!codec_write(messages[k], state, out, error)) {
            failed = k;
            return false;
        }
    return true;
}

// Only the pointer to the name is stored, so it must outlive the message, as a string literal
// does.
void codec_add_int(codec_message& message, const char* name, std::int64_t value, bool part) {
    codec_field& f = message.fields.emplace_back();
    f.name = name;
    f.kind = field_kind::integer;
    f.integer = value;
    f.part = part;
}

void codec_add_real(codec_message& message, const char* name, field_kind kind, double value,
                    bool part) {
    codec_field& f = message.fields.emplace_back();
    f.name = name;
    f.kind = kind;
    f.real = value;
    f.part = part;
}

void codec_add_text(codec_message& message, const char* name, field_kind kind, std::string value,
                    bool part) {
    codec_field& f = message.fields.emplace_back();
    f.name = name;
    f.kind = kind;
    f.text = std::move(value);
    f.part = part;
}
