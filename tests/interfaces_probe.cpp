// Opens the module as a host program would, through the C++ wrapper or the
// C interface, and prints the plugin's name, the file the loader mapped and
// the path the interface says it loaded:
//   velmorantix_interfaces_probe cpp|c [NAME_OR_PATH]
// With no name, the installed module: this program lives beside it, as a
// host installed with the module does (a copy of it elsewhere may not).
#include <cstdio>
#include <fstream>
#include <string>

#include "velmorantix/host.hpp"
#include "velmorantix/velmorantix.h"

namespace {

// The module file this process has mapped, as the system names it.
std::string MappedModule() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash != std::string::npos &&
            line.find(velmorantix::host::kModuleFileName, slash) != std::string::npos) {
            return line.substr(slash);
        }
    }
    return "?";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s cpp|c [NAME_OR_PATH]\n", argv[0]);
        return 2;
    }
    const std::string how = argv[1];
    const char* name = argc == 3 ? argv[2] : nullptr;
    std::string plugin;
    std::string path;
    if (how == "cpp") {
        try {
            const velmorantix::host::Module module =
                name != nullptr ? velmorantix::host::Module(name) : velmorantix::host::Module();
            plugin = module.name();
            path = module.path();
        } catch (const velmorantix::host::Error& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    } else {
        velmorantix_module* module = nullptr;
        if (velmorantix_open(name, &module) != VELMORANTIX_OK) {
            std::fprintf(stderr, "%s\n", velmorantix_last_error());
            return 1;
        }
        plugin = velmorantix_module_name(module);
        path = velmorantix_module_path(module);
        velmorantix_close(module);
    }
    std::printf("%s %s %s\n", plugin.c_str(), MappedModule().c_str(), path.c_str());
    return 0;
}
