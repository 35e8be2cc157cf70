// Conversion between protocols: the walk over the blocks, the messages each becomes
// and the messages that stand in for the replacement-delta stream.
#include "edit/convert.h"

#include "codec/codec.h"
#include "edit/plain_stream.h"
#include "message/bits.h"
#include "message/codes.h"
#include "message/protocol.h"
#include "store/store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace {

using byte_vector = std::vector<std::uint8_t>;

// A plain client keeps 32 stats.
constexpr int plain_stats = 32;

bool prefixed(const codec_protocol& s) {
    return (s.pext1 | s.pext2) != 0;
}

bool deltas(const codec_protocol& s) {
    return has_bit(s.pext2, pext2_replacementdeltas);
}

// One message of a block as read: its fields, the state it was read under and its
// bytes.
struct read_message {
    codec_message message;
    codec_protocol state;
    std::int32_t begin;
    std::int32_t end;
};

struct converter {
    const convert_target& target;
    convert_result& result;
    codec_protocol source;              // the state the next block is read under
    codec_protocol output;              // the state it is written under
    plain_view view;                    // the replacement-delta stream
    bool fte_demo = false;              // some level is behind an extension prefix
    std::int32_t position = 0;          // the block being converted
    std::vector<read_message> messages; // of that block
    byte_vector out;                    // its new payload
    bool rewritten = false;             // whether `out` differs from the payload
};

// The state that the levels read under `source` are written under.
codec_protocol output_for(const convert_target& t, const codec_protocol& source) {
    if (t.given)
        return {t.protocol, t.protocol == PROTOCOL_RMQ ? t.flags : 0, 0, 0};
    return {source.protocol, source.flags, 0, 0};
}

void drop(converter& c, const std::string& kind, std::int64_t count = 1) {
    for (auto& [name, n] : c.result.dropped)
        if (name == kind) {
            n += count;
            return;
        }
    c.result.dropped.emplace_back(kind, count);
}

// Removes the fields named `name`; true when there was one.
bool remove_field(codec_message& m, std::string_view name) {
    const std::size_t before = m.fields.size();
    std::erase_if(m.fields, [name](const codec_field& f) { return name == f.name; });
    return m.fields.size() != before;
}

// Removes a field the target cannot show, counting it as `kind` when present.
void drop_field(converter& c, codec_message& m, std::string_view name, const std::string& kind) {
    if (remove_field(m, name))
        drop(c, kind);
}

double real_field(const codec_message& m, std::string_view name) {
    const codec_field* f = codec_find(m, name);
    return f == nullptr ? 0.0 : f->real;
}

/*
 * write: the message under the output state, appended to the new payload. A value
 * that does not fit is the conversion's error, naming the block, the message and
 * the field.
 */
bool write(converter& c, const codec_message& m) {
    codec_error error;
    if (!codec_write(m, c.output, c.out, error)) {
        std::string what = codec_name(m.code, c.output);
        // The value is named unless the reason already names it ("soundnum=300 is ...").
        const bool named = error.reason.rfind(error.field + "=", 0) == 0;
        if (const codec_field* f = codec_find(m, error.field); f != nullptr && !named) {
            char value[64];
            if (f->kind == field_kind::integer)
                std::snprintf(value, sizeof value, "%lld", static_cast<long long>(f->integer));
            else
                std::snprintf(value, sizeof value, "%.9g", f->real);
            what += ": " + error.field + " = " + value;
        }
        c.result.error = "block " + std::to_string(c.position) + ", " + what + ": " + error.reason;
        return false;
    }
    ++c.result.reencoded;
    c.rewritten = true;
    return true;
}

// Counts what plain_stream names as dropped.
void count_drops(converter& c, std::vector<std::string>& dropped) {
    for (const std::string& kind : dropped)
        drop(c, kind);
    dropped.clear();
}

// What a conversion does with the message: its row's rule (the row that read it), none
// for bytes kept raw; a fast update under 15 loses what the second forms lose.
convert_rule rule_of(const codec_message& m) {
    if (m.code == fast_update_code)
        return {convert_role::second_form, fast_update_code};
    return decoded_convert_rule(m.code);
}

// A line that the extension's server stuffs for its own client.
bool extension_line(std::string_view line) {
    return line.starts_with("//") || line == "cmd pext\n" ||
           line == "cl_serverextension_download 1\n";
}

// The stuffed text without the extension's lines; false when none is left.
bool plain_text(converter& c, codec_message& m) {
    codec_field* text = codec_find(m, "text");
    if (text == nullptr)
        return true;
    std::string kept;
    std::size_t at = 0;
    while (at < text->text.size()) {
        std::size_t end = text->text.find('\n', at);
        end = end == std::string::npos ? text->text.size() : end + 1;
        const std::string_view line(text->text.data() + at, end - at);
        if (extension_line(line))
            drop(c, "extension command line");
        else
            kept += line;
        at = end;
    }
    text->text = kept;
    return !kept.empty();
}

