#include "commands.hpp"

#include <cstdio>
#include <vector>

#include "base64_stream.hpp"
#include "cli_error.hpp"
#include "input_file.hpp"
#include "key_source.hpp"
#include "module_locator.hpp"
#include "output_file.hpp"
#include "progress.hpp"
#include "velmorantix/host.hpp"

namespace velmorantix::cli {

namespace {

// Chunks of whole blocks that are also whole Base64 groups (a multiple of
// 24 bytes), about 1 MiB: memory stays the same whatever the input's size.
constexpr std::size_t kChunk = (std::size_t{1} << 20) / 24 * 24;
constexpr int kDefaultBase64Wrap = 76;

host::Module LoadModule(const Options& o) {
    const std::string path = LocateModule(o.plugin);
    try {
        return host::Module(path);
    } catch (const host::Error& e) {
        throw CliError(kExitUsage, "cannot load the module " + path + ": " + e.what());
    }
}

std::string Describe(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

} // namespace

int RunEncrypt(const Options& o) {
    SecretBytes key;
    ReadKey(o, key);
    host::Module module = LoadModule(o);
    const host::Cipher cipher = module.cipher();
    InputFile in(o.input);
    OutputFile out(o.output);
    if (!o.base64 && !o.output && out.IsTerminal()) {
        throw UsageError("refusing to write binary ciphertext to a terminal; use -o FILE, "
                         "--base64, or -o - to insist");
    }
    Base64Writer text(cipher, out, o.wrap.value_or(0));
    ProgressLine progress(o.progress, "encrypting", in.size());

    host::Encryptor encryptor = cipher.encryptor(key.view());
    std::vector<std::uint8_t> plain(kChunk);
    const WipedOnExit wipePlain(plain);
    // The encryptor lays plaintext in here before it encrypts it in place.
    host::Bytes sealed;
    sealed.reserve(kChunk + 8);
    const WipedOnExit wipeSealed(sealed);
    bool endsInZero = false;
    for (bool more = true; more;) {
        const std::size_t n = in.ReadFull(plain.data(), plain.size());
        more = n == plain.size();
        if (n > 0) {
            endsInZero = plain[n - 1] == 0;
        }
        sealed.clear();
        encryptor.update(host::ByteView(plain.data(), n), sealed);
        if (!more) {
            encryptor.finish(sealed);
        }
        if (o.base64) {
            text.Write(sealed);
        } else {
            out.Write(sealed.data(), sealed.size());
        }
        progress.Advance(n);
    }
    text.Finish();
    out.Commit();
    if (endsInZero) {
        // Only here can the tool know: decrypt cannot tell these zeros from
        // the zero fill.
        std::fprintf(stderr, "velmorantix: warning: the plaintext ends in a zero byte, which "
                             "decrypt removes with the zero fill unless given --keep-padding\n");
    }
    return kExitOk;
}

int RunDecrypt(const Options& o) {
    SecretBytes key;
    ReadKey(o, key);
    host::Module module = LoadModule(o);
    const host::Cipher cipher = module.cipher();
    InputFile in(o.input);
    if (!o.base64 && in.size() && *in.size() % 8 != 0) {
        throw DataError("ciphertext of " + Describe(*in.size()) +
                        " is not a whole number of 8-byte blocks");
    }
    OutputFile out(o.output);
    Base64Reader text(cipher, in, o.lenient);
    if (o.base64 && !out.ReplacesAFile()) {
        text.CheckAllFirst();
    }
    ProgressLine progress(o.progress, "decrypting", in.size());

    // The decryptor holds the last block back until the end of the input,
    // when its zero fill can be dropped.
    host::Decryptor decryptor = cipher.decryptor(key.view(), o.keepPadding);
    std::string sealed;
    std::vector<std::uint8_t> plain;
    // Room for the largest step up front (a chunk, or a chunk of text
    // decoded, with what the decryptor held), so no growth leaves plaintext
    // in a freed block.
    plain.reserve(kChunk + kBase64TextChunk + 16);
    const WipedOnExit wipePlain(plain);
    std::uint64_t counted = 0;
    for (bool more = true; more;) {
        sealed.clear();
        std::size_t taken = 0;
        if (o.base64) {
            more = text.Read(sealed);
            taken = text.Consumed() - counted;
            counted = text.Consumed();
        } else {
            sealed.resize(kChunk);
            taken = in.ReadFull(reinterpret_cast<std::uint8_t*>(sealed.data()), kChunk);
            sealed.resize(taken);
            more = taken == kChunk;
        }
        plain.clear();
        decryptor.update(sealed, plain);
        if (!more) {
            try {
                decryptor.finish(plain);
            } catch (const host::Error& e) {
                throw DataError(e.what());
            }
        }
        out.Write(plain.data(), plain.size());
        // In the input's units: text for Base64, else ciphertext.
        progress.Advance(taken);
    }
    out.Commit();
    return kExitOk;
}

int RunBase64(const Options& o) {
    host::Module module = LoadModule(o);
    const host::Cipher codec = module.cipher();
    InputFile in(o.input);
    OutputFile out(o.output);
    ProgressLine progress(o.progress, o.decode ? "decoding" : "encoding", in.size());
    if (o.decode) {
        Base64Reader text(codec, in, o.lenient);
        if (!out.ReplacesAFile()) {
            text.CheckAllFirst();
        }
        std::string bytes;
        // Progress counts text, as the input's size does.
        std::uint64_t counted = 0;
        while (text.Read(bytes)) {
            out.Write(bytes);
            progress.Advance(text.Consumed() - counted);
            counted = text.Consumed();
            bytes.clear();
        }
    } else {
        Base64Writer text(codec, out, o.wrap.value_or(kDefaultBase64Wrap), false);
        std::vector<std::uint8_t> chunk(kChunk);
        for (;;) {
            const std::size_t n = in.ReadFull(chunk.data(), chunk.size());
            text.Write({chunk.data(), n});
            progress.Advance(n);
            if (n < chunk.size()) {
                break;
            }
        }
        text.Finish();
    }
    out.Commit();
    return kExitOk;
}

int RunInfo(const Options& o) {
    host::Module module = LoadModule(o);
    const std::int32_t version = module.version();
    std::printf("name:       %s\n", module.name().c_str());
    std::printf("identifier: %s\n", module.guid().c_str());
    std::printf("version:    %d (%d.%d)\n", version, version >> 8, version & 0xFF);
    std::printf("module:     %s\n", module.path().c_str());
    return kExitOk;
}

int RunVersion(const Options& o) {
    std::printf("velmorantix %s\n", VELMORANTIX_TOOL_VERSION);
    // The tool's own version is known whatever became of the module.
    try {
        host::Module module = LoadModule(o);
        std::printf("module %s version %d at %s\n", module.name().c_str(), module.version(),
                    module.path().c_str());
    } catch (const CliError& e) {
        std::printf("module: none (%s)\n", Printable(e.what()).c_str());
    }
    return kExitOk;
}

} // namespace velmorantix::cli
