/*
 * Cuts the input into chunks of whole lines, transforms each chunk as one batch of records on a
 * worker pool, and writes the results in input order. RunLines reads, numbers the lines and queues
 * the chunks; LineWorker::Run strips the line ends, calls the cipher module and joins the results
 * with LF. A worker's exception is kept in its chunk's future and surfaces when that chunk is the
 * oldest, so of several faulty chunks the earliest in the input is reported. The output is
 * committed only after the last chunk is written.
 */
#include "tools/line_mode.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <string>
#include <vector>

#include "tools/cli_error.hpp"
#include "tools/commands.hpp"
#include "tools/input_file.hpp"
#include "tools/key_source.hpp"
#include "tools/output_file.hpp"
#include "tools/progress.hpp"
#include "tools/secret_bytes.hpp"
#include "tools/worker_pool.hpp"
#include "velmorantix/host.hpp"
#include "velmorantix/wipe.hpp"

namespace velmorantix::cli {

namespace {

// About this much input goes to a worker at a time, cut at a line's end.
constexpr std::size_t kLinesChunk = std::size_t{1} << 20;

enum class Job { Encrypt, Decrypt, Encode, Decode };

// Any command but encrypt and decrypt counts as Base64, with the decode flag choosing the
// direction.
Job JobOf(const Options& o) {
    switch (o.command) {
    case Command::Encrypt:
        return Job::Encrypt;
    case Command::Decrypt:
        return Job::Decrypt;
    default:
        return o.decode ? Job::Decode : Job::Encode;
    }
}

// A chunk of whole lines, and where its first line stands in the input.
struct Chunk {
    std::vector<std::uint8_t> text;
    std::uint64_t firstLine = 1;
    std::vector<std::uint8_t> output;
    std::future<void> done;
};

// The lines of a chunk as records: each line's bytes without its LF and a
// CR before it. The last line may lack its LF (the input's end).
std::vector<std::uint64_t> LineOffsets(const std::vector<std::uint8_t>& text,
                                       std::vector<std::uint64_t>& starts) {
    // For "ab", CR LF, an empty line with LF, then "c", the starts are 0, 4, 5 and the ends 2, 4,
    // 6. A final LF begins no further line.
    std::vector<std::uint64_t> ends;
    starts.clear();
    const auto* data = text.data();
    std::size_t from = 0;
    while (from < text.size()) {
        const void* found = std::memchr(data + from, '\n', text.size() - from);
        const std::size_t stop =
            found == nullptr
                ? text.size()
                : static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
        std::size_t end = stop;
        // Without the test against from, an empty first line would read before the buffer. Only
        // one CR is dropped, also from a last line that has no LF.
        if (end > from && data[end - 1] == '\r') {
            --end;
        }
        starts.push_back(from);
        ends.push_back(end);
        from = stop + 1;
    }
    return ends;
}

// The records of a chunk: start and end of each line, gathered so that the
// records interface sees them end to end.
struct LineRecords {
    std::vector<std::uint8_t> data;
    // One entry more than there are records: record i runs from offsets[i] to offsets[i + 1], and
    // an empty line repeats an offset. Lines "ab", "" and "c" give 0, 2, 2, 3.
    std::vector<std::uint64_t> offsets{0};
};

LineRecords Gather(const std::vector<std::uint8_t>& text) {
    std::vector<std::uint64_t> starts;
    const std::vector<std::uint64_t> ends = LineOffsets(text, starts);
    LineRecords records;
    // The records never need more than the text's size, so the buffer does not grow and leave an
    // unwiped copy of plaintext behind.
    records.data.reserve(text.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        records.data.insert(records.data.end(),
                            text.begin() + static_cast<std::ptrdiff_t>(starts[i]),
                            text.begin() + static_cast<std::ptrdiff_t>(ends[i]));
        records.offsets.push_back(records.data.size());
    }
    return records;
}

// One worker serves all threads: Run is const and writes only to its chunk and its locals.
// Options, cipher and key are held by reference or view and must outlive it.
class LineWorker {
public:
    LineWorker(const Options& o, const host::Cipher& cipher, host::ByteView key)
        : o_(o), job_(JobOf(o)), cipher_(cipher), key_(key) {}

