// velmorantix.exe: the arguments as Windows gives them (UTF-16), handed to
// the tool as UTF-8, which it uses throughout.

#include <string>
#include <vector>

#include "tools/run_tool.hpp"
#include "tools/windows/text.hpp"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> words;
    words.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        words.push_back(velmorantix::cli::Narrow(argv[i]));
    }
    std::vector<char*> pointers;
    for (auto& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    return velmorantix::cli::RunTool(argc, pointers.data());
}
