// family SLEEP_MS: starts a second program (a fork of itself) that sleeps five minutes holding
// the standard streams, writes that program's pid and a newline, sleeps SLEEP_MS and exits 0.
// What a program that starts something in the background and ends, or is ended, leaves behind.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    const pid_t left = ::fork();
    if (left < 0) return 101;
    if (left == 0) {
        std::this_thread::sleep_for(std::chrono::minutes(5));
        return 0;
    }
    std::printf("%d\n", static_cast<int>(left));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::strtoll(argv[1], nullptr, 10)));
    return 0;
}
