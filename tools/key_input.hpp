// The system's side of reading a key: files, descriptors, the environment
// and the terminal. key_source.cpp decides which and checks what comes.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tools/file_identity.hpp"
#include "tools/secret_bytes.hpp"
#include "velmorantix/sizes.hpp"

namespace velmorantix::cli {

// The longest key the cipher uses (the host side's one limit); a source is
// read until one byte past it.
using host::kMaxKeyLength;

// No core dump while key material is in memory (it may be, in the tool's
// buffers, until the process ends). Nothing to do where there are none.
void ForbidCoreDumps();

// The key file's bytes, to its end or to one past the longest key; source
// is how messages name it. Returns which file it is, if a regular file.
std::optional<FileIdentity> ReadKeyFileBytes(const std::string& path, const std::string& source,
                                             SecretBytes& key);

// The bytes of an open descriptor, which is closed once read; a usage error
// where the system hands no descriptors to a program (Windows). Returns
// which file it reads, if a regular file.
std::optional<FileIdentity> ReadKeyDescriptorBytes(int fd, const std::string& source,
                                                   SecretBytes& key);

// The variable's bytes; false when it is not set.
bool ReadKeyEnvironmentBytes(const std::string& name, SecretBytes& key);

// The terminal (console) the prompt asks on, whatever standard input is.
class KeyTerminal {
public:
    virtual ~KeyTerminal() = default;
    // One line after the prompt, without echo, its line break not kept; the
    // terminal's state is put back on every way out, signals included.
    // Throws at the end of input.
    virtual void ReadLineQuietly(const char* prompt, SecretBytes& key) = 0;
};

// Nothing when there is no terminal to ask on.
std::unique_ptr<KeyTerminal> OpenKeyTerminal();

} // namespace velmorantix::cli
