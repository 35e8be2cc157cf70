// The time listing: every tenth block's time value, page by page.
#include "edit/edit.h"

#include "input/input.h"
#include "store/bytes.h"
#include "store/store.h"

#include <cstdio>

namespace {

constexpr int page_lines = 25;
constexpr int position_step = 10;

// The listing line of the block at display position p; false when its bytes can no
// longer be read.
bool print_time_line(std::int32_t p) {
    const std::int32_t slot = find_index(p);
    if (!fetch_block(slot))
        return false;
    const std::uint8_t* time = time_bytes(net_message[slot]);
    if (time == nullptr)
        std::printf("Frame %i:  no time value (the block holds no time message);\n", slot);
    else
        std::printf("Frame %i:  Time is %f;\n", slot, static_cast<double>(get_le_float(time)));
    return true;
}

} // namespace

/*
 * times: one line per tenth display position, showing the block's slot. The page
 * prompt reads a single character, so it first takes what is left of the line that
 * started the listing. A block without a time message is listed all the same.
 */
void times(std::int32_t count) {
    int lines = 0;
    for (std::int32_t p = 0; p < count; p += position_step) {
        if (lines >= page_lines) {
            lines = 0;
            const int reply = read_key("continue?(enter/n): ");
            if (reply == EOF || reply == 'n')
                return;
        }
        ++lines;
        if (!print_time_line(p))
            return;
    }
}

bool listtimes(std::int32_t count, std::int32_t step) {
    for (std::int32_t p = 0; p < count; p += step)
        if (!print_time_line(p))
            return false;
    return true;
}