// The server info of the output: its protocol and flags, no prefix, no game folder.
void plain_serverinfo(converter& c, codec_message& m, const codec_protocol& source) {
    const codec_protocol out = output_for(c.target, codec_state_after(m, source));
    remove_field(m, "FTE_Extensions");
    remove_field(m, "FTE_Extensions2");
    remove_field(m, "Game_Directory");
    remove_field(m, "Protocol_Flags");
    codec_field* version = codec_find(m, "Server_Version");
    if (version == nullptr)
        return;
    version->integer = out.protocol;
    if (out.protocol == PROTOCOL_RMQ) {
        codec_field flags;
        flags.name = "Protocol_Flags";
        flags.integer = out.flags;
        m.fields.insert(m.fields.begin() + (version - m.fields.data()) + 1, flags);
    }
}

// Removes the fields of a level of 666 or 999 that protocol 15 has no room for.
void drop_second_fields(converter& c, codec_message& m) {
    for (const char* name : {"alpha", "scale", "lerpfinish"})
        drop_field(c, m, name, name);
}

// A stat of the stream as the plain stat message, or nothing above the plain stats.
bool stream_stat_message(converter& c, const codec_message& m) {
    const std::int64_t index = codec_integer(m, "index", -1);
    if (index < 0 || index >= plain_stats) {
        drop(c, "stats above 31");
        return true;
    }
    codec_message stat;
    stat.code = svc_updatestat;
    codec_add_int(stat, "index", index);
    codec_add_int(stat, "value", c.view.stats[static_cast<std::size_t>(index)]);
    return write(c, stat);
}

// The block's first entity stream as one fast update per live entity; the others
// give nothing.
bool live_entity_updates(converter& c, bool& first_stream) {
    if (!first_stream)
        return true;
    first_stream = false;
    std::vector<std::string> dropped;
    for (const std::int32_t n : live_entities(c.view.entities)) {
        const codec_message update = plain_update(c.view, n, c.output, dropped);
        count_drops(c, dropped);
        if (!write(c, update))
            return false;
    }
    return true;
}

// A baseline of the stream (when `baseline`) or a static entity as the plain one.
bool stream_entity(converter& c, codec_message& m, bool baseline) {
    std::vector<std::string> dropped;
    const entity_delta delta = delta_from_fields(m, 0, m.fields.size());
    if (baseline)
        m = plain_entity(c.view, delta.number, entity_baseline(c.view.entities, delta.number),
                         c.output, dropped);
    else
        m = plain_entity(c.view, -1, entity_merge(entity_values{}, delta), c.output, dropped);
    count_drops(c, dropped);
    return write(c, m);
}

/*
 * convert_message: what one message becomes under the output state, by its row's
 * conversion rule; false when a value does not fit. `first_stream` is raised until
 * the block's first entity stream has been replaced by the fast updates of every live
 * entity.
 */
bool convert_message(converter& c, const read_message& r, bool& first_stream) {
    codec_message m = r.message;
    const codec_protocol& s = r.state;
    if (m.code == raw_code) {
        drop(c, "bytes that cannot be decoded");
        return true;
    }
    const convert_rule rule = rule_of(m);
    const bool prefix = prefixed(s);
    // A level of 666 or 999 written under 15.
    const bool to_plain = c.output.protocol == PROTOCOL_NETQUAKE && s.protocol != PROTOCOL_NETQUAKE;
    switch (rule.role) {
    case convert_role::serverinfo:
        plain_serverinfo(c, m, s);
        break;
    case convert_role::entity_stream:
        if (deltas(s))
            return live_entity_updates(c, first_stream);
        break;
    case convert_role::stream_baseline:
    case convert_role::stream_static:
        if (deltas(s))
            return stream_entity(c, m, rule.role == convert_role::stream_baseline);
        break;
    case convert_role::stream_stat:
        if (deltas(s))
            return stream_stat_message(c, m);
        break;
    case convert_role::clientdata:
        if (deltas(s))
            return true; // each frame gets its own from the stats
        if (to_plain)
            drop_field(c, m, "weaponalpha", "weaponalpha");
        break;
    case convert_role::stufftext:
        // The extension's lines stand before its first server info too.
        if (c.fte_demo && !plain_text(c, m))
            return true;
        break;
    case convert_role::stat:
        if (codec_integer(m, "index", 0) >= plain_stats) {
            drop(c, "stats above 31");
            return true;
        }
        break;
    case convert_role::extension_only:
        if (prefix) {
            drop(c, codec_name(m.code, s));
            return true;
        }
        break;
    case convert_role::time:
        if (prefix)
            remove_field(m, "input_ack");
        break;
    case convert_role::sound:
        if (prefix) {
            bool extra = false;
            for (const char* name : {"pitchadj", "timeofs", "velocity_x", "velocity_y",
                                     "velocity_z", "pitch", "extra_bits"})
                extra = remove_field(m, name) || extra;
            if (extra)
                drop(c, "sound extension fields");
        }
        break;
    case convert_role::temp_entity:
        if (prefix && codec_integer(m, "type", 0) > 13) {
            drop(c, "svc_temp_entity type " + std::to_string(codec_integer(m, "type", 0)));
            return true;
        }
        break;
    case convert_role::extended_only:
        if (to_plain) {
            drop(c, codec_name(m.code, s));
            return true;
        }
        break;
    case convert_role::second_form:
        if (to_plain) {
            drop_second_fields(c, m);
            m.code = rule.plain_code;
        }
        break;
    case convert_role::kept:
    case convert_role::setview:
        break;
    }
    return write(c, m);
}

