// Assembles demo files and message bytes from readable calls, for test fixtures,
// benchmarks and the sample demo.
//
//   demo::payload p;
//   p.time(1.5F).clientdata().update(5, {1, 2, 3}).print("hello\n");
//   demo::file f;
//   f.track(2).block({0, 90, 0}, p);
//   f.save("x.dem");
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace demo {

using bytes = std::vector<std::uint8_t>;
using vec3 = std::array<float, 3>;

// Message bytes of one block's payload. Field writers put one value in the
// encoding its reader expects; message writers put a whole server message.
class payload {
  public:
    // Fields.
    payload& byte(int value);
    payload& chr(int value);
    payload& shrt(int value);
    payload& lng(std::int32_t value);
    payload& flt(float value);
    payload& coord(float value);         // a short counting eighths of a unit
    payload& angle(float degrees);       // a char counting 360/256 degrees
    payload& str(std::string_view text); // the text and a zero byte
    payload& raw(const bytes& more);

    // Messages: the command byte and the fields.
    payload& nop();
    payload& time(float value);
    payload& print(std::string_view text);
    payload& stufftext(std::string_view text);
    payload& centerprint(std::string_view text);
    payload& setview(int entity);
    payload& setangle(vec3 degrees);
    payload& updatestat(int index, std::int32_t value);
    payload& lightstyle(int style, std::string_view text);
    payload& signonnum(int stage);
    payload& cdtrack(int track, int loop);
    payload& disconnect();
    payload& killedmonster();
    // Client data with mask 0x4201 (view height, items, weapon model) and fixed values.
    payload& clientdata(int health = 100);
    // A fast update of an entity with its origin (bits 0x02, 0x04, 0x08) and y angle.
    payload& update(int entity, vec3 origin, float angle_y = 0.0F);
    // A sound with mask 0 (no volume, no attenuation).
    payload& sound(int channel, int number, vec3 origin);
    payload& serverinfo(std::int32_t version, int maxclients, int gametype, std::string_view level,
                        const std::vector<std::string>& models,
                        const std::vector<std::string>& sounds);
    // A server info behind the prefix FTE2 `pext2` on protocol 15 (one client, level
    // "x", the models "maps/x.bsp" and "a.mdl", no sounds).
    payload& prefixed_serverinfo(std::uint32_t pext2);
    // The entity stream (code 86) without the acknowledgement of PREDINFO: its time,
    // the entries as given, then the end word.
    payload& entity_stream(float time, const bytes& entries);

    const bytes& data() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

  private:
    bytes bytes_;
};

// The payloads one after the other, as one payload.
payload join(const std::vector<payload>& parts);

// A whole demo file: the header line and the blocks, back to back.
class file {
  public:
    file& header(std::string_view text); // raw header text, line end included
    file& track(int cd_track);           // the header line "%i\n"
    file& block(vec3 angles, const bytes& data);
    file& block(vec3 angles, const payload& p) { return block(angles, p.data()); }
    // A block head whose length field declares `length`, followed by `data` as given.
    file& head(std::int32_t length, vec3 angles);
    file& raw(const bytes& more);

    const bytes& data() const { return bytes_; }
    // Writes the file; returns false when it cannot be written.
    bool save(const std::string& path) const;

  private:
    bytes bytes_;
};

// Reads a whole file; empty when it cannot be read.
bytes read_file(const std::string& path);

// One block as a demo file holds it.
struct parsed_block {
    std::int32_t length;
    vec3 angles;
    bytes data;
};

// Splits a demo file written in the writer's exact layout ("%i\n" header) into its
// track and blocks; returns false when the bytes do not have that layout.
bool parse(const bytes& file_bytes, int& cd_track, std::vector<parsed_block>& blocks);

} // namespace demo
