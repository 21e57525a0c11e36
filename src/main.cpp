#include "src/startup.hpp"

int main() {
    auto started = vantorelle::start_up();
    // Hand-over to the shell application comes here.
    return 0;
}
