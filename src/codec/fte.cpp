// Layouts of the replacement-delta stream: the entity stream of code 86, the baselines
// and statics of codes 66 and 21 (their deltas in delta.cpp) and the removals of code 58.
#include "codec/wire.h"

#include "message/bits.h"
#include "message/decoders.h"

#include <initializer_list>
#include <string_view>

namespace {

// --- the entity stream ---

// The entity word of codes 86 and 58; false at the word 0 that ends the message.
bool read_entity_word(wire_in& in, int& number, bool& remove, bool* exact = nullptr) {
    const int w = in.ushort();
    if (w < 0)
        return false;
    number = w & word_number;
    if ((w & word_more) != 0)
        number |= (in.byte() & 0xFF) << 14;
    remove = (w & word_remove) != 0;
    // Its writer takes the third byte only for numbers that need it.
    if (exact != nullptr && (w & word_more) != 0 && number <= word_number)
        *exact = false;
    return !in.bad && (number != 0 || remove);
}

// Coords of eighths and floats encode back exactly; the other forms are checked by
// writing.
bool exact_coords(const codec_protocol& state) {
    const coord_form form = coord_form_of(state);
    return form == coord_form::short8 || form == coord_form::float32;
}

void write_entity_word(wire_out& out, std::int64_t number, bool remove) {
    const std::int64_t flag = remove ? word_remove : 0;
    if (number <= word_number) {
        out.put_short(flag | number);
        return;
    }
    out.put_short(flag | word_more | (number & word_number));
    out.put_byte(number >> 14);
}

void read_updateentities(wire_in& in) {
    if (state_predinfo(in.state))
        in.add_ushort("input_ack");
    in.add_float("Time");
    int number = 0;
    bool remove = false;
    bool exact = exact_coords(in.state);
    while (!in.stop && read_entity_word(in, number, remove, &exact)) {
        if (remove) {
            in.add_int("remove", number, true);
            continue;
        }
        in.add_int("entity", number, true);
        exact = read_delta(in) && exact;
    }
    in.canonical = exact;
}

// The parts of an entity list: each begins at a field `entity` or `remove`.
template <typename Part> void for_each_part(wire_out& out, Part&& part) {
    const std::size_t end = out.message.fields.size();
    std::size_t at = out.first;
    const auto starts = [&out](std::size_t k) {
        const char* name = out.message.fields[k].name;
        return same_name(name, "entity") || same_name(name, "remove");
    };
    while (at < end && !starts(at))
        ++at;
    while (at < end && !out.failed) {
        std::size_t next = at + 1;
        while (next < end && !starts(next))
            ++next;
        out.first = at;
        out.last = next;
        part(same_name(out.message.fields[at].name, "remove"));
        at = next;
    }
    out.first = 0;
    out.last = end;
}

void write_updateentities(wire_out& out) {
    out.last = out.message.fields.size();
    for (std::size_t k = 0; k < out.message.fields.size(); ++k) {
        const char* name = out.message.fields[k].name;
        if (same_name(name, "entity") || same_name(name, "remove")) {
            out.last = k;
            break;
        }
    }
    if (state_predinfo(out.state))
        out.ushort("input_ack");
    out.flt("Time");
    out.first = out.last;
    for_each_part(out, [&out](bool remove) {
        if (remove) {
            write_entity_word(out, out.integer("remove", 0, 0x3FFFFF), true);
            return;
        }
        write_entity_word(out, out.integer("entity", 1, 0x3FFFFF), false);
        write_delta(out);
    });
    out.put_short(0);
}

void read_spawnbaseline2(wire_in& in) {
    in.add_int("entity", in.entity());
    in.canonical = read_delta(in) && exact_coords(in.state);
}
void write_spawnbaseline2(wire_out& out) {
    out.entity("entity");
    write_delta(out);
}

void read_spawnstatic2(wire_in& in) {
    in.canonical = read_delta(in) && exact_coords(in.state);
}
void write_spawnstatic2(wire_out& out) {
    write_delta(out);
}

// Removals only: an update entry is followed by bytes only the game reads.
void read_csqcentities(wire_in& in) {
    int number = 0;
    bool remove = false;
    while (read_entity_word(in, number, remove)) {
        if (!remove) {
            in.stop = true;
            return;
        }
        in.add_int("remove", number, true);
    }
}
void write_csqcentities(wire_out& out) {
    out.first = 0;
    for_each_part(out, [&out](bool remove) {
        if (!remove) {
            out.fail("entity", "code 58 holds removals only");
            return;
        }
        write_entity_word(out, out.integer("remove", 0, 0x3FFFFF), true);
    });
    out.put_short(0);
}

void read_cgamepacket(wire_in& in) {
    in.stop = true;
}
void write_cgamepacket(wire_out& out) {
    out.fail("", "code 83 is kept as bytes");
}

} // namespace

const codec_layout fte_layouts[] = {
    {do_svcfte_updateentities, read_updateentities, write_updateentities},
    {do_svcfte_spawnbaseline2, read_spawnbaseline2, write_spawnbaseline2},
    {do_svcfte_spawnstatic2, read_spawnstatic2, write_spawnstatic2},
    {do_svcdp_csqcentities, read_csqcentities, write_csqcentities},
    {do_svcfte_cgamepacket, read_cgamepacket, write_cgamepacket},
};
const std::size_t fte_layout_count = std::size(fte_layouts);
