/*
 * Turns the argument words into one Options value, or throws a usage error that says what is wrong
 * with them. A single table of rules gives getopt_long its long options and also says which
 * commands each option applies to. The words are taken strictly left to right: the first plain
 * word sets the command, and each later option is checked against the command known at that
 * moment, so a command must come before the options that belong to it. Combinations are judged
 * only after the last word, because they may come in any order.
 */
#include "tools/options.hpp"

#include <getopt.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cli_error.hpp"
#include "tools/help.hpp"

namespace velmorantix::cli {

namespace {

// Indexed by the numeric value of Command, so the order must match that enum. The empty name at 0
// belongs to None, and Take tests for it to tell that no command has been given yet.
constexpr const char* kCommandNames[] = {"", "encrypt", "decrypt", "base64", "info", "keygen"};

// The search starts at 1, so an empty word does not match the empty name of None but is refused as
// unknown.
Command CommandNamed(std::string_view name) {
    for (std::size_t i = 1; i < sizeof kCommandNames / sizeof kCommandNames[0]; ++i) {
        if (name == kCommandNames[i]) {
            return static_cast<Command>(i);
        }
    }
    throw UsageError("unknown command '" + Shown(std::string(name)) +
                     "' (commands: encrypt, decrypt, base64, info, keygen; see --help)");
}

// Nine digits at most keep std::stoi in range: 999999999 fits a 32-bit int, while ten digits might
// not. The digits-only test also refuses signs and spaces, which std::stoi would accept.
int ParseWrap(const std::string& text) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        throw UsageError("-w takes a line length in characters, 0 for one line: '" + Shown(text) +
                         "'");
    }
    return std::stoi(text);
}

// The most workers --threads takes.
constexpr unsigned kMaxThreads = 64;

// The tests run left to right, so std::stoul sees only one or two digits and cannot throw. "64"
// passes, "65" and "00" are refused, and "08" gives 8.
unsigned ParseThreads(const std::string& text) {
    if (text.empty() || text.size() > 2 ||
        text.find_first_not_of("0123456789") != std::string::npos || std::stoul(text) < 1 ||
        std::stoul(text) > kMaxThreads) {
        throw UsageError("--threads takes a number of threads from 1 to " +
                         std::to_string(kMaxThreads) + ": '" + Shown(text) + "'");
    }
    return static_cast<unsigned>(std::stoul(text));
}

// Descriptor 0 passes here, since whether it clashes with the data depends on the input name,
// which may come later; Check decides that.
int ParseDescriptor(const std::string& text) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        throw UsageError("--key-fd takes a file descriptor number: '" + Shown(text) + "'");
    }
    const int fd = std::stoi(text);
    // The key would be read from where the tool writes, and the descriptor
    // closed under its output or its messages.
    if (fd == 1 || fd == 2) {
        throw UsageError("--key-fd " + text +
                         " is standard output or standard error, which the tool writes to");
    }
    return fd;
}

// Each option's number: the letter of its short form where it has one.
enum OptionId : int {
    kHelp = 'h',
    kOutput = 'o',
    kBase64 = 'a',
    kWrap = 'w',
    kDecode = 'd',
    // Numbers for options without a letter start above every character value, so they cannot
    // collide with a letter or with the codes 1, '?' and ':' that getopt_long returns.
    kPlugin = 256,
    kVersion,
    kKeyFile,
    kKeyFd,
    kKeyEnv,
    kKeyHex,
    kEmptyKey,
    kLenient,
    kKeepPadding,
    kThreads,
    kProgress,
    kNoProgress,
    kSingle,
    kForce,
    kLines,
};

// The short forms; "-" hands back the words that are no options in their
// place (the command first of all, whatever POSIXLY_CORRECT says), ":"
// tells a missing value from an unknown option.
constexpr const char* kShortOptions = "-:ho:aw:d";

