// Demo builder: byte-level assembly of payloads and demo files.
#include "demo_builder.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace demo {

namespace {

// Assembles demo files and message payloads as little-endian bytes, and splits finished files back
// into blocks. The writers append to one growing vector and return their object, so the order of
// chained calls is the order of the bytes; a message writer is a command byte followed by field
// writers. A file takes its header line first, then for each block a 16-byte head and the payload.
// The appending calls check nothing, which lets tests build malformed input too, while parse
// accepts only the exact layout.
void put32(bytes& out, std::uint32_t u) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(u >> shift));
}

// The caller must make sure that four bytes exist from `at` on. Each byte is widened to unsigned
// 32 bits before its shift, since a plain byte would promote to signed int. The bytes 01 42 00 00
// give 0x4201.
std::uint32_t get32(const bytes& in, std::size_t at) {
    return std::uint32_t{in[at]} | std::uint32_t{in[at + 1]} << 8 |
           std::uint32_t{in[at + 2]} << 16 | std::uint32_t{in[at + 3]} << 24;
}

} // namespace

// Keeps the low eight bits: 300 is stored as 44 and -1 as 255, which a signed reader takes as -1
// again.
payload& payload::byte(int value) {
    bytes_.push_back(static_cast<std::uint8_t>(value));
    return *this;
}

payload& payload::chr(int value) {
    return byte(value);
}

payload& payload::shrt(int value) {
    // Conversion to unsigned wraps modulo 65536, so -2 becomes 0xFFFE and is stored as FE FF.
    const auto u = static_cast<std::uint16_t>(value);
    bytes_.push_back(static_cast<std::uint8_t>(u));
    bytes_.push_back(static_cast<std::uint8_t>(u >> 8));
    return *this;
}

payload& payload::lng(std::int32_t value) {
    put32(bytes_, static_cast<std::uint32_t>(value));
    return *this;
}

payload& payload::flt(float value) {
    put32(bytes_, std::bit_cast<std::uint32_t>(value));
    return *this;
}

payload& payload::coord(float value) {
    // Rounds to the nearest eighth: 1.3 gives 10.4, stored as 10 and read back as 1.25. Values
    // from 4096 up do not fit, as 4096 * 8 = 32768 wraps to -32768 in a signed short.
    return shrt(static_cast<int>(std::lround(static_cast<double>(value) * 8.0)));
}

payload& payload::angle(float degrees) {
    // 90 degrees is stored as 64. 180 gives 128, which a signed char reads as -128, or -180
    // degrees, the same direction; 360 wraps to 0.
    return chr(static_cast<int>(std::lround(static_cast<double>(degrees) / 1.40625)));
}

payload& payload::str(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    bytes_.push_back(0);
    return *this;
}

payload& payload::raw(const bytes& more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
}

payload& payload::nop() {
    return byte(1);
}
payload& payload::time(float value) {
    return byte(7).flt(value);
}
payload& payload::print(std::string_view text) {
    return byte(8).str(text);
}
payload& payload::stufftext(std::string_view text) {
    return byte(9).str(text);
}
payload& payload::centerprint(std::string_view text) {
    return byte(26).str(text);
}
payload& payload::setview(int entity) {
    return byte(5).shrt(entity);
}

payload& payload::setangle(vec3 degrees) {
    return byte(10).angle(degrees[0]).angle(degrees[1]).angle(degrees[2]);
}

payload& payload::updatestat(int index, std::int32_t value) {
    return byte(3).byte(index).lng(value);
}

payload& payload::lightstyle(int style, std::string_view text) {
    return byte(12).byte(style).str(text);
}

payload& payload::signonnum(int stage) {
    return byte(25).byte(stage);
}
payload& payload::cdtrack(int track, int loop) {
    return byte(32).byte(track).byte(loop);
}
payload& payload::disconnect() {
    return byte(2);
}
payload& payload::killedmonster() {
    return byte(27);
}

payload& payload::clientdata(int health) {
    // mask 0x4201: view height, items, weapon model
    byte(15).shrt(0x4201).chr(22).lng(0x1001).byte(7);
    // The mask covers only the three fields written above; health and the six bytes after it
    // follow regardless. The whole message is 17 bytes.
    return shrt(health).byte(25).byte(25).byte(0).byte(0).byte(0).byte(1);
}

payload& payload::update(int entity, vec3 origin, float angle_y) {
    // bits 0x02, 0x04, 0x08 (origin) and 0x10 (y angle); entity as a byte
    byte(0x80 | 0x1E).byte(entity);
    // The y angle sits between the second and third origin coordinates. Fields carry no tags, so
    // grouping the origin together would make a reader take wrong bytes for each.
    return coord(origin[0]).coord(origin[1]).angle(angle_y).coord(origin[2]);
}

