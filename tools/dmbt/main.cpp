// dmbt: plugs a simulated receiver into the simulated machine and drives the driver.
#include <cstdio>

int main() {
    std::fprintf(stderr, "dmbt: nothing to do yet\n");
    return 1;
}
