// Run under valgrind memcheck: the key and the data are marked undefined
// before each Encrypt and Decrypt, so any branch or memory address inside
// the module that depends on them is reported ("conditional jump depends on
// uninitialised value", "use of uninitialised value"), and valgrind's error
// exit code fails the test. Lengths and pointers stay defined: they are
// public.
//
//   constant_time_host MODULE_PATH

#include <valgrind/memcheck.h>

#include <cstdio>
#include <vector>

#include "velmorantix/host.hpp"

namespace {

// Long enough to be written past the caches.
constexpr std::int32_t kLongCall = (4 << 20) + 8 * 3 + 5;

#if defined(NDEBUG)
constexpr bool kOptimised = true;
#else
constexpr bool kOptimised = false;
#endif

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MODULE_PATH\n", argv[0]);
        return 2;
    }
    velmorantix::host::Module module(argv[1]);
    velmorantix::ICryptService* service = module.cipher().raw();
    int calls = 0;
    for (const std::int32_t keyLength : {0, 5, 8, 11, 16, 20}) {
        // One block and a few (compact forms: a lone block, pairs, an odd
        // block beside pairs, a group of twelve and one after it), a portable
        // batch, partial and whole wide batches with compact and batch
        // remainders, and a long call.
        for (const std::int32_t length :
             {1, 8, 13, 8 * 4 + 1, 8 * 12, 8 * 15 + 3, 64, 8 * 64 + 3, 8 * 200, 8 * 257 + 5,
              8 * 268, 8 * 272, 8 * 300 + 5, kLongCall}) {
            // The long call's path is the same for every key of a mode: one
            // key of each is enough, and only where the code is optimised,
            // as it ships (under valgrind an unoptimised build takes
            // minutes over it).
            if (length == kLongCall && (!kOptimised || (keyLength != 8 && keyLength != 16))) {
                continue;
            }
            std::vector<std::uint8_t> key(32, 0x3C), data(static_cast<std::size_t>(length), 0xA7);
            std::vector<std::uint8_t> out(static_cast<std::size_t>(length + 7) / 8 * 8);
            VALGRIND_MAKE_MEM_UNDEFINED(key.data(), key.size());
            VALGRIND_MAKE_MEM_UNDEFINED(data.data(), data.size());
            const std::int32_t encrypted =
                service->Encrypt(data.data(), length, out.data(), key.data(), keyLength);
            // Decrypt the ciphertext (still secret) in place.
            const auto size = static_cast<std::int32_t>(out.size());
            const std::int32_t decrypted =
                service->Decrypt(out.data(), size, out.data(), key.data(), keyLength);
            VALGRIND_MAKE_MEM_DEFINED(out.data(), out.size());
            if (encrypted != 0 || decrypted != 0) {
                std::fprintf(stderr, "call failed: %d %d\n", encrypted, decrypted);
                return 1;
            }
            calls += 2;
        }
    }
    std::printf("%d calls; running under valgrind: %s\n", calls,
                RUNNING_ON_VALGRIND ? "yes" : "no");
    return 0;
}
