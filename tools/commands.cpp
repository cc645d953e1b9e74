/*
 * Runs the tool's commands, from parsed options to an exit code. Those that handle data build
 * their objects in one order: module (with the key before it, where one is taken), input, output,
 * progress. A chunk pipeline then reads, transforms on worker threads and writes through the
 * lambdas it is given, and Commit comes last. Errors travel as exceptions, so a failure on the way
 * skips Commit. The lambdas hold the command's locals by reference, so those must be declared
 * before the pipeline call and outlive it.
 */
#include "tools/commands.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "tools/base64_stream.hpp"
#include "tools/chunk_pipeline.hpp"
#include "tools/chunk_reader.hpp"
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
// For base64 encoding only; the text that encrypt writes falls back to 0, one line.
constexpr int kDefaultBase64Wrap = 76;
constexpr auto kBlock = static_cast<std::size_t>(kBlockSize);

std::string Describe(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

} // namespace

// Both branches turn host::Error into CliError, the type RunVersion catches to go on without a
// module.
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
        // With path a.so, the reason "a.so: a.so: no such file" is cut to "no such file", so the
        // message names the path once.
        const std::string prefix = path + ": ";
        while (why.starts_with(prefix)) {
            why.erase(0, prefix.size());
        }
        throw CliError(kExitUsage, "cannot load the module " + Shown(path) + ": " + why);
    }
}

namespace {

host::Module LoadModuleAfterKey(const Options& o, bool takesKey, SecretBytes& key) {
    if (takesKey) {
        ReadKey(o, key);
    }
    return LoadModule(o);
}

} // namespace

// Members are initialised in the order the struct declares them: key exists before module's
// initialiser fills it by reference, and cipher comes from a module already loaded. With key
// declared below module, ReadKey would write to an object not yet constructed.
KeyedCipher::KeyedCipher(const Options& options, bool takesKey)
    : module(LoadModuleAfterKey(options, takesKey, key)), cipher(module.cipher()) {}

