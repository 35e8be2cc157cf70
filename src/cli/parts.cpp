// The parts that a split finds of an earlier one, files named as its parts are, and
// their removal.
#include "cli/command.h"

#include "store/store.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

// True when `name` is BASE-N.dem, N one or more decimal digits.
bool is_part_name(const std::string& name, const std::string& base) {
    const std::string head = base + "-";
    const std::string tail = ".dem";
    if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(head.size()),
                       name.end() - static_cast<std::ptrdiff_t>(tail.size()),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// The files (folders left out) in the folder of `prefix` that are named as the
// parts of a split into it are, sorted. The prefix names a folder (its parent, or
// the current one) and the start of the parts' file names in it.
std::vector<std::string> existing_parts(const std::string& prefix) {
#if defined(_WIN32)
    const std::size_t slash = prefix.find_last_of("/\\");
#else
    const std::size_t slash = prefix.find_last_of('/');
#endif
    const std::string folder = slash == std::string::npos ? "" : prefix.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
    std::vector<std::string> parts;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder.empty() ? "." : folder, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (!is_part_name(name, base))
            continue;
        std::error_code kind_error;
        if (entries->is_directory(kind_error))
            continue;
        parts.push_back(folder + name);
    }
    std::sort(parts.begin(), parts.end());
    return parts;
}

} // namespace

/*
 * clear_old_parts: parts of an earlier split would mix with the new ones (a join of
 * PREFIX-*.dem would take them all), so the split refuses while any is there, or
 * with --force removes them first; the demo being split is taken into memory before
 * its own file goes.
 */
bool clear_old_parts(const std::string& prefix, bool force) {
    const std::vector<std::string> parts = existing_parts(prefix);
    if (parts.empty())
        return true;
    if (!force) {
        std::string names;
        for (const std::string& part : parts)
            names += (names.empty() ? "" : ", ") + printable(part);
        file_error(printable(prefix), "parts of an earlier split are there (" + names +
                                          "); --force removes them first");
        return false;
    }
    // A demo that did not load whole goes with none of its files.
    for (const std::string& part : parts) {
        if (writing_would_shorten_demo(part)) {
            file_error(printable(part), shortened_demo_text());
            return false;
        }
    }
    for (const std::string& part : parts) {
        if (same_file_as_demo(part) && !hold_blocks())
            return false;
        std::error_code error;
        if (!std::filesystem::remove(part, error) && error) {
            file_error(printable(part), "cannot remove: " + error.message());
            return false;
        }
    }
    return true;
}
