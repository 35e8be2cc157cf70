// Entry point of kelvane, the console editor of Quake demo recordings.
#include "console/console.h"

int main() {
    return checkstdout(kelvane_main());
}