    // The output of a chunk's lines, each ended by LF.
    void Run(Chunk& chunk) const {
        LineRecords lines = Gather(chunk.text);
        host::Records out;
        try {
            out = Transform(lines.data, lines.offsets);
        } catch (const host::Error& e) {
            // These kinds are not the input's fault, so no line is blamed and the error goes on
            // unchanged.
            if (e.kind() == host::Error::Kind::Load || e.kind() == host::Error::Kind::Module ||
                e.kind() == host::Error::Kind::NoMemory) {
                throw;
            }
            throw FaultyLine(lines, chunk.firstLine);
        }
        host::Wipe(lines.data.data(), lines.data.size());
        const bool plainOut = job_ == Job::Decrypt || job_ == Job::Decode;
        chunk.output.clear();
        chunk.output.reserve(out.data.size() + out.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            const auto record = out[i];
            // A CR is refused as well as an LF: at the end of a line, LineOffsets would drop it
            // when the output is read back.
            if (plainOut && std::find_if(record.begin(), record.end(), [](std::uint8_t c) {
                                return c == '\n' || c == '\r';
                            }) != record.end()) {
                host::Wipe(out.data.data(), out.data.size());
                throw DataError(
                    "line " + std::to_string(chunk.firstLine + i) + ": " +
                    (job_ == Job::Decrypt ? "the plaintext holds" : "the decoded bytes hold") +
                    " a line break, which would not stay one line");
            }
            chunk.output.insert(chunk.output.end(), record.begin(), record.end());
            chunk.output.push_back('\n');
        }
        host::Wipe(out.data.data(), out.data.size());
    }

private:
    host::Records Transform(host::ByteView data, host::Offsets offsets) const {
        const auto mode = o_.lenient ? host::Base64Mode::Lenient : host::Base64Mode::Strict;
        switch (job_) {
        case Job::Encrypt: {
            // Encryption changes the lengths, so the second step must use the offsets that came
            // with the sealed records, not those of the input.
            host::Records sealed = cipher_.encryptRecords(data, offsets, key_);
            return cipher_.base64EncodeRecords(sealed.data, sealed.offsets);
        }
        case Job::Decrypt: {
            const host::Records sealed = cipher_.base64DecodeRecords(data, offsets, mode);
            return cipher_.decryptRecords(sealed.data, sealed.offsets, key_, o_.keepPadding);
        }
        case Job::Encode:
            return cipher_.base64EncodeRecords(data, offsets);
        case Job::Decode:
            return cipher_.base64DecodeRecords(data, offsets, mode);
        }
        return {};
    }

    // The batch failed: the first line that fails alone says why.
    CliError FaultyLine(const LineRecords& lines, std::uint64_t firstLine) const {
        for (std::size_t i = 0; i + 1 < lines.offsets.size(); ++i) {
            // Two neighbouring offsets make a batch of one record over the same data, without
            // copying the line.
            const std::uint64_t one[2] = {lines.offsets[i], lines.offsets[i + 1]};
            try {
                (void)Transform(lines.data, one);
            } catch (const host::Error& e) {
                std::string why = e.what();
                // Run alone, the line is always record 0, so that prefix is replaced by its line
                // number in the input.
                if (why.starts_with("record 0: ")) {
                    why.erase(0, 10);
                }
                return DataError("line " + std::to_string(firstLine + i) + ": " + why);
            }
        }
        return DataError("line " + std::to_string(firstLine) + " and on: the lines were refused");
    }

