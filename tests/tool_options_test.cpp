// The tool's command line as a Unix user types it: option forms, key
// sources, the key maker and the messages that say what was wrong.

#include <gtest/gtest.h>

#include "support/subprocess.hpp"

namespace velmorantix::testing {
namespace {} // namespace
} // namespace velmorantix::testing
