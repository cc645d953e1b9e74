// velmorantix on POSIX systems: the arguments as they come, which the tool
// takes as UTF-8 throughout. (On Windows the entry is wmain,
// tools/windows/main.cpp.)

#include "tools/run_tool.hpp"

int main(int argc, char** argv) {
    return velmorantix::cli::RunTool(argc, argv);
}
