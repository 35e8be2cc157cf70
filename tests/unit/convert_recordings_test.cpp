// Conversion of the shared recordings, checked by reading the two files apart from
// the converter: the same blocks, every block decoded to its end, and in every block
// the entities drawn and the client data's health, items and weapon model equal to
// the original's within the coarser encoding.
//
// The reading here is the test's own: the original's entity stream applied as the
// fields that the codec reads, one map of fields per entity; the converted demo's
// baselines and fast updates the same way. A plain client draws an entity in a block
// only when the block holds a fast update for it.
#include "codec/codec.h"
#include "edit/convert.h"
#include "load/load.h"

#include "capture.h"
#include "recordings.h"
#include "store/store.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fields = std::map<std::string, double>;
using drawn = std::map<std::int64_t, fields>; // entity -> its fields

// The fields that a plain client draws an entity with.
constexpr const char* drawn_fields[] = {"modelindex", "frame",    "colormap", "skin",
                                        "origin_x",   "origin_y", "origin_z", "angles_x",
                                        "angles_y",   "angles_z"};

// What one block of a demo shows.
struct shown {
    bool frame = false; // the block has a time (a time message, or an entity stream)
    drawn entities;
    std::int64_t health = -1; // of the client data; -1 without one
    std::int64_t items = -1;
    std::int64_t weaponmodel = -1;
};

struct demo_reading {
    std::vector<shown> blocks;
    bool whole = true; // every message of every block decodes, to the block's end
    codec_protocol last_state;
};

double value(const codec_field& f) {
    return f.kind == field_kind::integer ? static_cast<double>(f.integer) : f.real;
}

// The fields of message `m` from `first` up to the next part.
fields part_fields(const codec_message& m, std::size_t first, std::size_t last) {
    fields out;
    for (std::size_t k = first; k < last; ++k)
        out[m.fields[k].name] = value(m.fields[k]);
    return out;
}

void overlay(fields& base, const fields& more) {
    for (const auto& [name, v] : more)
        base[name] = v;
}

// Reads the loaded demo, block by block.
demo_reading read_loaded(std::int32_t count) {
    demo_reading out;
    codec_protocol state;
    std::map<std::int64_t, fields> baselines;
    std::map<std::int64_t, fields> stream; // the live entities of the extension's stream
    std::map<std::int64_t, std::int64_t> stats;
    for (std::int32_t slot = 0; slot < count; ++slot) {
        const demo_block& block = net_message[slot];
        shown s;
        bool has_stream = false;
        codec_message m;
        for (std::int32_t at = 0; at < block.cursize;) {
            const codec_protocol before = state;
            at = codec_read(block.data, block.cursize, at, state, m);
            // Bytes that no layout names (an illegible code, a message cut short).
            out.whole = out.whole && m.code != raw_code;
            const bool deltas = (before.pext2 & 0x08U) != 0;
            const codec_field* entity = codec_find(m, "entity");
            if (m.code == 11) {
                baselines.clear();
                stream.clear();
                stats.clear();
            } else if ((m.code == 22 || m.code == 42 || (deltas && m.code == 66)) &&
                       entity != nullptr) {
                fields f = part_fields(m, 0, m.fields.size());
                f.erase("entity");
                baselines[entity->integer] = f;
            } else if (m.code == fast_update_code && entity != nullptr) {
                fields f = baselines[entity->integer];
                overlay(f, part_fields(m, 0, m.fields.size()));
                s.entities[entity->integer] = f;
            } else if (m.code == 7) {
                s.frame = true;
            } else if (m.code == 15) {
                s.health = codec_find(m, "health")->integer;
                s.items = codec_find(m, "items")->integer;
                const codec_field* weapon = codec_find(m, "weaponmodel");
                s.weaponmodel = weapon == nullptr ? 0 : weapon->integer;
            } else if (m.code == 3 || (deltas && (m.code == 51 || m.code == 79))) {
                stats[codec_find(m, "index")->integer] =
                    static_cast<std::int64_t>(std::trunc(value(*codec_find(m, "value"))));
            } else if (deltas && m.code == 86) {
                s.frame = true;
                has_stream = true;
                std::size_t k = 0;
                while (k < m.fields.size()) {
                    std::size_t next = k + 1;
                    while (next < m.fields.size() && !m.fields[next].part)
                        ++next;
                    const std::string_view name = m.fields[k].name;
                    const std::int64_t n = m.fields[k].integer;
                    if (name == "remove" && n == 0) {
                        stream.clear();
                    } else if (name == "remove") {
                        stream.erase(n);
                    } else if (name == "entity") {
                        const fields delta = part_fields(m, k + 1, next);
                        fields now = delta.contains("reset") || !stream.contains(n) ? baselines[n]
                                                                                    : stream[n];
                        overlay(now, delta);
                        stream[n] = now;
                    }
                    k = next;
                }
            }
        }
        if (has_stream) {
            s.entities = stream;
            s.health = stats[0];
            s.items = stats[15];
            s.weaponmodel = stats[2];
        }
        out.blocks.push_back(s);
    }
    out.last_state = state;
    return out;
}

