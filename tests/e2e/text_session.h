// End-to-end support of the text form's tests: a session that dumps and builds.
#pragma once

#include "e2e.h"

#include <fstream>
#include <sstream>
#include <string>

namespace e2e {

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Where two demos first differ: the byte's offset, and the block that holds it with
// the offset inside the block, walking the blocks from the first line feed on.
std::string first_difference(const demo::bytes& a, const demo::bytes& b);

class TextTest : public Session {
  protected:
    // Dumps `name`, builds the text and checks that the bytes come back.
    ::testing::AssertionResult round_trip(const std::string& name) const;
    // Builds `text` into out.dem.
    program_run build(const std::string& text) const {
        write_text(path("in.txt"), text);
        return run_args({"build", "in.txt", "-o", "out.dem"});
    }
};

} // namespace e2e