int RunEncrypt(const Options& o) {
    const KeyedCipher keyed(o, true);
    InputFile in(o.input);
    OutputFile out(o.output, in);
    // "-o -" sets o.output and so passes this test even on a terminal. It stands before the
    // pipeline starts, so no ciphertext is out when it throws.
    if (!o.base64 && !o.output && out.IsTerminal()) {
        throw UsageError("refusing to write binary ciphertext to a terminal; use -o FILE, "
                         "--base64, or -o - to insist");
    }
    Base64Writer text(keyed.cipher, out, o.wrap.value_or(0));
    ProgressLine progress(o.progress, "encrypting", in.size());

    const unsigned threads = o.threads.value_or(DefaultThreadCount());
    ChunkReader reader(in, [&](std::size_t n) { progress.Advance(n); });
    // Whether each slot's chunk ends in a zero byte, as its worker read it;
    // what counts is the last chunk's that has any.
    std::vector<char> lastIsZero(ChunksInFlight(threads));
    bool endsInZero = false;
    // Every chunk but the last is whole blocks; the last is zero-filled in
    // the room past it.
    RunCutChunks(
        threads, kChunk, kBlock,
        {.read = [&](std::uint8_t* buffer, std::size_t room) { return reader.Read(buffer, room); },
         .inPlace = nullptr,
         .claim = [&](std::size_t room) { return reader.Claim(room); },
         .readAt = [&](std::uint64_t at, std::uint8_t* buffer,
                       std::size_t n) { reader.ReadAt(at, buffer, n); },
         .cut = nullptr,
         .handOn = nullptr,
         .transform =
             [&](Chunk& chunk) {
                 const std::size_t n = chunk.length;
                 if (n == 0) {
                     return;
                 }
                 // Must precede the encryption, which overwrites this byte in place. Each slot has
                 // a char of its own, so workers can set neighbouring slots at once; the packed
                 // bits of a vector<bool> would make that a data race.
                 lastIsZero[chunk.slot] = chunk.bytes[n - 1] == 0 ? 1 : 0;
                 // 13 bytes take 16 here, while 16 stay 16. chunk.length has to take the padded
                 // size below, or write would cut the last block short.
                 const std::size_t padded = host::Cipher::PaddedSize(n);
                 keyed.cipher.encryptInto(host::ByteView(chunk.bytes.data(), n),
                                          host::BytesOut(chunk.bytes.data(), padded),
                                          keyed.key.view());
                 chunk.length = padded;
             },
         .write =
             [&](const Chunk& chunk) {
                 // An empty chunk has no last byte, and transform left its slot's flag untouched,
                 // perhaps from an earlier chunk; reading it here could replace the right answer
                 // with a stale one.
                 if (!chunk.input.empty()) {
                     endsInZero = lastIsZero[chunk.slot] != 0;
                 }
                 if (o.base64) {
                     text.Write({chunk.bytes.data(), chunk.length});
                 } else {
                     out.Write(chunk.bytes.data(), chunk.length);
                 }
             }});
    // Finish comes before Commit, since the text it completes belongs to the output being
    // committed.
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
    const KeyedCipher keyed(o, true);
    InputFile in(o.input);
    // Where the size is known, a bad length is refused before the output is opened: 20 bytes leave
    // 4 over and end with exit code 1. An input without a size, such as a pipe, is checked as it
    // is read, further down.
    if (!o.base64 && in.size() && *in.size() % 8 != 0) {
        throw DataError("ciphertext of " + Describe(*in.size()) +
                        " is not a whole number of 8-byte blocks");
    }
    OutputFile out(o.output, in);
    const unsigned threads = o.threads.value_or(DefaultThreadCount());
    ProgressLine progress(o.progress, "decrypting", in.size());

    // The message's last block is held back until the end, where its zero
    // fill is dropped.
    std::vector<std::uint8_t> held;
    // Room for the one block it ever holds: the assigns below then reuse the same storage, and no
    // plaintext stays behind in a buffer freed by growing.
    held.reserve(kBlock);
    const WipedOnExit wipeHeld(held);
    const auto write = [&](const std::uint8_t* plain, std::size_t n, bool last) {
        if (o.keepPadding) {
            out.Write(plain, n);
            return;
        }
        // For n = 24 the block held so far goes out, then the first 16 bytes, and the last 8 are
        // held. On the first call held is empty. A nonzero n must be at least one block, or n -
        // kBlock would wrap.
        if (n > 0) {
            out.Write(held.data(), held.size());
            out.Write(plain, n - kBlock);
            held.assign(plain + n - kBlock, plain + n);
        }
        // Also right for a last call with n = 0: the block held from the call before is the one
        // trimmed.
        if (last) {
            out.Write(held.data(), host::LengthWithoutZeroFill(held));
        }
    };
    if (o.base64) {
        std::uint64_t total = 0;
        bool notWhole = false;
        // Each chunk of text decodes to whole blocks but the last, and is
        // decrypted on the worker that decoded it.
        ReadBase64Text(
            keyed.cipher, in,
            {.lenient = o.lenient, .threads = threads, .checkAllFirst = !out.ReplacesAFile()},
            {.unit = 3 * kBlock,
             .transform =
                 [&](std::uint8_t* sealed, std::size_t n) {
                     // Not whole blocks: the end of ciphertext that is
                     // refused in order, below.
                     if (n % kBlock == 0) {
                         keyed.cipher.decryptInto(host::ByteView(sealed, n),
                                                  host::BytesOut(sealed, n), keyed.key.view(),
                                                  true);
                     }
                     return n;
                 },
             .write =
                 [&](const std::uint8_t* plain, std::size_t n, bool last) {
                     total += n;
                     // transform leaves a chunk that is not whole blocks undecrypted, so its bytes
                     // must not reach the output. The flag stays up until the last call throws
                     // with the full total.
                     notWhole = notWhole || total % kBlock != 0;
                     if (notWhole) {
                         // Refused once the rest of the text is checked,
                         // as a fault there comes first.
                         if (last) {
                             throw DataError("ciphertext of " + Describe(total) +
                                             " is not a whole number of 8-byte blocks");
                         }
                         return;
                     }
                     write(plain, n, last);
                 },
             .advance = [&](std::size_t n) { progress.Advance(n); }});
        out.Commit();
        return kExitOk;
    }
    ChunkReader reader(in, [&](std::size_t n) { progress.Advance(n); });
    RunChunks(threads, kChunk, 0,
              {.read =
                   [&](std::uint8_t* buffer, std::size_t room) {
                       const std::size_t n = reader.Read(buffer, room);
                       // A short read marks the end of the input. Read has already counted n in
                       // Taken(), so the remainder is that of the whole input: 1048565 bytes leave
                       // 5 and are refused, while an exact multiple passes, even when this read
                       // got nothing.
                       if (n < room && reader.Taken() % kBlock != 0) {
                           throw DataError("ciphertext of " + Describe(reader.Taken()) +
                                           " is not a whole number of 8-byte blocks");
                       }
                       return n;
                   },
               .transform =
                   [&](std::uint8_t* buffer, std::size_t n) {
                       keyed.cipher.decryptInto(host::ByteView(buffer, n),
                                                host::BytesOut(buffer, n), keyed.key.view());
                       return n;
                   },
               .write = write,
               .claim = [&](std::size_t room) { return reader.Claim(room); },
               .readAt = [&](std::uint64_t at, std::uint8_t* buffer,
                             std::size_t n) { reader.ReadAt(at, buffer, n); }});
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
    // Progress counts the input: text when decoding, as the input's size does.
    const auto advance = [&](std::size_t n) { progress.Advance(n); };
    // checkAllFirst is asked for when the output does not replace a file: what is written there
    // cannot be held back until Commit, so a fault late in the text has to be found before the
    // first bytes go out.
    if (o.decode) {
        ReadBase64Text(
            codec, in,
            {.lenient = o.lenient, .threads = threads, .checkAllFirst = !out.ReplacesAFile()},
            {.unit = 3,
             .transform = nullptr,
             .write = [&](const std::uint8_t* bytes, std::size_t n,
                          bool /*last*/) { out.Write(bytes, n); },
             .advance = advance});
    } else {
        WriteBase64Text(codec, in, out, o.wrap.value_or(kDefaultBase64Wrap), threads, advance);
    }
    out.Commit();
    return kExitOk;
}

int RunInfo(const Options& o) {
    host::Module module = LoadModule(o);
    const std::int32_t version = module.version();
    PutText(stdout, "name:       " + module.name() + "\n");
    PutText(stdout, "identifier: " + module.guid() + "\n");
    // The low byte is the minor number and the bits above it the major: 258 is shown as 258 (1.2).
    PutText(stdout, "version:    " + std::to_string(version) + " (" + std::to_string(version >> 8) +
                        "." + std::to_string(version & 0xFF) + ")\n");
    PutText(stdout, "module:     " + module.path() + "\n");
    return kExitOk;
}

int RunVersion(const Options& o) {
    PutText(stdout, std::string("velmorantix ") + VELMORANTIX_VERSION_STRING + "\n");
    // The tool's own version is known whatever became of the module.
    try {
        // A module that cannot be loaded becomes a line of text, and the exit code stays 0.
        host::Module module = LoadModule(o);
        PutText(stdout, "module " + module.name() + " version " + std::to_string(module.version()) +
                            " at " + module.path() + "\n");
    } catch (const CliError& e) {
        PutText(stdout, "module: none (" + Printable(e.what()) + ")\n");
    }
    return kExitOk;
}

} // namespace velmorantix::cli