// One bit a command, by its enum value: encrypt is 2, decrypt 4 and base64 8, so kCrypt is 6 and
// kStreams 14. None has bit 1, which only kEverywhere includes.
constexpr unsigned Bit(Command command) {
    return 1U << static_cast<unsigned>(command);
}
constexpr unsigned kEverywhere = ~0U;
constexpr unsigned kCrypt = Bit(Command::Encrypt) | Bit(Command::Decrypt);
constexpr unsigned kStreams = kCrypt | Bit(Command::Base64);

struct OptionRule {
    option longOption;
    unsigned commands; // where it applies; kEverywhere also before the command
};

// The null flag in each row makes getopt_long return the row's last value, the OptionId. A short
// option returns the same number as its long form, so one row rules both. A new option needs an
// OptionId, a row here and a case in Take, and its letter in kShortOptions if it has one.
const OptionRule kRules[] = {
    {{"help", no_argument, nullptr, kHelp}, kEverywhere},
    {{"version", no_argument, nullptr, kVersion}, kEverywhere},
    {{"plugin", required_argument, nullptr, kPlugin}, kEverywhere},
    {{"output", required_argument, nullptr, kOutput}, kStreams | Bit(Command::Keygen)},
    {{"base64", no_argument, nullptr, kBase64}, kCrypt},
    {{"wrap", required_argument, nullptr, kWrap}, Bit(Command::Encrypt) | Bit(Command::Base64)},
    {{"decode", no_argument, nullptr, kDecode}, Bit(Command::Base64)},
    {{"key-file", required_argument, nullptr, kKeyFile}, kCrypt},
    {{"key-fd", required_argument, nullptr, kKeyFd}, kCrypt},
    {{"key-env", required_argument, nullptr, kKeyEnv}, kCrypt},
    {{"key-hex", required_argument, nullptr, kKeyHex}, kCrypt},
    {{"empty-key", no_argument, nullptr, kEmptyKey}, kCrypt},
    {{"lenient", no_argument, nullptr, kLenient}, Bit(Command::Decrypt) | Bit(Command::Base64)},
    {{"keep-padding", no_argument, nullptr, kKeepPadding}, Bit(Command::Decrypt)},
    {{"threads", required_argument, nullptr, kThreads}, kStreams},
    {{"progress", no_argument, nullptr, kProgress}, kStreams},
    {{"no-progress", no_argument, nullptr, kNoProgress}, kStreams},
    {{"single", no_argument, nullptr, kSingle}, Bit(Command::Keygen)},
    {{"force", no_argument, nullptr, kForce}, Bit(Command::Keygen)},
    {{"lines", no_argument, nullptr, kLines}, kStreams},
};

// Null means that no option has this number; Run uses that to tell a known option given a needless
// value from an unknown letter.
const OptionRule* RuleFor(int id) {
    for (const OptionRule& rule : kRules) {
        if (rule.longOption.val == id) {
            return &rule;
        }
    }
    return nullptr;
}

std::vector<option> LongOptions() {
    std::vector<option> all;
    for (const OptionRule& rule : kRules) {
        all.push_back(rule.longOption);
    }
    // getopt_long finds the end of the array by this all-zero entry and would read past the vector
    // without it.
    all.push_back({nullptr, 0, nullptr, 0});
    return all;
}

// An option word that getopt_long did not take: unknown, or an
// abbreviation of more than one option.
CliError UnknownLongOption(const std::string& word) {
    // For "--ke=x" the "=" is at 4, so two characters are taken: "ke". Without "=", npos minus 2
    // is still far past the end, and substr stops at the end of the word.
    const std::string name = word.substr(2, word.find('=') - 2);
    std::string matches;
    int count = 0;
    for (const OptionRule& rule : kRules) {
        // Compares only as many characters as were typed: "--key" matches key-file, key-fd,
        // key-env and key-hex, and all four are listed.
        if (std::strncmp(rule.longOption.name, name.c_str(), name.size()) == 0) {
            matches += std::string(count++ == 0 ? "" : ", ") + "--" + rule.longOption.name;
        }
    }
    // An empty name, as in "--=x", is a prefix of every option and would list the whole table, so
    // it is reported as unknown.
    if (count > 1 && !name.empty()) {
        return UsageError("option '--" + Shown(name) + "' is ambiguous: it may be " + matches);
    }
    return UsageError("unknown option '--" + Shown(name) + "' (see --help)");
}

