// The temporary entity types and their fields, for the decoder and the codec.
#pragma once

#include <cstdint>

// Temporary entity types: 0 to 13. Point types carry a position, lightning types (the
// beam among them) an entity and two end points, which are read and not shown; the
// coloured explosion a position and two colour bytes.
inline constexpr std::uint32_t te_count = 14;

enum class te_shape : std::uint8_t { point, lightning, explosion2 };

struct te_kind {
    const char* name; // printed before " at" (point, explosion2) or " event." (lightning)
    te_shape shape;
};

inline constexpr te_kind te_kinds[te_count] = {
    {"TE_SPIKE (spike hitting wall)", te_shape::point},
    {"TE_SUPERSPIKE (sspike hitting wall)", te_shape::point},
    {"TE_GUNSHOT (bullet hitting wall)", te_shape::point},
    {"TE_EXPLOSION (rocket explosion)", te_shape::point},
    {"TE_TAREXPLOSION (tarbaby explosion)", te_shape::point},
    {"TE_LIGHTNING1", te_shape::lightning},
    {"TE_LIGHTNING2", te_shape::lightning},
    {"TE_WIZSPIKE (spike hitting wall)", te_shape::point},
    {"TE_KNIGHTSPIKE (spike hitting wall)", te_shape::point},
    {"TE_LIGHTNING3", te_shape::lightning},
    {"TE_LAVASPLASH ", te_shape::point}, // two blanks before "at"
    {"TE_TELEPORT ", te_shape::point},   // two blanks before "at"
    {"TE_EXPLOSION2 (coloured explosion)", te_shape::explosion2},
    {"TE_BEAM", te_shape::lightning},
};

/*
 * The further temporary entity types read behind an extension prefix, with their
 * fields after the type byte, one letter each: 'p' three coords shown as the place,
 * 'c' a coord, 'b' a byte, 's' a short, 'm' a string, 'e' an entity number. A type
 * with a place shows it; the others show one event line.
 */
struct te_extra {
    std::uint8_t type;
    const char* name;
    const char* fields;
};

inline constexpr te_extra te_extras[] = {
    {16, "TENEH_EXPLOSION3", "pccc"},
    {17, "TENEH_LIGHTNING4", "mecccccc"},
    {20, "TEFTE_EXPLOSION_SPRITE", "p"},
    {21, "TEFTE_GUNSHOT_COUNT", "bp"},
    {50, "TEDP_BLOOD", "pbbbb"},
    {51, "TEDP_SPARK", "pbbbb"},
    {52, "TEDP_BLOODSHOWER", "pccccs"},
    {53, "TEDP_EXPLOSIONRGB", "pbbb"},
    {54, "TEDP_PARTICLECUBE", "pccccccsbbc"},
    {55, "TEDP_PARTICLERAIN", "pccccccsb"},
    {56, "TEDP_PARTICLESNOW", "pccccccsb"},
    {57, "TEDP_GUNSHOTQUAD", "p"},
    {58, "TEDP_SPIKEQUAD", "p"},
    {59, "TEDP_SUPERSPIKEQUAD", "p"},
    {70, "TEDP_EXPLOSIONQUAD", "p"},
    {72, "TEDP_SMALLFLASH", "p"},
    {73, "TEDP_CUSTOMFLASH", "pbbbbb"},
    {74, "TEDP_FLAMEJET", "pcccb"},
    {75, "TEDP_PLASMABURN", "p"},
};

// The row of a further type, or null.
inline const te_extra* find_te_extra(std::uint32_t type) {
    for (const te_extra& extra : te_extras)
        if (extra.type == type)
            return &extra;
    return nullptr;
}
