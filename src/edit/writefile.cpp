// The demo writer: the blocks in display order, a new CD track and the camera roll.
//
// The bytes go through an output_file, which decides where they land and undoes a
// write that fails. The roll and the records' third angles are committed only when
// the output has been committed.
#include "edit/edit.h"

#include "input/input.h"
#include "store/bytes.h"
#include "store/store.h"

#include <cstdio>
#include <string>
#include <vector>

std::int32_t roll;

namespace {

// The rolls that one write gave its blocks, kept until the write is known to have
// succeeded.
struct written_rolls {
    std::vector<float> angles; // third angle of each written block, in display order
    std::int32_t last = 0;     // the roll after the last block
};

// The blocks from display position `p` on that go out as one piece of the file's
// bytes: consecutive slots whose payloads lie where they were loaded, one behind the
// other, up to about a piece of output; the position behind them (`p` itself when
// the block there is not such a one).
std::int32_t loaded_run_end(std::int32_t p, std::int32_t count) {
    constexpr std::int64_t most_bytes = std::int64_t{1} << 20;
    std::int32_t slot = find_index(p);
    if (!payload_as_loaded(slot))
        return p;
    const std::int64_t first = net_message[slot].offset;
    for (++p; p < count; ++p) {
        const std::int32_t next = find_index(p);
        const demo_block& block = net_message[slot];
        if (next != slot + 1 || !payload_as_loaded(next) ||
            net_message[next].offset != block.offset + block.cursize + BLOCK_HEAD_SIZE ||
            net_message[next].offset - first >= most_bytes)
            break;
        slot = next;
    }
    return p;
}

// Writes the header line and every block, each block handed to the system before the
// next unless the output gathers its bytes: then runs of blocks whose payloads lie
// as they were loaded go out as the file's bytes with their heads written anew.
// False at the first failure.
bool write_blocks(output_file& out, std::int32_t cd_track, std::int32_t count, std::int32_t step,
                  written_rolls& rolls) {
    char header[16];
    const int length = std::snprintf(header, sizeof header, "%i\n", cd_track);
    if (!out.write(header, static_cast<std::size_t>(length)))
        return false;
    rolls.angles.clear();
    rolls.angles.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
    std::int32_t angle = roll;
    std::vector<std::uint8_t> run;
    for (std::int32_t p = 0; p < count;) {
        const std::int32_t end = out.gathers() ? loaded_run_end(p, count) : p;
        if (end > p) {
            if (!read_loaded_blocks(find_index(p), find_index(end - 1) + 1, run))
                return false;
            std::size_t at = 0;
            for (; p < end; ++p) {
                const demo_block& block = net_message[find_index(p)];
                angle = roll_step(angle, step);
                const auto third = static_cast<float>(angle);
                put_block_head(run.data() + at, block.cursize, block.angles[0], block.angles[1],
                               third);
                at += BLOCK_HEAD_SIZE + static_cast<std::size_t>(block.cursize);
                rolls.angles.push_back(third);
            }
            if (!out.write(run.data(), run.size()))
                return false;
            continue;
        }
        if (!fetch_block(find_index(p)))
            return false;
        const demo_block& block = net_message[find_index(p)];
        angle = roll_step(angle, step);
        const auto third = static_cast<float>(angle);
        std::uint8_t head[BLOCK_HEAD_SIZE];
        put_block_head(head, block.cursize, block.angles[0], block.angles[1], third);
        if (!out.write(head, sizeof head) ||
            !out.write(block.data, static_cast<std::size_t>(block.cursize)) || !out.flush())
            return false;
        rolls.angles.push_back(third);
        ++p;
    }
    rolls.last = angle;
    return true;
}

} // namespace

std::int32_t roll_step(std::int32_t value, std::int32_t step) {
    const auto sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) +
                                               static_cast<std::uint32_t>(step));
    return sum == 360 ? 0 : sum;
}

bool writedemo(output_file& out, std::int32_t cd_track, std::int32_t count, std::int32_t step) {
    written_rolls rolls;
    if (!write_blocks(out, cd_track, count, step, rolls) || !out.commit()) {
        out.abort();
        return false;
    }
    for (std::size_t p = 0; p < rolls.angles.size(); ++p)
        net_message[find_index(static_cast<std::int32_t>(p))].angles[2] = rolls.angles[p];
    roll = rolls.last;
    return true;
}

void report_write_failure(const std::string& name, const output_file& out) {
    // A demo that changed on disk was named as the cause when it was found.
    if (demo_changed())
        return;
    std::fprintf(stderr, "kelvane: %s: cannot write: %s\n", name.c_str(), out.reason().c_str());
}

/*
 * writefile: the dialogue (CD track, file name, roll step), then the write. The
 * roll that a block receives is the value after that block's step.
 */
void writefile(std::int32_t count, const file_calls& calls) {
    std::int32_t cd_track = 0;
    std::string name;
    std::int32_t step = 0;
    if (!read_number("Enter CD TRACK (-1 = no cd music): ", cd_track) ||
        !read_word("Enter filename WITH extension: ", name) ||
        !read_number("Degree/camera (5 = rolls, 0 = normal-just for you PROCESS): ", step))
        return;
    // A demo that did not load whole is never replaced by the part of it loaded.
    if (writing_would_shorten_demo(name)) {
        std::fflush(stdout);
        std::fprintf(stderr, "kelvane: %s: %s\n", name.c_str(), shortened_demo_text().c_str());
        std::printf("not successful.\n");
        return;
    }
    output_file out(calls);
    // A write over the demo itself must not read what it has overwritten.
    if ((same_file_as_demo(name) && !hold_blocks()) || !out.open(name) ||
        !writedemo(out, cd_track, count, step)) {
        std::fflush(stdout);
        report_write_failure(name, out);
        std::printf("not successful.\n");
    }
}

void edit_reset() {
    roll = 0;
}
