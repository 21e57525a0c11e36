// Serves a folder with the program's router on 127.0.0.1 (port of the system's choosing) for the
// HTTP benchmark: prints the port on one line, then serves until its standard input closes.
//
// usage: http_serve_bench FOLDER [WORKERS]
#include "core/log_failure.hpp"
#include "core/runtime.hpp"
#include "src/routes.hpp"
#include "src/static_server.hpp"
#include "platform/descriptors.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    using namespace vantorelle;
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " FOLDER [WORKERS]\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const unsigned workers = argc > 2 ? static_cast<unsigned>(std::stoul(argv[2])) : 0;

    platform::raise_descriptor_limit();
    Runtime runtime(workers);
    AppState state = AppState::make(folder, folder / "executable", folder,
                                    std::make_shared<ChildServerRegistry>());
    tcp::acceptor listener(runtime.io(), {net::ip::make_address("127.0.0.1"), 0});
    std::cout << listener.local_endpoint().port() << std::endl;
    net::co_spawn(runtime.io(),
                  run_static_server(std::move(listener), build_router(std::move(state))),
                  LogFailure{"static server"});

    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}