payload& payload::sound(int channel, int number, vec3 origin) {
    return byte(6).byte(0).shrt(channel).byte(number).coord(origin[0]).coord(origin[1]).coord(
        origin[2]);
}

payload& payload::serverinfo(std::int32_t version, int maxclients, int gametype,
                             std::string_view level, const std::vector<std::string>& models,
                             const std::vector<std::string>& sounds) {
    byte(11).lng(version).byte(maxclients).byte(gametype).str(level);
    for (const std::string& name : models)
        str(name);
    // An empty string ends each list, so a name in `models` must not be empty: the names after it
    // would be read as sounds.
    str("");
    for (const std::string& name : sounds)
        str(name);
    return str("");
}

payload& payload::prefixed_serverinfo(std::uint32_t pext2) {
    // Stored low byte first, 0x32455446 becomes 46 54 45 32, the letters FTE2.
    byte(11).lng(0x32455446).lng(static_cast<std::int32_t>(pext2)).lng(15).byte(1).byte(0);
    return str("x").str("maps/x.bsp").str("a.mdl").str("").str("");
}

payload& payload::entity_stream(float time, const bytes& entries) {
    return byte(86).flt(time).raw(entries).shrt(0);
}

file& file::header(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
}

file& file::track(int cd_track) {
    return header(std::to_string(cd_track) + "\n");
}

file& file::head(std::int32_t length, vec3 angles) {
    // The length is written as given and never compared with the data that follows, so a test can
    // declare a negative or overlong block.
    put32(bytes_, static_cast<std::uint32_t>(length));
    for (const float a : angles)
        put32(bytes_, std::bit_cast<std::uint32_t>(a));
    return *this;
}

// The length field comes from the data itself. A file of track(2) and one block of 3 bytes is 2 +
// 16 + 3 = 21 bytes long.
file& file::block(vec3 angles, const bytes& data) {
    head(static_cast<std::int32_t>(data.size()), angles);
    return raw(data);
}

file& file::raw(const bytes& more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
}

bool file::save(const std::string& path) const {
    // Binary mode stops Windows from expanding each line feed byte into two bytes.
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        return false;
    // An empty file has no data pointer to hand to fwrite.
    const bool written =
        bytes_.empty() || std::fwrite(bytes_.data(), 1, bytes_.size(), out) == bytes_.size();
    // fclose stands first so that the file is closed even after a failed write; it can also fail
    // itself, when it flushes the last buffered bytes.
    return std::fclose(out) == 0 && written;
}

bytes read_file(const std::string& path) {
    bytes out;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
        return out;
    std::uint8_t chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0)
        out.insert(out.end(), chunk, chunk + got);
    std::fclose(in);
    return out;
}

bool parse(const bytes& file_bytes, int& cd_track, std::vector<parsed_block>& blocks) {
    std::size_t at = 0;
    while (at < file_bytes.size() && file_bytes[at] != '\n')
        ++at;
    if (at == file_bytes.size())
        return false;
    const std::string line(file_bytes.begin(), file_bytes.begin() + static_cast<long>(at));
    char* end = nullptr;
    cd_track = static_cast<int>(std::strtol(line.c_str(), &end, 10));
    // strtol stops at the first character it cannot use, so "2x" leaves `end` on the x and is
    // refused. An empty line needs its own test, because `end` then already points at the
    // terminating zero. cd_track has been overwritten by now, even when the result is false.
    if (line.empty() || *end != '\0')
        return false;
    ++at;
    blocks.clear();
    while (at < file_bytes.size()) {
        // `at` is below the size here, so the unsigned subtraction cannot wrap. One to fifteen
        // leftover bytes cannot form a head and fail the parse.
        if (file_bytes.size() - at < 16)
            return false;
        parsed_block b;
        b.length = static_cast<std::int32_t>(get32(file_bytes, at));
        for (std::size_t i = 0; i < 3; ++i)
            b.angles[i] = std::bit_cast<float>(get32(file_bytes, at + 4 + 4 * i));
        at += 16;
        // Checked before the copy so that its end iterator stays inside the file. On failure the
        // blocks split so far remain in `blocks`.
        if (b.length < 0 || file_bytes.size() - at < static_cast<std::size_t>(b.length))
            return false;
        b.data.assign(file_bytes.begin() + static_cast<long>(at),
                      file_bytes.begin() + static_cast<long>(at) + b.length);
        at += static_cast<std::size_t>(b.length);
        blocks.push_back(std::move(b));
    }
    return true;
}

payload join(const std::vector<payload>& parts) {
    payload out;
    for (const payload& p : parts)
        out.raw(p.data());
    return out;
}

} // namespace demo
