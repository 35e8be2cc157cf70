// The times command: the time listing without pages.
#include "cli/command.h"

#include "edit/edit.h"

#include <cstdint>

// Opens the single demo named and hands its block count to listtimes, with 1 instead of 10 under
// the all option.
int run_times(const arguments& args) {
    if (args.operands.size() != 1)
        return usage_error("times: give one demo");
    std::int32_t track = 0;
    std::int32_t count = 0;
    if (!open_for_command(args.operands[0], track, count))
        return 1;
    return listtimes(count, has_option(args, opt::all) ? 1 : 10) ? 0 : 1;
}