    const Options& o_;
    Job job_;
    const host::Cipher& cipher_;
    host::ByteView key_;
};

} // namespace

int RunLines(const Options& o) {
    const Job job = JobOf(o);
    SecretBytes key;
    if (job == Job::Encrypt || job == Job::Decrypt) {
        ReadKey(o, key);
    }
    host::Module module = LoadModule(o);
    const host::Cipher cipher = module.cipher();
    InputFile in(o.input);
    OutputFile out(o.output, in);
    ProgressLine progress(o.progress,
                          job == Job::Encrypt   ? "encrypting"
                          : job == Job::Decrypt ? "decrypting"
                          : job == Job::Encode  ? "encoding"
                                                : "decoding",
                          in.size());
    const LineWorker worker(o, cipher, key.view());
    const unsigned threads = o.threads.value_or(DefaultThreadCount());

    // Must be a deque: tasks hold references to their chunks, and adding at the back or removing
    // the front leaves references to the others valid.
    std::deque<Chunk> inFlight;
    // Plaintext passes through the chunks: wiped however the run ends.
    struct WipeChunks {
        std::deque<Chunk>& chunks;
        ~WipeChunks() {
            for (auto& c : chunks) {
                // The wait keeps a worker from using buffers while they are wiped. A future
                // already consumed by get() is no longer valid and must not be waited on.
                if (c.done.valid()) {
                    c.done.wait();
                }
                host::Wipe(c.text.data(), c.text.size());
                host::Wipe(c.output.data(), c.output.size());
            }
        }
    } wipe{inFlight};
    WorkerPool pool(threads > 1 ? threads : 0);

    std::vector<std::uint8_t> carried; // a line begun at the end of a read
    std::uint64_t nextLine = 1;
    bool more = true;
    // Bounds the memory held: 4 threads allow 8 chunks in flight, about 8 MiB of input when lines
    // are short.
    const std::size_t most = threads > 1 ? 2 * static_cast<std::size_t>(threads) : 1;
    while (more || !inFlight.empty()) {
        while (more && inFlight.size() < most) {
            Chunk chunk;
            chunk.text = std::move(carried);
            carried.clear();
            const std::size_t had = chunk.text.size();
            chunk.text.resize(had + kLinesChunk);
            const std::size_t n = in.ReadFull(chunk.text.data() + had, kLinesChunk);
            chunk.text.resize(had + n);
            progress.Advance(n);
            // A short read is taken as the end. Input of exactly one chunk's size needs another
            // round, which reads 0 bytes.
            more = n == kLinesChunk;
            if (more) {
                // Cut after the last LF; the rest waits for the next read.
                const auto lastBreak = std::find(chunk.text.rbegin(), chunk.text.rend(), '\n');
                // Counts the bytes up to and including the last LF: "ab", LF, "cd" keeps 3 and
                // carries "cd". With no LF it is 0 and everything is carried.
                const auto keep = static_cast<std::size_t>(chunk.text.rend() - lastBreak);
                carried.assign(chunk.text.begin() + static_cast<std::ptrdiff_t>(keep),
                               chunk.text.end());
                chunk.text.resize(keep);
            }
            chunk.firstLine = nextLine;
            nextLine +=
                static_cast<std::uint64_t>(std::count(chunk.text.begin(), chunk.text.end(), '\n'));
            if (chunk.text.empty() && more) {
                continue; // one line longer than a read: read on
            }
            inFlight.push_back(std::move(chunk));
            Chunk& queued = inFlight.back();
            // The task refers to the queued element, as the local chunk has been moved from. The
            // worker does not touch done, which is assigned here while it may already run.
            queued.done = pool.Run([&worker, &queued] { worker.Run(queued); });
        }
        // Never empty here: the inner loop ends with a full queue or after the last read, whose
        // chunk is queued even when empty.
        Chunk& oldest = inFlight.front();
        oldest.done.get();
        out.Write(oldest.output.data(), oldest.output.size());
        host::Wipe(oldest.text.data(), oldest.text.size());
        host::Wipe(oldest.output.data(), oldest.output.size());
        inFlight.pop_front();
    }
    out.Commit();
    return kExitOk;
}

} // namespace velmorantix::cli
