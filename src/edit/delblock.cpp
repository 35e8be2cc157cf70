// The block deletion: removes a range of display positions from the demo.
#include "edit/edit.h"

#include "input/input.h"
#include "store/store.h"

#include <cstdio>
#include <string>

namespace {

// Asks one of the two questions until it gets a position or a cancel; -1 runs the
// time listing and asks again. False when the deletion is to end without change.
bool ask_position(const char* which, std::int32_t count, std::int32_t& answer) {
    char prompt[96];
    std::snprintf(prompt, sizeof prompt, "%sing block [-1=timeinfo, -2=cancel] (0 - %i): ", which,
                  count);
    for (;;) {
        if (!read_number(prompt, answer))
            return false;
        if (answer == -1) {
            times(count);
            if (input_ended)
                return false;
            continue;
        }
        if (answer < -1) {
            std::printf("Aborting...\n");
            return false;
        }
        return true;
    }
}

} // namespace

/*
 * deleteblocks: releases the payloads of the range, closes the gap in vtable in
 * ascending order (each entry is read before it is overwritten) and lowers the
 * count. A range outside the positions in use is refused with nothing changed.
 */
bool deleteblocks(std::int32_t start, std::int32_t end, std::int32_t& count) {
    if (start < 0 || start > end || end > count - 1)
        return false;
    const std::int32_t n = end - start + 1;
    for (std::int32_t p = start; p <= end; ++p) {
        demo_block& block = net_message[find_index(p)];
        freepayload(block);
        block.time_at = -1;
    }
    for (std::int32_t i = start; i < count - n; ++i)
        vtable[i] = vtable[i + n];
    count -= n;
    return true;
}

// delblock: the two questions, then the deletion of the range they name.
void delblock(std::int32_t& count) {
    std::int32_t start = 0;
    std::int32_t end = 0;
    if (!ask_position("START", count, start) || !ask_position("END", count, end))
        return;
    if (!deleteblocks(start, end, count)) {
        std::printf("Range %i - %i not deleted: START and END must satisfy "
                    "0 <= START <= END <= %i.\n",
                    start, end, count - 1);
        return;
    }
    std::printf("deletion successful. time segments have not been updated (for future ref.)\n");
}