class Parser {
public:
    Parser(int argc, char** argv) : argc_(argc), argv_(argv) {}

    Options Run() {
        const std::vector<option> longOptions = LongOptions();
        // Keeps getopt_long from printing messages of its own; the errors thrown below take their
        // place.
        opterr = 0;
        optind = 0; // getopt starts afresh
        for (;;) {
            // getopt_long sets this only for a long option, so a value still at -1 means the
            // option came as a letter.
            int index = -1;
            const int id = getopt_long(argc_, argv_, kShortOptions, longOptions.data(), &index);
            if (id == -1) {
                break;
            }
            // The word the option came in, which getopt_long has passed.
            const std::string word = argv_[optind - 1];
            // optarg is null only for an option without a value.
            const std::string value = optarg != nullptr ? optarg : "";
            // 1 is the code for a word that is no option, with the word itself in optarg.
            if (id == 1) {
                Operand(value);
            } else if (id == ':') {
                throw UsageError("option " + Named(optopt, word.rfind("--", 0) == 0) +
                                 " needs a value");
            } else if (id == '?' && optopt == 0) {
                throw UnknownLongOption(word);
            } else if (id == '?' && RuleFor(optopt) != nullptr) {
                throw UsageError("option " + Named(optopt, true) + " takes no value");
            } else if (id == '?') {
                throw UsageError("unknown option '-" +
                                 Shown(std::string(1, static_cast<char>(optopt))) +
                                 "' (see --help)");
            } else {
                Take(id, Named(id, index >= 0), value);
            }
        }
        // What follows "--" is no option.
        for (int i = optind; i < argc_; ++i) {
            Operand(argv_[i]);
        }
        Check();
        return o_;
    }

private:
    // The option as the user wrote it: its long name, or its letter.
    static std::string Named(int id, bool longForm) {
        // An abbreviated long option is named in full: --out is reported as --output.
        const OptionRule* rule = RuleFor(id);
        if (longForm && rule != nullptr) {
            return std::string("--") + rule->longOption.name;
        }
        return std::string("-") + static_cast<char>(id);
    }

    // Plain words have meaning by position: the command first, then one input file for the
    // commands that read one. Anything further is refused, unless help was asked for.
    void Operand(const std::string& word) {
        if (IsSystemHelpWord(word)) {
            o_.help = true;
            return;
        }
        if (o_.command == Command::None) {
            // Only the first word is read this way; after a command, "help" is an input file name.
            // The command stays None here, so in "help encrypt" the next word still sets it, and a
            // misspelt one is still refused.
            if (word == "help") {
                o_.help = true;
                return;
            }
            o_.command = CommandNamed(word);
        } else if (o_.help) {
            // "help COMMAND": the rest is not acted on.
        } else if (o_.command != Command::Info && o_.command != Command::Keygen && !sawInput_) {
            if (word.empty()) {
                throw UsageError("the input file name is empty (\"-\" is standard input)");
            }
            o_.input = word;
            // A flag of its own records that a name was given, so a second name is refused even
            // after an explicit "-".
            sawInput_ = true;
        } else if (o_.command == Command::Keygen) {
            throw UsageError("unexpected argument '" + Shown(word) +
                             "' (keygen writes to -o FILE or to standard output)");
        } else {
            throw UsageError("unexpected argument '" + Shown(word) + "'");
        }
    }

    static std::string NonEmpty(const std::string& name, const std::string& value,
                                const char* what) {
        if (value.empty()) {
            throw UsageError(name + " needs " + what + ", not an empty one");
        }
        return value;
    }

    // Runs before the new source is stored, so a second one is refused even when it repeats the
    // same option. --empty-key does not count as a source.
    void OneKeySource() const {
        if (o_.keyFile || o_.keyFd || o_.keyEnv || o_.keyHex) {
            throw UsageError("give one key source: --key-file, --key-fd, --key-env or --key-hex");
        }
    }

