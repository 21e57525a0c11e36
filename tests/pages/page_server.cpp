// The program's server without its window, for the page tests: writes the built-in pages into
// BASE/code and serves BASE as the program serves its base folder, with the current directory as
// the folder of file requests. Prints the port on one line, then serves until standard input
// closes.
//
// usage: page_server BASE
#include "core/log_failure.hpp"
#include "core/runtime.hpp"
#include "src/routes.hpp"
#include "src/startup.hpp"
#include "src/static_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    using namespace vantorelle;
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " BASE\n";
        return 2;
    }
    const std::filesystem::path base = std::filesystem::absolute(argv[1]);
    std::filesystem::create_directories(base / "code");
    std::filesystem::create_directories(base / "executable");
    write_default_pages(base / "code");

    Runtime runtime;
    AppState state = main_app_state(base, std::filesystem::current_path());
    tcp::acceptor listener(runtime.io(), {net::ip::make_address("127.0.0.1"), 0});
    std::cout << listener.local_endpoint().port() << std::endl;
    net::co_spawn(runtime.io(),
                  run_static_server(std::move(listener), build_router(std::move(state))),
                  LogFailure{"page server"});

    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}
