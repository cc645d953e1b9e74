// The tool's whole run, from the arguments (UTF-8) to the exit code; main
// (wmain on Windows) calls it.
#pragma once

namespace velmorantix::cli {

int RunTool(int argc, char** argv);

} // namespace velmorantix::cli