    void Take(int id, const std::string& name, const std::string& value) {
        const OptionRule* rule = RuleFor(id);
        if (rule == nullptr) {
            throw UsageError("unknown option " + name + " (see --help)");
        }
        // Before a command only the kEverywhere options pass: "-o out encrypt" fails because bit 1
        // of None is not in the mask of --output, while "encrypt -o out" passes.
        if ((rule->commands & Bit(o_.command)) == 0) {
            const char* command = kCommandNames[static_cast<int>(o_.command)];
            throw UsageError(*command ? "option " + name + " does not apply to " + command
                                      : "option " + name + " needs a command before it");
        }
        switch (static_cast<OptionId>(id)) {
        case kHelp:
            o_.help = true;
            break;
        case kVersion:
            o_.version = true;
            break;
        case kPlugin:
            o_.plugin = NonEmpty(name, value, "a file name");
            break;
        case kOutput:
            o_.output = NonEmpty(name, value, "a file name (\"-\" is standard output)");
            break;
        case kBase64:
            o_.base64 = true;
            break;
        case kWrap:
            o_.wrap = ParseWrap(value);
            break;
        case kDecode:
            o_.decode = true;
            break;
        case kKeyFile:
            OneKeySource();
            o_.keyFile = NonEmpty(name, value, "a file name");
            break;
        case kKeyFd:
            OneKeySource();
            o_.keyFd = ParseDescriptor(value);
            break;
        case kKeyEnv:
            OneKeySource();
            o_.keyEnv = NonEmpty(name, value, "a variable name");
            break;
        case kKeyHex:
            OneKeySource();
            o_.keyHex = value;
            break;
        case kEmptyKey:
            o_.emptyKey = true;
            break;
        case kLenient:
            o_.lenient = true;
            break;
        case kKeepPadding:
            o_.keepPadding = true;
            break;
        case kThreads:
            o_.threads = ParseThreads(value);
            break;
        case kProgress:
        case kNoProgress:
            // The later of the two options wins.
            o_.progress = id == kProgress ? Progress::On : Progress::Off;
            break;
        case kSingle:
            o_.single = true;
            break;
        case kForce:
            o_.force = true;
            break;
        case kLines:
            o_.lines = true;
            break;
        }
    }

    // What no single option shows: combinations that do not go together.
    void Check() const {
        // A request for help is answered even when the other options clash.
        if (o_.help) {
            return;
        }
        // decrypt --lines reads Base64 whether or not --base64 is given, so --lenient is allowed
        // there without it.
        const bool base64Input =
            o_.base64 || o_.decode || (o_.lines && o_.command == Command::Decrypt);
        if (o_.lenient && !base64Input) {
            throw UsageError(
                "--lenient applies to Base64 input: add --base64 (decrypt) or -d (base64)");
        }
        // Tested before the --base64 rule below, so that encrypt --lines -w is not told to add
        // --base64, which would not help.
        if (o_.wrap && o_.lines) {
            throw UsageError("-w does not go with --lines: each line's text stays one line");
        }
        if (o_.wrap && o_.command == Command::Encrypt && !o_.base64) {
            throw UsageError("-w applies to Base64 output: add --base64");
        }
        if (o_.wrap && o_.decode) {
            throw UsageError("-w applies to encoding only; base64 -d reads lines of any length");
        }
        // With a named input file, standard input is free to carry the key, so decrypt --key-fd 0
        // data.bin passes.
        if (o_.keyFd == 0 && o_.input == "-") {
            throw UsageError("--key-fd 0 reads the key from standard input, which the data "
                             "comes from too: give the data as FILE");
        }
    }

    int argc_;
    char** argv_;
    // Also the state of the parse: Operand and Take read the command and help set so far to judge
    // the next word.
    Options o_;
    bool sawInput_ = false;
};

} // namespace

// getopt_long keeps its position in global variables, so two parses must not run at the same time.
Options ParseOptions(int argc, char** argv) {
    return Parser(argc, argv).Run();
}

} // namespace velmorantix::cli
