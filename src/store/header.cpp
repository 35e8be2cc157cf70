// The header line of a demo file: the CD track in text, read as the loader takes it.
#include "store/intscan.h"
#include "store/store.h"

#include <cstdio>

namespace {

bool is_white(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What the header read's next byte gives once MAX_HEADER_SIZE bytes are consumed.
constexpr int past_limit = EOF - 1;

} // namespace

/*
 * ReadHeader: white space, an integer, then white space up to and including the
 * first line feed. The byte behind that line feed begins the first block even when
 * it is white space itself, so a length such as 32 or 800 is never eaten. A line
 * that is still going on after MAX_HEADER_SIZE bytes ends the read, so an endless
 * stream of blanks or digits cannot hold it.
 */
std::int32_t ReadHeader(std::FILE* file, header_result* result) {
    std::int32_t consumed = 0;
    const auto next = [file, &consumed]() {
        return consumed++ < MAX_HEADER_SIZE ? std::getc(file) : past_limit;
    };
    int c = next();
    while (is_white(c))
        c = next();
    int_scanner number;
    while (c >= 0 && number.feed(static_cast<char>(c)))
        c = next();
    if (number.has_digits())
        while (c != '\n' && is_white(c))
            c = next();
    if (c >= 0 && (c != '\n' || !number.has_digits()))
        std::ungetc(c, file);
    if (result != nullptr)
        *result = c == past_limit       ? header_result::too_long
                  : number.has_digits() ? header_result::number
                                        : header_result::no_number;
    return number.has_digits() ? number.value() : -1;
}
