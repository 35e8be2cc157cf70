// Entry point of kelvane, the console editor of Quake demo recordings: the dialogue
// without arguments, the command line with them.
#include "cli/cli.h"
#include "console/console.h"
#include "load/load.h"

namespace {

int open_in_dialogue(const char* demo_name) {
    return kelvane_main(demo_name);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return checkstdout(kelvane_main());
    return checkstdout(cli_main(argc, argv, open_in_dialogue));
}
