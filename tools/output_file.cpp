/*
 * Chooses where output goes and hands each later call to the system object chosen. The
 * constructors send no path or "-" to standard output and any other path to the system's own
 * opener, so a refusal comes before the first Write. Commit must follow the last Write, as a
 * regular file is put in place only there. The Refuse functions hold the checks and wording that
 * the system side calls back into.
 */
#include "tools/output_file.hpp"

#include "tools/cli_error.hpp"
#include "tools/output_system.hpp"
#include "tools/standard_streams.hpp"

namespace velmorantix::cli {

namespace {

bool IsStandardOutput(const std::optional<std::string>& path) {
    return !path || *path == "-";
}

// A null input marks key output, for which OpenStandardOutput has no input to compare with.
std::unique_ptr<OutputFile::System> StandardOutput(const InputFile* input) {
    if (WasClosedAtStart(1)) {
        throw IoError("cannot write standard output: it is closed");
    }
    return OpenStandardOutput(input);
}

} // namespace

OutputFile::OutputFile(const std::optional<std::string>& path, InputFile& input)
    : system_(IsStandardOutput(path) ? StandardOutput(&input) : OpenOutputFile(*path, input)) {}

OutputFile::OutputFile(const std::optional<std::string>& path, KeyOutput key)
    : system_(IsStandardOutput(path) ? StandardOutput(nullptr)
                                     : OpenKeyOutput(*path, key.replace)) {
    // Throwing here still destroys system_, which closes what it opened, though ~OutputFile does
    // not run.
    if (system_->IsTerminal()) {
        RefuseTheTerminal();
    }
}

// Defaulted here because unique_ptr needs the complete System to delete it.
OutputFile::~OutputFile() = default;

bool OutputFile::IsTerminal() const {
    return system_->IsTerminal();
}

bool OutputFile::ReplacesAFile() const {
    return system_->ReplacesAFile();
}

void OutputFile::Write(const void* data, std::size_t n) {
    system_->Write(static_cast<const std::uint8_t*>(data), n);
}

void OutputFile::Commit() {
    system_->Commit();
}

void RefuseTheKeyFile(const std::optional<FileIdentity>& output) {
    const std::optional<KeyFile>& key = KeyFileRead();
    if (key && output == key->identity) {
        throw IoError(key->shown + ": key file is output file");
    }
}

// The key check comes first and holds even when the input is exhausted.
void RefuseToWriteInto(const std::optional<FileIdentity>& output, const InputFile& input) {
    RefuseTheKeyFile(output);
    // As cat does: with nothing left to read (the shell's ">" emptied it),
    // no output can come back as input.
    if (output && output == input.identity() && input.HasMoreToRead()) {
        throw IoError(Shown(input.name()) + ": input file is output file");
    }
}

void RefuseTheTerminal() {
    throw UsageError("refusing to write a key to a terminal, where it would stay on the screen; "
                     "use -o FILE, or send it to a pipe or a file");
}

void RefuseAnExistingFile(const std::string& shown) {
    throw UsageError(shown + " exists; give --force to replace it with a new key");
}

void RefuseToReplaceOtherThanAFile(const std::string& shown) {
    throw UsageError("refusing to replace " + shown +
                     ", which is not a regular file (a symbolic link, a device or a folder); "
                     "name the file itself");
}

} // namespace velmorantix::cli
