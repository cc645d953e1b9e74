// velmorantix.exe: the arguments as Windows gives them (UTF-16), handed to
// the tool as UTF-8, which it uses throughout.

#include <string>
#include <vector>

#include "tools/run_tool.hpp"
#include "tools/windows/text.hpp"

namespace {

// Ctrl-C and Ctrl-Break end the run with the status Windows gives an
// interrupted program, whoever's console sends them (wine's own handler
// would end it with 0, a success). The output's temporary file goes with
// the process, as the system closes its handles.
BOOL WINAPI EndAsInterrupted(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    }
    return FALSE;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    SetConsoleCtrlHandler(EndAsInterrupted, TRUE);
    std::vector<std::string> words;
    words.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        words.push_back(velmorantix::cli::Narrow(argv[i]));
    }
    std::vector<char*> pointers;
    pointers.reserve(words.size() + 1);
    for (auto& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    return velmorantix::cli::RunTool(argc, pointers.data());
}
