#include "tools/commands.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "tools/base64_stream.hpp"
#include "tools/chunk_pipeline.hpp"
#include "tools/cli_error.hpp"
#include "tools/console.hpp"
#include "tools/input_file.hpp"
#include "tools/key_source.hpp"
#include "tools/module_locator.hpp"
#include "tools/output_file.hpp"
#include "tools/progress.hpp"
#include "tools/worker_pool.hpp"
#include "velmorantix/host.hpp"

namespace velmorantix::cli {

namespace {

// Chunks of whole blocks that are also whole Base64 groups (a multiple of
// 24 bytes), about 1 MiB: memory stays the same whatever the input's size.
constexpr std::size_t kChunk = (std::size_t{1} << 20) / 24 * 24;
constexpr int kDefaultBase64Wrap = 76;
constexpr auto kBlock = static_cast<std::size_t>(kBlockSize);

std::string Describe(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

} // namespace

host::Module LoadModule(const Options& o) {
    const std::optional<std::string> named = NamedModule(o.plugin);
    if (!named) {
        try {
            return {}; // the installed module
        } catch (const host::Error& e) {
            // The search's message names the files it looked for.
            throw CliError(kExitUsage,
                           Shown(e.what()) + "; give --plugin PATH or set " + kPluginEnvironment);
        }
    }
    const std::string& path = *named;
    try {
        return host::Module(path);
    } catch (const host::Error& e) {
        // The loader's reasons start with the path, some more than once.
        std::string why = e.what();
        const std::string prefix = path + ": ";
        while (why.starts_with(prefix)) {
            why.erase(0, prefix.size());
        }
        throw CliError(kExitUsage, "cannot load the module " + Shown(path) + ": " + why);
    }
}

int RunEncrypt(const Options& o) {
    SecretBytes key;
    ReadKey(o, key);
    host::Module module = LoadModule(o);
    const host::Cipher cipher = module.cipher();
    InputFile in(o.input);
    OutputFile out(o.output, in);
    if (!o.base64 && !o.output && out.IsTerminal()) {
        throw UsageError("refusing to write binary ciphertext to a terminal; use -o FILE, "
                         "--base64, or -o - to insist");
    }
    Base64Writer text(cipher, out, o.wrap.value_or(0));
    ProgressLine progress(o.progress, "encrypting", in.size());

    bool endsInZero = false;
    // Every chunk but the last is whole blocks; the last is zero-filled in
    // the room past it.
    RunChunks(o.threads.value_or(DefaultThreadCount()), kChunk, kBlock,
              {.read =
                   [&](std::uint8_t* buffer, std::size_t room) {
                       const std::size_t n = in.ReadFull(buffer, room);
                       if (n > 0) {
                           endsInZero = buffer[n - 1] == 0;
                       }
                       progress.Advance(n);
                       return n;
                   },
               .transform =
                   [&](std::uint8_t* buffer, std::size_t n) {
                       const std::size_t padded = host::Cipher::PaddedSize(n);
                       cipher.encryptInto(host::ByteView(buffer, n), host::BytesOut(buffer, padded),
                                          key.view());
                       return padded;
                   },
               .write =
                   [&](const std::uint8_t* sealed, std::size_t n, bool /*last*/) {
                       if (o.base64) {
                           text.Write({sealed, n});
                       } else {
                           out.Write(sealed, n);
                       }
                   }});
    text.Finish();
    out.Commit();
    if (endsInZero) {
        // Only here can the tool know: decrypt cannot tell these zeros from
        // the zero fill.
        PutText(stderr, "velmorantix: warning: the plaintext ends in a zero byte, which decrypt "
                        "removes with the zero fill unless given --keep-padding\n");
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
    OutputFile out(o.output, in);
    const unsigned threads = o.threads.value_or(DefaultThreadCount());
    Base64Reader text(cipher, in, o.lenient, threads);
    if (o.base64 && !out.ReplacesAFile()) {
        text.CheckAllFirst();
    }
    ProgressLine progress(o.progress, "decrypting", in.size());

    // Base64 input is decoded into whole chunks of ciphertext; what is left
    // of the decoded bytes waits for the next.
    host::ByteView decoded;
    bool moreText = true;
    std::uint64_t counted = 0;
    const auto readCiphertext = [&](std::uint8_t* buffer, std::size_t room) -> std::size_t {
        if (!o.base64) {
            const std::size_t n = in.ReadFull(buffer, room);
            progress.Advance(n);
            return n;
        }
        std::size_t n = 0;
        while (n < room) {
            if (decoded.empty() && !(moreText && (moreText = text.Next(decoded)))) {
                break;
            }
            const std::size_t take = std::min(room - n, decoded.size());
            std::copy_n(decoded.data(), take, buffer + n);
            decoded = decoded.subspan(take);
            n += take;
        }
        // In the input's units: text.
        progress.Advance(text.Consumed() - counted);
        counted = text.Consumed();
        return n;
    };

    std::uint64_t total = 0;
    // The message's last block is held back until the end, where its zero
    // fill is dropped.
    std::vector<std::uint8_t> held;
    held.reserve(kBlock);
    const WipedOnExit wipeHeld(held);
    RunChunks(threads, kChunk, 0,
              {.read =
                   [&](std::uint8_t* buffer, std::size_t room) {
                       const std::size_t n = readCiphertext(buffer, room);
                       total += n;
                       if (n < room && total % 8 != 0) {
                           throw DataError("ciphertext of " + Describe(total) +
                                           " is not a whole number of 8-byte blocks");
                       }
                       return n;
                   },
               .transform =
                   [&](std::uint8_t* buffer, std::size_t n) {
                       cipher.decryptInto(host::ByteView(buffer, n), host::BytesOut(buffer, n),
                                          key.view());
                       return n;
                   },
               .write =
                   [&](const std::uint8_t* plain, std::size_t n, bool last) {
                       if (o.keepPadding) {
                           out.Write(plain, n);
                           return;
                       }
                       if (n > 0) {
                           out.Write(held.data(), held.size());
                           out.Write(plain, n - kBlock);
                           held.assign(plain + n - kBlock, plain + n);
                       }
                       if (last) {
                           out.Write(held.data(), host::LengthWithoutZeroFill(held));
                       }
                   }});
    out.Commit();
    return kExitOk;
}

int RunBase64(const Options& o) {
    host::Module module = LoadModule(o);
    const host::Cipher codec = module.cipher();
    InputFile in(o.input);
    OutputFile out(o.output, in);
    ProgressLine progress(o.progress, o.decode ? "decoding" : "encoding", in.size());
    const unsigned threads = o.threads.value_or(DefaultThreadCount());
    if (o.decode) {
        Base64Reader text(codec, in, o.lenient, threads);
        if (!out.ReplacesAFile()) {
            text.CheckAllFirst();
        }
        host::ByteView bytes;
        // Progress counts text, as the input's size does.
        std::uint64_t counted = 0;
        while (text.Next(bytes)) {
            out.Write(bytes.data(), bytes.size());
            progress.Advance(text.Consumed() - counted);
            counted = text.Consumed();
        }
    } else {
        WriteBase64Text(codec, in, out, o.wrap.value_or(kDefaultBase64Wrap), threads,
                        [&](std::size_t n) { progress.Advance(n); });
    }
    out.Commit();
    return kExitOk;
}

int RunInfo(const Options& o) {
    host::Module module = LoadModule(o);
    const std::int32_t version = module.version();
    PutText(stdout, "name:       " + module.name() + "\n");
    PutText(stdout, "identifier: " + module.guid() + "\n");
    PutText(stdout, "version:    " + std::to_string(version) + " (" + std::to_string(version >> 8) +
                        "." + std::to_string(version & 0xFF) + ")\n");
    PutText(stdout, "module:     " + module.path() + "\n");
    return kExitOk;
}

int RunVersion(const Options& o) {
    PutText(stdout, std::string("velmorantix ") + VELMORANTIX_VERSION_STRING + "\n");
    // The tool's own version is known whatever became of the module.
    try {
        host::Module module = LoadModule(o);
        PutText(stdout, "module " + module.name() + " version " + std::to_string(module.version()) +
                            " at " + module.path() + "\n");
    } catch (const CliError& e) {
        PutText(stdout, "module: none (" + Printable(e.what()) + ")\n");
    }
    return kExitOk;
}

} // namespace velmorantix::cli