// True when the message goes out as its bytes: read and written under one plain
// state, and for a server info one that the output keeps.
bool copied(const converter& c, const read_message& r) {
    const convert_role role = rule_of(r.message).role;
    if (!(r.state == c.output) || prefixed(r.state) ||
        (c.fte_demo && role == convert_role::stufftext))
        return false;
    if (role != convert_role::serverinfo)
        return true;
    const codec_protocol after = codec_state_after(r.message, r.state);
    return output_for(c.target, after) == after;
}

bool convert_block(converter& c) {
    const std::int32_t slot = find_index(c.position);
    demo_block& block = net_message[slot];
    const std::uint8_t* data = block.data;
    c.messages.clear();
    for (std::int32_t at = 0; at < block.cursize;) {
        read_message r{{}, c.source, at, 0};
        r.end = codec_read(data, block.cursize, at, c.source, r.message);
        at = r.end;
        c.messages.push_back(std::move(r));
    }
    bool stream = false;
    double time = 0;
    for (const read_message& r : c.messages)
        if (follow_message(c.view, r.message, r.state) && !stream) {
            stream = true;
            time = real_field(r.message, "Time");
        }
    c.out.clear();
    c.rewritten = false;
    if (stream) {
        codec_message clock;
        clock.code = svc_time;
        codec_add_real(clock, "Time", field_kind::real, time);
        if (!write(c, clock) || !write(c, plain_client_data(c.view)))
            return false;
    }
    bool first_stream = true;
    for (const read_message& r : c.messages) {
        if (copied(c, r)) {
            c.out.insert(c.out.end(), data + r.begin, data + r.end);
            ++c.result.copied;
            c.output = codec_state_after(r.message, c.output);
            continue;
        }
        c.rewritten = true; // a message dropped changes the block as well
        if (!convert_message(c, r, first_stream))
            return false;
    }
    if (!c.rewritten)
        return true;
    // A block left with no message gets one nop, as after every edit.
    if (c.out.empty())
        c.out.push_back(svc_nop);
    const protocol_entry* row = find_protocol(c.output.protocol);
    const auto limit = static_cast<std::size_t>(row == nullptr ? 0 : row->block_limit);
    if (row != nullptr && c.out.size() > limit) {
        c.result.error = "block " + std::to_string(c.position) + ": " +
                         std::to_string(c.out.size()) + " bytes, more than protocol " +
                         std::to_string(c.output.protocol) + " takes in a block (" +
                         std::to_string(limit) + ")";
        return false;
    }
    auto* payload = static_cast<std::uint8_t*>(std::malloc(c.out.size()));
    if (payload == nullptr)
        throw std::bad_alloc();
    if (!c.out.empty())
        std::memcpy(payload, c.out.data(), c.out.size());
    putpayload(slot, payload);
    block.cursize = static_cast<std::int32_t>(c.out.size());
    block.time_at = stream ? 1 : -1;
    return true;
}

} // namespace

bool convert_blocks(const convert_target& target, std::int32_t count, convert_result& result) {
    converter c{target, result, {}, {}, {}, false, 0, {}, {}, false};
    for (const level_record& level : levels_seen)
        c.fte_demo = c.fte_demo || (level.pext1 | level.pext2) != 0;
    for (c.position = 0; c.position < count; ++c.position) {
        if (!convert_block(c))
            return false;
        ++result.blocks;
    }
    return true;
}

bool parse_convert_target(const std::string& text, convert_target& target) {
    const std::size_t colon = text.find(':');
    const std::string number = text.substr(0, colon);
    convert_target t;
    t.given = true;
    if (number == "15" || number == "666" || number == "999")
        t.protocol = std::stoi(number);
    else
        return false;
    if (colon != std::string::npos) {
        const std::string flags = text.substr(colon + 1);
        char* end = nullptr;
        const bool hex = flags.starts_with("0x") || flags.starts_with("0X");
        const unsigned long value = std::strtoul(flags.c_str(), &end, hex ? 16 : 10);
        if (t.protocol != PROTOCOL_RMQ || flags.empty() || *end != '\0' || value > 0xFFFFFFFFUL ||
            !protocol_decodable(PROTOCOL_RMQ, static_cast<std::uint32_t>(value)))
            return false;
        t.flags = static_cast<std::uint32_t>(value);
    }
    target = t;
    return true;
}
