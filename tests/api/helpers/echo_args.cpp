// echo_args ARGS...: writes its working folder, then each argument, each followed by a NUL byte.
#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    char folder[PATH_MAX];
    if (!::getcwd(folder, sizeof folder)) return 1;
    std::fwrite(folder, 1, std::strlen(folder) + 1, stdout);
    for (int i = 1; i < argc; ++i)
        std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, stdout);
    return 0;
}
