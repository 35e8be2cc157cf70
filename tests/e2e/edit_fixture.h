// The fixture of the end-to-end tests of the edits inside blocks: a demo of one
// level whose blocks tests extend, and the check of an edit's output and summary.
#pragma once

#include "e2e.h"

#include <map>
#include <string>
#include <vector>

namespace e2e {

using demo::bytes;
using demo::join;
using demo::payload;

// The fixture: block 0 holds the server info and sign-on stage 1, blocks 1 and 2
// the stages 2 and 3 (no time); blocks 3 to 13 hold the times 1.0 + 0.25 (p - 3)
// and a nop, and block 13 ends with the demo's disconnect. Extra messages go after
// a block's time message.
constexpr int fixture_blocks = 14;

inline float fixture_time(int p) {
    return 1.0F + 0.25F * static_cast<float>(p - 3);
}

struct block {
    demo::vec3 angles;
    payload data;
};

inline payload time_block(int p, const payload& extra = {}, float shift = 0.0F) {
    payload b;
    b.time(fixture_time(p) - shift).raw(extra.data()).nop();
    if (p == fixture_blocks - 1)
        b.disconnect();
    return b;
}

inline std::vector<block> fixture(const std::map<int, payload>& extra = {},
                                  std::int32_t version = 15) {
    std::vector<block> blocks;
    for (int p = 0; p < fixture_blocks; ++p) {
        payload b;
        const auto more = extra.find(p);
        const payload none;
        const payload& add = more != extra.end() ? more->second : none;
        if (p == 0)
            b.serverinfo(version, 1, 0, "Edit Level", {"maps/edit.bsp"},
                         {"weapons/r_exp3.wav", "misc/talk.wav"})
                .signonnum(1)
                .raw(add.data());
        else if (p < 3)
            b.signonnum(p + 1).raw(add.data());
        else
            b = time_block(p, add);
        blocks.push_back({{static_cast<float>(p), 2.0F * static_cast<float>(p), 0.0F}, b});
    }
    return blocks;
}

inline demo::file file_of(const std::vector<block>& blocks, int track = 3) {
    demo::file f;
    f.track(track);
    for (const block& b : blocks)
        f.block(b.angles, b.data);
    return f;
}

// The blocks at the positions given, in that order.
inline std::vector<block> pick(const std::vector<block>& blocks,
                               const std::vector<int>& positions) {
    std::vector<block> out;
    for (const int p : positions)
        out.push_back(blocks[static_cast<std::size_t>(p)]);
    return out;
}

inline std::vector<int> all_but(const std::vector<int>& gone) {
    std::vector<int> out;
    for (int p = 0; p < fixture_blocks; ++p) {
        bool deleted = false;
        for (const int g : gone)
            deleted = deleted || g == p;
        if (!deleted)
            out.push_back(p);
    }
    return out;
}

inline payload raw(const bytes& message) {
    payload p;
    p.raw(message);
    return p;
}

// "N things", in the singular for one.
inline std::string counted(long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The summary line of an edit.
inline std::string summary(int deleted, const char* seconds, int removed, int carried,
                           std::size_t bytes_out, const char* written = "written") {
    return "kelvane: edit: " + counted(deleted, "block", "blocks") + " deleted, " + seconds +
           " seconds removed, " + counted(removed, "message", "messages") + " removed, " +
           counted(carried, "message", "messages") + " carried, " +
           counted(static_cast<long long>(bytes_out), "byte", "bytes") + " " + written + "\n";
}

using EditsTest = Session;

// Runs an edit of d.dem into out.dem and checks the written demo and the summary.
inline void expect_edit(const Session& session, program_run r, const demo::file& want,
                        const std::string& err, const std::string& what) {
    EXPECT_EQ(r.status, 0) << what << ": " << r.err;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_TRUE(same_text(err, r.err)) << what;
    const bytes got = demo::read_file(session.path("out.dem"));
    if (got == want.data())
        return;
    int track = 0;
    int want_track = 0;
    std::vector<demo::parsed_block> a;
    std::vector<demo::parsed_block> b;
    ASSERT_TRUE(demo::parse(got, track, a)) << what;
    ASSERT_TRUE(demo::parse(want.data(), want_track, b)) << what;
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k].data, b[k].data) << what << ": block " << k;
        EXPECT_EQ(a[k].angles, b[k].angles) << what << ": block " << k;
    }
    ADD_FAILURE() << what << ": the demo differs";
}

} // namespace e2e
