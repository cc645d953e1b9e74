// velmorantix: the command-line host of the cipher module. RunTool runs one
// command; each system's entry calls it (tools/main_posix.cpp,
// tools/windows/main.cpp).

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "tools/cli_error.hpp"
#include "tools/commands.hpp"
#include "tools/console.hpp"
#include "tools/help.hpp"
#include "tools/keygen.hpp"
#include "tools/line_mode.hpp"
#include "tools/options.hpp"
#include "tools/run_tool.hpp"
#include "tools/standard_streams.hpp"
#include "velmorantix/host.hpp"

using namespace velmorantix::cli;

namespace {

// Printable is applied to the message alone, so the newline that ends it stays a newline. The code
// is handed back so that a handler can report and return in one statement.
int Fail(int code, const char* message) {
    PutText(stderr, "velmorantix: " + Printable(message) + "\n");
    return code;
}

// What goes to standard output as text (help, version, info) must arrive:
// a closed stream or a failed write is an error like any other.
void RequireStandardOutput() {
    if (WasClosedAtStart(1)) {
        throw IoError("cannot write standard output: it is closed");
    }
}

// Text for stdout may still sit in its buffer, so a full disk can show only at this flush, and
// ferror also catches an earlier write that failed. Either one replaces the command's own code,
// success included.
int FinishStandardOutput(int code) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        // errno is copied before the string work below can change it. A failure seen through
        // ferror alone may leave it 0, and EIO then stands in as the reason.
        const int error = errno;
        return Fail(kExitUsage, ("cannot write standard output: " +
                                 std::string(std::strerror(error != 0 ? error : EIO)))
                                    .c_str());
    }
    return code;
}

int Run(const Options& o) {
    if (o.help || o.version || o.command == Command::Info) {
        RequireStandardOutput();
    }
    // Help goes ahead of version, and both ahead of the command: encrypt --help --version prints
    // the help and encrypts nothing.
    if (o.help) {
        PutText(stdout, HelpText(o.command));
        if (o.command == Command::Encrypt || o.command == Command::Decrypt) {
            PutText(stdout, "\n");
            PutText(stdout, KeyHelpText());
        }
        return kExitOk;
    }
    if (o.version) {
        return RunVersion(o);
    }
    switch (o.command) {
    case Command::Encrypt:
        return o.lines ? RunLines(o) : RunEncrypt(o);
    case Command::Decrypt:
        return o.lines ? RunLines(o) : RunDecrypt(o);
    case Command::Base64:
        return o.lines ? RunLines(o) : RunBase64(o);
    case Command::Info:
        return RunInfo(o);
    case Command::Keygen:
        return RunKeygen(o);
    case Command::None:
        break;
    }
    // Without a command the help goes to standard error, and the exit code tells a script that
    // nothing was done.
    PutText(stderr, HelpText(Command::None));
    return kExitUsage;
}

} // namespace

int velmorantix::cli::RunTool(int argc, char** argv) {
    HoldStandardStreamsOpen();
    try {
        return FinishStandardOutput(Run(ParseOptions(argc, argv)));
    } catch (const CliError& e) {
        return Fail(e.exitCode(), e.what());
    } catch (const velmorantix::host::Error& e) {
        using Kind = velmorantix::host::Error::Kind;
        // The input's fault, not the module's or the machine's.
        const bool data =
            e.kind() != Kind::Load && e.kind() != Kind::Module && e.kind() != Kind::NoMemory;
        return Fail(data ? kExitData : kExitUsage, e.what());
    } catch (const std::bad_alloc&) {
        // Handlers are tried in order, so this one must stand before std::exception, which is a
        // base of std::bad_alloc.
        return Fail(kExitUsage, "out of memory");
    } catch (const std::exception& e) {
        return Fail(kExitUsage, e.what());
    }
}
