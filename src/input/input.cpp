// Console input: tokens, integers and single characters from console_in.
#include "input/input.h"

#include "store/intscan.h"

#include <cctype>

std::FILE* console_in = stdin;
bool input_ended;

namespace {

void ask(const char* prompt) {
    std::fputs(prompt, stdout);
    std::fflush(stdout);
}

void end_of_input() {
    input_ended = true;
    std::printf("\nend of input.\n");
}

// Reads one token into `word`, leaving its delimiter unread. False at end of input.
bool read_token(std::string& word) {
    int c = std::getc(console_in);
    while (c != EOF && std::isspace(c) != 0)
        c = std::getc(console_in);
    if (c == EOF) {
        end_of_input();
        return false;
    }
    word.clear();
    while (c != EOF && std::isspace(c) == 0) {
        word.push_back(static_cast<char>(c));
        c = std::getc(console_in);
    }
    if (c != EOF)
        std::ungetc(c, console_in);
    return true;
}

} // namespace

bool read_word(const char* prompt, std::string& word) {
    ask(prompt);
    return read_token(word);
}

bool read_number(const char* prompt, std::int32_t& value) {
    std::string token;
    for (;;) {
        ask(prompt);
        if (!read_token(token))
            return false;
        int_scanner number;
        if (scan_whole(token, number)) {
            value = number.value();
            return true;
        }
        std::printf("'%s' is not a number; please type a number.\n", token.c_str());
    }
}

int read_key(const char* prompt) {
    ask(prompt);
    const int c = std::getc(console_in);
    if (c == EOF) {
        end_of_input();
        return c;
    }
    // A CR LF line end counts as one line feed, as on a console that sends LF.
    if (c == '\r') {
        const int next = std::getc(console_in);
        if (next == '\n')
            return next;
        if (next != EOF)
            std::ungetc(next, console_in);
    }
    return c;
}

void input_reset() {
    console_in = stdin;
    input_ended = false;
}
