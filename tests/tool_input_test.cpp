// What the tool reads: Base64 text checked across its chunks, and standard
// input taken from where it stands.

#include <gtest/gtest.h>

#include "support/subprocess.hpp"

namespace velmorantix::testing {
namespace {} // namespace
} // namespace velmorantix::testing
