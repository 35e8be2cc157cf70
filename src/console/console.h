// The program's console dialogue: banner, demo name, loading and the command loop.
#pragma once

#include "file/output.h"

#include <cstdint>
#include <string>

// Appends `extension` to `name` unless the name already has one: a full stop met
// before any forward slash, searching from the end, that is not the first character.
void SetExtension(const char* extension, std::string& name);

// Runs the whole dialogue; returns its exit status. With `demo_name` the demo of
// that name (extension added as at the prompt) is opened without the name prompt.
// Writes go through `calls` (a test's table makes them fail).
int kelvane_main(const char* demo_name = nullptr, const file_calls& calls = system_calls);
