// The replacement-delta stream as the messages a plain client reads.
#include "edit/plain_stream.h"

#include "codec/wire.h"
#include "message/bits.h"
#include "message/codes.h"
#include "message/protocol.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string_view>

namespace {

// The stats of the client data, by index.
constexpr int stat_health = 0;
constexpr int stat_weapon = 2;
constexpr int stat_ammo = 3;
constexpr int stat_armor = 4;
constexpr int stat_weaponframe = 5;
constexpr int stat_shells = 6;
constexpr int stat_activeweapon = 10;
constexpr int stat_items = 15;
constexpr int stat_viewheight = 16;
constexpr int stat_idealpitch = 25;
constexpr int stat_punch = 26; // x; y and z follow
// The view height a plain client takes when the client data gives none.
constexpr int default_viewheight = 22;
// Entity flag of the stream: on the ground.
constexpr std::uint8_t flag_onground = 0x80;

// A coord and an angle as the output state encodes them, for comparing two values.
// A coord and an angle as the output state writes them, for telling whether two
// values differ there: the step of the encoding, or the float's bits where it has
// none (a float encoding, or a value beyond the encoding's range).
constexpr std::int64_t no_step = std::int64_t{1} << 40;

std::int64_t coord_key(const codec_protocol& s, float value) {
    std::int64_t step = 0;
    if (coord_step(value, coord_form_of(s), step))
        return step;
    return no_step + std::bit_cast<std::uint32_t>(value);
}

std::int64_t angle_key(const codec_protocol& s, float degrees) {
    std::int64_t step = 0;
    if (angle_step(degrees, angle_form_of(s), step))
        return step;
    return no_step + std::bit_cast<std::uint32_t>(degrees);
}

// The scale of the stream as 666 and 999 give it: 16 is 1.0, and the stream's 0 (a
// baseline that sets none) is 1.0 too.
constexpr std::uint8_t default_scale = 16;
std::uint8_t plain_scale(std::uint8_t scale) {
    return scale == 0 ? default_scale : scale;
}

// The alpha of the stream (255 the default) as 666 and 999 give it (0 the default).
std::int64_t plain_alpha(std::uint8_t alpha) {
    return (alpha + 1) & 0xFF;
}

// A stat message's value in the view's stats.
void follow_stat(plain_view& c, const codec_message& m) {
    const std::int64_t index = codec_integer(m, "index", -1);
    const codec_field* value = codec_find(m, "value");
    if (index >= 0 && index < 256 && value != nullptr)
        c.stats[static_cast<std::size_t>(index)] = static_cast<std::int32_t>(
            value->kind == field_kind::real ? std::trunc(value->real) : value->integer);
}

constexpr const char* origin_names[3] = {"origin_x", "origin_y", "origin_z"};
constexpr const char* angle_names[3] = {"angles_x", "angles_y", "angles_z"};

} // namespace

/*
 * plain_entity: the fields of a plain baseline or static entity for the values of the
 * stream, in the second form where the target has it and a value needs it.
 */
codec_message plain_entity(plain_view& view, std::int32_t entity, const entity_values& v,
                           const codec_protocol& output, std::vector<std::string>& dropped) {
    codec_message m;
    entity_values written = v;
    const bool extended = output.protocol != PROTOCOL_NETQUAKE;
    const bool alpha = v.alpha != 255;
    const bool scale = plain_scale(v.scale) != default_scale;
    const bool second = extended && (v.model > 255 || v.frame > 255 || alpha || scale);
    if (entity >= 0) {
        m.code = second ? svc_spawnbaseline2 : svc_spawnbaseline;
        codec_add_int(m, "entity", entity);
    } else {
        m.code = second ? svc_spawnstatic2 : svc_spawnstatic;
    }
    codec_add_int(m, "modelindex", v.model);
    codec_add_int(m, "frame", v.frame);
    codec_add_int(m, "colormap", v.colormap);
    codec_add_int(m, "skin", v.skin);
    for (std::size_t axis = 0; axis < 3; ++axis) {
        codec_add_real(m, origin_names[axis], field_kind::coord, v.origin[axis]);
        codec_add_real(m, angle_names[axis], field_kind::angle, v.angles[axis]);
    }
    if (second && alpha)
        codec_add_int(m, "alpha", plain_alpha(v.alpha));
    if (second && scale)
        codec_add_int(m, "scale", v.scale);
    if (!extended && alpha) {
        dropped.emplace_back("alpha");
        written.alpha = 255;
    }
    if (!extended && scale) {
        dropped.emplace_back("scale");
        written.scale = default_scale;
    }
    if (entity >= 0) {
        const auto n = static_cast<std::size_t>(entity);
        if (view.baselines.size() <= n)
            view.baselines.resize(n + 1);
        view.baselines[n] = written;
    }
    return m;
}

/*
 * plain_update: the update of one live entity, carrying what differs from its
 * baseline as the converted demo gives it.
 */
