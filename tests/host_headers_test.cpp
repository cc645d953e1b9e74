// The host headers compile in the company a host keeps: after system headers
// that define ALL_CAPS macros (BLOCK_SIZE in <sys/mount.h> and <linux/fs.h>)
// and after a host's own macros of the names such projects tend to use.

#if defined(__linux__)
#include <linux/fs.h>
#include <sys/mount.h>
#endif

#define RESULT_OK 0
#define RESULT_FAILED (-1)
#define MAX_BUFFER_LENGTH 4096
#define MAX_KEY_LENGTH 32
#define PLUGIN_NAME "host"
#define CREATE_PLUGIN_SYMBOL "host"

#include <gtest/gtest.h>

#include "velmorantix/host.hpp"

namespace velmorantix::testing {
namespace {

TEST(HostHeaders, CompileAfterMacrosOfCommonNames) {
    EXPECT_EQ(kBlockSize, 8);
    EXPECT_EQ(kMaxBufferLength, 0x7FFFFFF8);
    EXPECT_EQ(RESULT_OK, 0); // the host's own macro, untouched
}

} // namespace
} // namespace velmorantix::testing
