// dmbt: plugs a simulated DMB-T/H receiver into a simulated machine and drives
// the driver through the platform's entry points, as the TV stack or the
// vendor application would.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "tools/dmbt/commands/commands.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return dmbt::RunDmbt(args, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
}
