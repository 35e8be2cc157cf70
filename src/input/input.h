// Console input: prompts that read one whitespace-delimited token, and the
// single-character read of the time listing's page prompt.
//
// A token is taken up to the first white space, which stays unread, just as the
// rest of the line does. At the end of standard input every reader prints one line,
// raises input_ended and fails, and each caller unwinds to the command loop, which
// then ends the program as after -1.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

extern std::FILE* console_in; // standard input unless a test or tool redirects it
extern bool input_ended;

// Prints `prompt` and reads one word. False at the end of input.
bool read_word(const char* prompt, std::string& word);

// Prints `prompt` and reads one integer: optional sign, decimal, octal after a
// leading 0, hexadecimal after 0x or 0X; the whole token must be the number. A token
// that is not a number is reported and discarded, and the prompt comes again.
// Values beyond 32 bits saturate to INT32_MAX or INT32_MIN. False at end of input.
bool read_number(const char* prompt, std::int32_t& value);

// Prints `prompt` and reads one character; EOF at the end of input.
int read_key(const char* prompt);

// Returns the input to its start state.
void input_reset();
