// Reads whitespace-separated test vector files: one case a line, "#" starts a
// comment line, "-" stands for an empty field.
#pragma once

#include <string>
#include <vector>

namespace velmorantix::testing {

struct VectorLine {
    int lineNumber;
    std::vector<std::string> fields;
};

// The lines of TEST_DATA_DIR/name; throws if the file cannot be read.
std::vector<VectorLine> ReadVectorFile(const std::string& name);

} // namespace velmorantix::testing
