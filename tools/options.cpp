#include "options.hpp"

#include <cstring>
#include <string_view>
#include <utility>

#include "cli_error.hpp"

namespace velmorantix::cli {

namespace {

Command CommandNamed(std::string_view name) {
    if (name == "encrypt") {
        return Command::Encrypt;
    }
    if (name == "decrypt") {
        return Command::Decrypt;
    }
    if (name == "base64") {
        return Command::Base64;
    }
    if (name == "info") {
        return Command::Info;
    }
    throw UsageError("unknown command '" + std::string(name) +
                     "' (commands: encrypt, decrypt, base64, info; see --help)");
}

int ParseWrap(const std::string& text) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        throw UsageError("-w takes a line length in characters, 0 for one line: '" + text + "'");
    }
    return std::stoi(text);
}

// The most workers --threads takes.
constexpr unsigned kMaxThreads = 64;

unsigned ParseThreads(const std::string& text) {
    if (text.empty() || text.size() > 2 ||
        text.find_first_not_of("0123456789") != std::string::npos || std::stoul(text) < 1 ||
        std::stoul(text) > kMaxThreads) {
        throw UsageError("--threads takes a number of threads from 1 to " +
                         std::to_string(kMaxThreads) + ": '" + text + "'");
    }
    return static_cast<unsigned>(std::stoul(text));
}

// Walks argv, handing out option values in "--name VALUE", "--name=VALUE"
// and "-x VALUE" forms.
class ArgumentCursor {
public:
    ArgumentCursor(int argc, char** argv) : argc_(argc), argv_(argv) {}

    bool Next() {
        if (++index_ >= argc_) {
            return false;
        }
        current_ = argv_[index_];
        inlineValue_.reset();
        if (current_.rfind("--", 0) == 0) {
            const auto eq = current_.find('=');
            if (eq != std::string::npos) {
                inlineValue_ = current_.substr(eq + 1);
                current_.resize(eq);
            }
        }
        return true;
    }

    const std::string& Current() const { return current_; }

    std::string Value() {
        if (inlineValue_) {
            return *std::exchange(inlineValue_, std::nullopt);
        }
        if (index_ + 1 >= argc_) {
            throw UsageError("option " + current_ + " needs a value");
        }
        return argv_[++index_];
    }

    void NoValue() const {
        if (inlineValue_) {
            throw UsageError("option " + current_ + " takes no value");
        }
    }

private:
    int argc_;
    char** argv_;
    int index_ = 0;
    std::string current_;
    std::optional<std::string> inlineValue_;
};

void Require(bool allowed, const Options& options, const std::string& option) {
    if (!allowed) {
        const char* names[] = {"", "encrypt", "decrypt", "base64", "info"};
        const char* command = names[static_cast<int>(options.command)];
        throw UsageError(*command ? "option " + option + " does not apply to " + command
                                  : "option " + option + " needs a command before it");
    }
}

} // namespace

Options ParseOptions(int argc, char** argv) {
    Options o;
    bool sawInput = false;
    bool endOfOptions = false;
    ArgumentCursor arg(argc, argv);
    while (arg.Next()) {
        const std::string& a = arg.Current();
        const bool crypt = o.command == Command::Encrypt || o.command == Command::Decrypt;
        const bool io = crypt || o.command == Command::Base64;
        if (endOfOptions || a == "-" || a.empty() || a[0] != '-') {
            if (o.command == Command::None) {
                if (a == "help") {
                    o.help = true;
                    continue;
                }
                o.command = CommandNamed(a);
            } else if (o.help) {
                break;
            } else if (io && !sawInput) {
                o.input = a;
                sawInput = true;
            } else {
                throw UsageError("unexpected argument '" + a + "'");
            }
        } else if (a == "--") {
            endOfOptions = true;
        } else if (a == "-h" || a == "--help") {
            arg.NoValue();
            o.help = true;
        } else if (a == "--version") {
            arg.NoValue();
            o.version = true;
        } else if (a == "--plugin") {
            o.plugin = arg.Value();
        } else if (a == "-o" || a == "--output") {
            Require(io, o, a);
            o.output = arg.Value();
        } else if (a == "--key-file") {
            Require(crypt, o, a);
            o.keyFile = arg.Value();
        } else if (a == "--key-env") {
            Require(crypt, o, a);
            o.keyEnv = arg.Value();
        } else if (a == "--key-hex") {
            Require(crypt, o, a);
            o.keyHex = arg.Value();
        } else if (a == "--lenient") {
            Require(o.command == Command::Decrypt || o.command == Command::Base64, o, a);
            arg.NoValue();
            o.lenient = true;
        } else if (a == "--empty-key") {
            Require(crypt, o, a);
            arg.NoValue();
            o.emptyKey = true;
        } else if (a == "-a" || a == "--base64") {
            Require(crypt, o, a);
            arg.NoValue();
            o.base64 = true;
        } else if (a == "-d" || a == "--decode") {
            Require(o.command == Command::Base64, o, a);
            arg.NoValue();
            o.decode = true;
        } else if (a == "--keep-padding") {
            Require(o.command == Command::Decrypt, o, a);
            arg.NoValue();
            o.keepPadding = true;
        } else if (a == "-w" || a == "--wrap") {
            Require(o.command == Command::Encrypt || o.command == Command::Base64, o, a);
            o.wrap = ParseWrap(arg.Value());
        } else if (a.size() > 2 && a.rfind("-w", 0) == 0 && a[1] == 'w') {
            Require(o.command == Command::Encrypt || o.command == Command::Base64, o, "-w");
            o.wrap = ParseWrap(a.substr(2));
        } else if (a == "--threads") {
            Require(crypt, o, a);
            o.threads = ParseThreads(arg.Value());
        } else if (a == "--progress" || a == "--no-progress") {
            Require(io, o, a);
            arg.NoValue();
            o.progress = a == "--progress" ? Progress::On : Progress::Off;
        } else {
            throw UsageError("unknown option '" + a + "' (see --help)");
        }
    }
    if (o.lenient && !o.base64 && !o.decode) {
        throw UsageError(
            "--lenient applies to Base64 input: add --base64 (decrypt) or -d (base64)");
    }
    if (o.wrap && o.command == Command::Encrypt && !o.base64) {
        throw UsageError("-w applies to Base64 output: add --base64");
    }
    return o;
}

} // namespace velmorantix::cli
