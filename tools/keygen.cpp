#include "tools/keygen.hpp"

#include <cstdint>

#include "tools/cli_error.hpp"
#include "tools/key_input.hpp"
#include "tools/output_file.hpp"
#include "tools/random.hpp"
#include "velmorantix/sizes.hpp"
#include "velmorantix/wipe.hpp"

namespace velmorantix::cli {

namespace {

// A triple key is the longest key the cipher uses: two single keys.
constexpr std::size_t kTripleKeyLength = host::kMaxKeyLength;
constexpr std::size_t kSingleKeyLength = kTripleKeyLength / 2;

// The key, wiped on every way out.
class FreshKey {
public:
    explicit FreshKey(std::size_t length) : length_(length) { SystemRandomBytes(bytes_, length_); }
    ~FreshKey() { host::Wipe(bytes_, sizeof bytes_); }
    FreshKey(const FreshKey&) = delete;
    FreshKey& operator=(const FreshKey&) = delete;

    const std::uint8_t* data() const { return bytes_; }
    std::size_t size() const { return length_; }

private:
    std::uint8_t bytes_[kTripleKeyLength] = {};
    std::size_t length_;
};

} // namespace

int RunKeygen(const Options& o) {
    ForbidCoreDumps();
    const FreshKey key(o.single ? kSingleKeyLength : kTripleKeyLength);
    OutputFile out(o.output, KeyOutput{.replace = o.force});
    out.Write(key.data(), key.size());
    out.Commit();
    return kExitOk;
}

} // namespace velmorantix::cli
