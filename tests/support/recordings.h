// Test support: the shared recordings in the folder KELVANE_DEMOS names.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// The paths of the .dem files in KELVANE_DEMOS, sorted; empty when the folder is
// missing.
inline std::vector<std::string> recordings() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(KELVANE_DEMOS, error))
        if (entry.path().extension() == ".dem")
            names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Why a test that needs the recordings is skipped without them.
inline std::string no_recordings() {
    return std::string("no recordings in ") + KELVANE_DEMOS +
           " (set the cache variable KELVANE_DEMOS to their folder)";
}
