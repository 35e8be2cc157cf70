// The coord and angle encodings of a protocol state: which form, and the step a value
// rounds to in it, as the engines' writers round (to the nearest step).
#include "codec/wire.h"

#include "message/protocol.h"
#include "store/bytes.h"

#include <cmath>

namespace {

// Values beyond this are no angle an encoding could round (and would overflow).
constexpr double angle_limit = 1e9;

// The flag word counts for protocol 999 alone. For any other protocol it reads as 0, so the forms
// below are chosen as if no flag were set, whatever state.flags holds.
std::uint32_t flags_of(const codec_protocol& state) {
    return state.protocol == 999 ? state.flags : 0;
}

} // namespace

coord_form coord_form_of(const codec_protocol& state) {
    return coord_encoding_of(flags_of(state));
}

angle_form angle_form_of(const codec_protocol& state) {
    return angle_encoding_of(flags_of(state));
}

// Anything but float32 becomes short16 here, so a state whose plain angles are char8 still gets
// two bytes for this form.
angle_form angle16_form_of(const codec_protocol& state) {
    return angle_form_of(state) == angle_form::float32 ? angle_form::float32 : angle_form::short16;
}

// The step is meaningful only when the result is true. Values that are not finite or out of range
// give false, and so does float32, which has no steps: encode_coord handles it before calling
// here.
bool coord_step(double value, coord_form form, std::int64_t& step) {
    if (!std::isfinite(value))
        return false;
    switch (form) {
    case coord_form::short8: {
        const double steps = std::round(value * 8.0);
        step = static_cast<std::int64_t>(steps);
        return steps >= -32768.0 && steps <= 32767.0;
    }
    case coord_form::int24: {
        double whole = std::floor(value);
        // The fraction is counted in 255ths above the floor, so it is positive for negative values
        // too: -0.25 has whole -1 and fraction round(0.75 * 255) = 191, and the step is -256 + 191
        // = -65.
        double fraction = std::round((value - whole) * 255.0);
        // A fraction that rounds up to 255 carries into the whole part: 2.999 gives 254.7, rounded
        // to 255, and becomes 3 and 0. The range check has to follow, since the carry can lift
        // 32767 to 32768.
        if (fraction >= 255.0) {
            whole += 1.0;
            fraction = 0.0;
        }
        if (whole < -32768.0 || whole > 32767.0)
            return false;
        step = static_cast<std::int64_t>(whole) * 256 + static_cast<std::int64_t>(fraction);
        return true;
    }
    case coord_form::int32: {
        const double steps = std::round(value * 16.0);
        step = static_cast<std::int64_t>(steps);
        return steps >= -2147483648.0 && steps <= 2147483647.0;
    }
    case coord_form::float32:
        return false;
    }
    return false;
}

// Angles wrap instead of failing: the mask keeps the step within one turn. As char8, -90 gives
// -64, masked to 192, and 360 gives 256, masked to 0.
bool angle_step(double value, angle_form form, std::int64_t& step) {
    if (!std::isfinite(value) || std::fabs(value) > angle_limit || form == angle_form::float32)
        return false;
    if (form == angle_form::char8)
        step = std::lround(value * 256.0 / 360.0) & 0xFF;
    else
        step = std::lround(value * 65536.0 / 360.0) & 0xFFFF;
    return true;
}

bool encode_coord(double value, coord_form form, std::vector<std::uint8_t>& out) {
    if (form == coord_form::float32) {
        std::uint8_t b[4];
        put_le_float(b, static_cast<float>(value));
        out.insert(out.end(), b, b + 4);
        return true;
    }
    std::int64_t step = 0;
    // Bytes are appended only after this succeeds, so a refused value leaves out as it was.
    if (!coord_step(value, form, step))
        return false;
    if (form == coord_form::int32) {
        std::uint8_t b[4];
        put_le_long(b, static_cast<std::int32_t>(step));
        out.insert(out.end(), b, b + 4);
        return true;
    }
    // The shift undoes the * 256 of coord_step and rounds down: step -65 gives whole -1, and its
    // low byte, 191, is the fraction written last.
    const std::int64_t whole = form == coord_form::int24 ? step >> 8 : step;
    const auto v = static_cast<std::uint16_t>(whole);
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (form == coord_form::int24)
        out.push_back(static_cast<std::uint8_t>(step & 0xFF));
    return true;
}

bool encode_angle(double value, angle_form form, std::vector<std::uint8_t>& out) {
    if (form == angle_form::float32) {
        std::uint8_t b[4];
        put_le_float(b, static_cast<float>(value));
        out.insert(out.end(), b, b + 4);
        return true;
    }
    std::int64_t step = 0;
    if (!angle_step(value, form, step))
        return false;
    // The low byte goes first. char8 ends here, and short16 adds its high byte.
    out.push_back(static_cast<std::uint8_t>(step & 0xFF));
    if (form == angle_form::short16)
        out.push_back(static_cast<std::uint8_t>(step >> 8));
    return true;
}
