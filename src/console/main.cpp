// Entry point of kelvane, the console editor of Quake demo recordings: the dialogue
// without arguments, the command line with them.
#include "cli/cli.h"
#include "console/console.h"

int main(int argc, char** argv) {
    if (argc < 2)
        return checkstdout(kelvane_main());
    return checkstdout(cli_main(argc, argv));
}
