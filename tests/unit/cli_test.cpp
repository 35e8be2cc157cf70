// Tests of the command line's JSON strings.
#include "cli/command.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(JsonStringTest, EscapesQuotesBackslashesControlAndHighBytes) {
    struct row {
        std::string text;
        std::string json;
    };
    const row rows[] = {
        {"", "\"\""},
        {"plain text 09", "\"plain text 09\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},          // quotes
        {"a\\b", "\"a\\\\b\""},                        // a backslash
        {"l1\nl2\tx", "\"l1\\nl2\\tx\""},              // line feed and tab by name
        {"\x01\x1f\r", "\"\\u0001\\u001f\\u000d\""},   // other control bytes as \u00XX
        {"\x7f", "\"\\u007f\""},                       // delete
        {"\x80\xe9\xff", "\"\\u0080\\u00e9\\u00ff\""}, // high bytes read as Latin-1
    };
    for (const row& r : rows)
        EXPECT_EQ(json_string(r.text), r.json) << r.json;
}

} // namespace