codec_message plain_update(plain_view& view, std::int32_t number, const codec_protocol& s,
                           std::vector<std::string>& dropped) {
    const auto n = static_cast<std::size_t>(number);
    if (view.baselines.size() <= n)
        view.baselines.resize(n + 1);
    const entity_values& now = view.entities.current[n];
    const entity_values& base = view.baselines[n];
    codec_message m;
    m.code = fast_update_code;
    codec_add_int(m, "entity", number);
    if (now.model != base.model)
        codec_add_int(m, "modelindex", now.model);
    if (now.frame != base.frame)
        codec_add_int(m, "frame", now.frame);
    if (now.colormap != base.colormap)
        codec_add_int(m, "colormap", now.colormap);
    if (now.skin != base.skin)
        codec_add_int(m, "skin", now.skin);
    if ((now.effects & 0xFFU) != 0)
        codec_add_int(m, "effects", now.effects & 0xFFU);
    if ((now.effects & ~0xFFU) != 0)
        dropped.emplace_back("effects above 0xFF");
    for (std::size_t axis = 0; axis < 3; ++axis) {
        if (coord_key(s, now.origin[axis]) != coord_key(s, base.origin[axis]))
            codec_add_real(m, origin_names[axis], field_kind::coord, now.origin[axis]);
        if (angle_key(s, now.angles[axis]) != angle_key(s, base.angles[axis]))
            codec_add_real(m, angle_names[axis], field_kind::angle, now.angles[axis]);
    }
    const bool extended = s.protocol != PROTOCOL_NETQUAKE;
    if (now.alpha != base.alpha) {
        if (extended)
            codec_add_int(m, "alpha", plain_alpha(now.alpha));
        else
            dropped.emplace_back("alpha");
    }
    if (plain_scale(now.scale) != plain_scale(base.scale)) {
        if (extended)
            codec_add_int(m, "scale", plain_scale(now.scale));
        else
            dropped.emplace_back("scale");
    }
    return m;
}

codec_message plain_client_data(const plain_view& c) {
    const auto& st = c.stats;
    codec_message m;
    m.code = svc_clientdata;
    const entity_values* view = nullptr;
    const auto n = static_cast<std::size_t>(c.view_entity);
    if (n < c.entities.live.size() && c.entities.live[n])
        view = &c.entities.current[n];
    if (view != nullptr && (view->flags & flag_onground) != 0)
        codec_add_int(m, "onground", 1);
    if (st[stat_viewheight] != default_viewheight)
        codec_add_int(m, "viewheight", st[stat_viewheight]);
    if (st[stat_idealpitch] != 0)
        codec_add_int(m, "idealpitch", st[stat_idealpitch]);
    constexpr const char* punch[3] = {"punchangle_x", "punchangle_y", "punchangle_z"};
    constexpr const char* velocity[3] = {"velocity_x", "velocity_y", "velocity_z"};
    for (std::size_t axis = 0; axis < 3; ++axis) {
        if (st[stat_punch + axis] != 0)
            codec_add_int(m, punch[axis], st[stat_punch + axis]);
        // The client data counts sixteen units a step, the stream eighths of a unit.
        const int v = view == nullptr ? 0 : view->velocity[axis] / 128;
        if (v != 0)
            codec_add_int(m, velocity[axis], std::clamp(v, -128, 127));
    }
    codec_add_int(m, "items", st[stat_items]);
    if (st[stat_weaponframe] != 0)
        codec_add_int(m, "weaponframe", st[stat_weaponframe]);
    if (st[stat_armor] != 0)
        codec_add_int(m, "armorvalue", st[stat_armor]);
    if (st[stat_weapon] != 0)
        codec_add_int(m, "weaponmodel", st[stat_weapon]);
    codec_add_int(m, "health", st[stat_health]);
    codec_add_int(m, "currentammo", st[stat_ammo]);
    constexpr const char* ammo[4] = {"ammo_shells", "ammo_nails", "ammo_rockets", "ammo_cells"};
    for (std::size_t k = 0; k < 4; ++k)
        codec_add_int(m, ammo[k], st[stat_shells + k]);
    codec_add_int(m, "weapon", st[stat_activeweapon]);
    return m;
}

bool follow_message(plain_view& c, const codec_message& m, const codec_protocol& state) {
    const bool deltas = has_bit(state.pext2, pext2_replacementdeltas);
    switch (decoded_convert_rule(m.code).role) {
    case convert_role::serverinfo:
        c = plain_view{};
        return false;
    case convert_role::setview:
        c.view_entity = static_cast<std::int32_t>(codec_integer(m, "entity", 0));
        return false;
    case convert_role::stat:
        follow_stat(c, m);
        return false;
    case convert_role::stream_stat:
        if (deltas)
            follow_stat(c, m);
        return false;
    case convert_role::stream_baseline:
        if (deltas)
            entity_set_baseline(c.entities, delta_from_fields(m, 0, m.fields.size()));
        return false;
    case convert_role::entity_stream:
        if (!deltas)
            return false;
        {
            std::vector<entity_entry> entries;
            stream_entries(m, entries);
            for (const entity_entry& entry : entries)
                entity_apply_entry(c.entities, entry);
        }
        return true;
    default:
        return false;
    }
}
