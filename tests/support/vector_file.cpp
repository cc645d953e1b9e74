/*
 * Parses a test vector file into its non-empty cases, each with its fields and its line number.
 */
#include "support/vector_file.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velmorantix::testing {

std::vector<VectorLine> ReadVectorFile(const std::string& name) {
    const std::string path = std::string(VELMORANTIX_TEST_DATA_DIR) + "/" + name;
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    std::vector<VectorLine> lines;
    std::string line;
    // Skipped lines count too, so the number matches the file.
    for (int number = 1; std::getline(file, line); ++number) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream words(line);
        VectorLine entry{number, {}};
        for (std::string word; words >> word;) {
            // Only a lone "-" becomes empty: "ab - -1" gives "ab", "" and "-1".
            entry.fields.push_back(word == "-" ? std::string() : word);
        }
        // Drops lines that hold only whitespace.
        if (!entry.fields.empty()) {
            lines.push_back(std::move(entry));
        }
    }
    return lines;
}

} // namespace velmorantix::testing