// A field as `state` encodes it, so that two values compare as the target holds them.
std::int64_t step(std::string_view name, double v, const codec_protocol& state) {
    const bool flags = state.protocol == 999;
    if (name.starts_with("origin_")) {
        if (flags && (state.flags & 0x10U) != 0)
            return std::lround(v * 4096.0);
        if (flags && (state.flags & 0x80U) != 0)
            return std::lround(v * 16.0);
        return std::lround(v * 8.0);
    }
    if (name.starts_with("angles_")) {
        if (flags && (state.flags & 0x04U) != 0)
            return std::lround(v * 4096.0);
        if (flags && (state.flags & 0x02U) != 0)
            return std::lround(v * 65536.0 / 360.0) & 0xFFFF;
        return std::lround(v * 256.0 / 360.0) & 0xFF;
    }
    return std::lround(v);
}

// One test per recording, each within its own time: "" when there are none.
class ConvertRecordings : public StoreTest, public ::testing::WithParamInterface<std::string> {};

std::vector<std::string> recordings_or_none() {
    std::vector<std::string> names = recordings();
    if (names.empty())
        names.emplace_back();
    return names;
}

// The recording's file name with only its letters and digits.
std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string out;
    for (const char ch : std::filesystem::path(info.param).stem().string())
        if (std::isalnum(static_cast<unsigned char>(ch)) != 0)
            out += ch;
    return out.empty() ? "none" : out;
}

TEST_P(ConvertRecordings, EveryBlockDrawsTheOriginalsEntitiesAndClientData) {
    if (GetParam().empty())
        GTEST_SKIP() << no_recordings();
    std::int32_t compared = 0;
    for (const std::string& name : {GetParam()}) {
        const std::int32_t count = load_recording(name);
        ASSERT_GT(count, 0) << name;
        std::vector<std::vector<std::uint8_t>> payloads;
        for (std::int32_t slot = 0; slot < count; ++slot)
            payloads.emplace_back(net_message[slot].data,
                                  net_message[slot].data + net_message[slot].cursize);
        const demo_reading original = read_loaded(count);
        for (const convert_target& target : {convert_target{}, convert_target{true, 15, 0}}) {
            // The converted payloads replace the loaded ones: what the writer writes.
            ASSERT_EQ(load_recording(name), count) << name;
            convert_result result;
            if (!convert_blocks(target, count, result)) {
                // A value protocol 15 cannot hold (a model above 255) is refused.
                EXPECT_TRUE(target.given) << name << ": " << result.error;
                continue;
            }
            // A demo that the conversion leaves as it was needs no reading.
            bool same = true;
            for (std::int32_t slot = 0; slot < count && same; ++slot)
                same = std::equal(net_message[slot].data,
                                  net_message[slot].data + net_message[slot].cursize,
                                  payloads[static_cast<std::size_t>(slot)].begin(),
                                  payloads[static_cast<std::size_t>(slot)].end());
            if (same) {
                EXPECT_EQ(result.reencoded, 0) << name;
                ++compared;
                continue;
            }
            const demo_reading converted = read_loaded(count);
            const std::string what = name + " to " + (target.given ? "15" : "its own");
            ASSERT_EQ(converted.blocks.size(), original.blocks.size()) << what;
            EXPECT_TRUE(converted.whole) << what;
            const codec_protocol& state = converted.last_state;
            for (std::size_t b = 0; b < original.blocks.size(); ++b) {
                const shown& was = original.blocks[b];
                const shown& now = converted.blocks[b];
                ASSERT_EQ(now.frame, was.frame) << what << " block " << b;
                ASSERT_EQ(now.health, was.health) << what << " block " << b;
                ASSERT_EQ(now.items, was.items) << what << " block " << b;
                ASSERT_EQ(now.weaponmodel, was.weaponmodel) << what << " block " << b;
                ASSERT_EQ(now.entities.size(), was.entities.size()) << what << " block " << b;
                for (const auto& [entity, f] : was.entities) {
                    ASSERT_TRUE(now.entities.contains(entity)) << what << " block " << b;
                    const fields& g = now.entities.at(entity);
                    for (const char* field : drawn_fields) {
                        const double a = f.contains(field) ? f.at(field) : 0.0;
                        const double c = g.contains(field) ? g.at(field) : 0.0;
                        ASSERT_EQ(step(field, c, state), step(field, a, state))
                            << what << " block " << b << " entity " << entity << " " << field;
                    }
                }
            }
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
}

INSTANTIATE_TEST_SUITE_P(Each, ConvertRecordings, ::testing::ValuesIn(recordings_or_none()),
                         test_name);

} // namespace
