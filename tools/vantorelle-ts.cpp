// vantorelle-ts [--quiet] file...: prints the JavaScript that the server would send for each
// file (exactly what transpile_file returns, with the current folder as the code folder), or the
// error on standard error. Exits with 1 when any file failed.
#include "core/transpile.hpp"
#include "platform/console.hpp"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    bool quiet = false;
    std::vector<std::string_view> files;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--quiet")
            quiet = true;
        else
            files.push_back(arg);
    }
    if (files.empty()) {
        vantorelle::platform::print_err("usage: vantorelle-ts [--quiet] file...");
        return 2;
    }
    int status = 0;
    for (const auto file : files) {
        auto js = vantorelle::transpile_file(std::string(file), std::filesystem::current_path());
        if (!js) {
            status = 1;
            if (files.size() == 1)
                vantorelle::platform::print_err(js.error());
            else
                vantorelle::platform::print_err(std::string(file) + ": " + js.error());
            continue;
        }
        if (!quiet) std::fwrite(js->data(), 1, js->size(), stdout);
    }
    std::fflush(stdout);
    return status;
}
