/*
 * Holds the tool's help as string constants and picks one by command. The wording for POSIX or
 * Windows is settled at compile time by a macro that keeps one of two literals, so a build carries
 * only its own system's words. The text is data only: the option parser and the commands do not
 * read it, so a changed default, limit or exit code has to be changed here by hand as well. The
 * functions at the end only hand out pointers to these constants or compare a word; they keep no
 * state and need no order of calls.
 */
#include "tools/help.hpp"

namespace velmorantix::cli {

namespace {

// One text for both systems; where the tool differs, the POSIX words come
// first and Windows' second.
#if defined(_WIN32)
#define POSIX_OR_WINDOWS(posix, windows) windows
#else
// The preprocessor sees a raw string as one token, so commas and parentheses inside it do not
// split the arguments. Several literals side by side, with no comma between them, also count as
// one argument. The chosen side is then joined to the literals around it into a single string.
// Both sides must therefore fit the text before and after: where the piece before ends in a line
// break they start a new line, otherwise they carry on in the middle of one.
#define POSIX_OR_WINDOWS(posix, windows) posix
#endif

// The raw literals end at the first closing parenthesis followed directly by a double quote, so
// the text may hold either character but not the two in that order. The exit codes 0, 1 and 2 are
// kExitOk, kExitData and kExitUsage and must stay in step with them. 128 + N gives 130 for an
// interrupt, signal 2. The Windows code is given twice because some shells show it unsigned and
// others as a signed 32-bit number: 0xC000013A is 3221225786, and less 4294967296 that is
// -1073741510.
constexpr const char* kOverview = R"(usage: velmorantix [--plugin PATH] COMMAND [OPTIONS] [FILE]

Runs the Velmorantix cipher module on files and pipes.

commands:
  encrypt   encrypt FILE (or standard input)
  decrypt   decrypt FILE (or standard input)
  base64    encode to Base64 text, or decode it with -d
  info      show the module's name, identifier, version and path
  keygen    make a new random key file (needs no module)

  velmorantix COMMAND --help   shows a command's options.

Short options combine (-aw 10, -aw10) and take their values attached (-w10,
-omsg.enc); long options may be shortened to any unique start (--key-fi FILE)
and take values as --name VALUE or --name=VALUE; "--" ends the options, so a
FILE after it may start with "-". Options of a command may come before or
after its FILE.

options:
)" POSIX_OR_WINDOWS(R"(  --plugin PATH   the module file to load (a name without a slash is searched
                  for as the system's loader searches); otherwise
                  $VELMORANTIX_PLUGIN, else libvelmorantix.so.1 next to this
                  program, else (on Linux) where the system's loader finds it
  --version       the tool's and the module's versions
  -h, --help      this text
)",
                    R"(  --plugin PATH   the module file to load; otherwise the environment variable
                  VELMORANTIX_PLUGIN, else velmorantix.dll in this program's
                  folder
  --version       the tool's and the module's versions
  -h, --help, /?  this text
)") R"(
exit status: 0 success; 1 the data cannot be processed (for example ciphertext
that is not a whole number of 8-byte blocks); 2 usage, key, input/output or
module-loading error; )" POSIX_OR_WINDOWS("128 + N when stopped by signal N.",
                                          R"(0xC000013A (-1073741510) when stopped by Ctrl-C or
Ctrl-Break.)") R"(

)" POSIX_OR_WINDOWS(R"(output (-o FILE): a regular file, new or existing, is replaced only when the
run succeeds, and a failed or interrupted run leaves it as it was; an existing
file keeps its mode, group and owner (on Linux also its access list and
extended attributes), a file you may not write is refused, and a symbolic
link stays while the file it points to is replaced. Another user's file you
may write, or one in a folder you may not write, gets the finished output
copied in, and a failure during that copy leaves it partly rewritten.
/dev/stdout, /dev/fd/N and the like are the descriptor itself; devices, FIFOs
and terminals are written directly, as the shell's ">" would. Output written
as it goes onto the input file is refused, and so is the key file as output.
A closed standard input or output is an error.
)",
                    R"(output (-o FILE): a file, new or existing, is replaced only when the run
succeeds, and a failed or interrupted run (Ctrl-C, the console closed, the
process ended) leaves it as it was: the output goes to a temporary file
beside it, which Windows removes however the run ends. An existing file
keeps its attributes (hidden, system, archive); a read-only file, one you
may not write, one in a folder you may not write and one another program
has open are refused; a symbolic link stays while the file it points to is
replaced. The input file may be the output file (-o notes.txt notes.txt).
NUL, CON, COM1 and the other devices are written directly; /dev/stdout and
/dev/fd/N are refused (-o - is standard output). Give binary output to
-o FILE rather than to ">" in Windows PowerShell 5.1, which re-encodes what
a program writes. Standard output that is the input file is refused, and so
is the key file as output. A closed standard input or output is an error.
)");

// Kept apart because encrypt and decrypt both take a key, and neither of their own texts lists
// these options; whoever prints those texts has to print this one too. --key-fd is in the POSIX
// wording only, both in the list and in the closing paragraph, so an option added for one system
// needs both places changed. The line break warning matters because of the ranges in the first
// line: 8 characters saved with an LF are 9 bytes, which selects triple mode instead of single. A
// 16-character key saved that way is 17 bytes, or 18 with CR LF, and is refused.
constexpr const char* kKeyOptions =
    R"(key (1 to 16 bytes; up to 8 is single mode, 9 to 16 two-key triple mode):
  --key-file FILE   the key is the raw bytes of FILE
)" POSIX_OR_WINDOWS(R"(  --key-fd N        the key is the raw bytes read from open file descriptor N
                    to its end (the descriptor is then closed), as in
                    --key-fd 3 3< FILE; 0 is standard input, which then
                    cannot also carry the data
)",
                    "") R"(  --key-env VAR     the key is the bytes of environment variable VAR
)" POSIX_OR_WINDOWS(R"(  --key-hex HEX     the key in hex; other users can see it in the process list
)",
                    R"(  --key-hex HEX     the key in hex; other programs can see it in the command
                    line
)") R"(  --empty-key       accept an empty key (the all-zero key), which is refused
                    otherwise
)" POSIX_OR_WINDOWS(R"(  Give at most one of --key-file, --key-fd, --key-env and --key-hex. With
  none, the key is asked for on the terminal without echo, even when the data
  comes on a pipe; encrypt asks twice, and the end of input (Ctrl-D) at the
  prompt stops the run. Keys longer than 16 bytes are refused. A key file (or
  descriptor) is used byte for byte: one of text that ends in a line break
  draws a warning, since the line break is part of the key, and one longer
  than 16 bytes only by that line break is refused, with the ways to write a
  raw key. velmorantix keygen makes a key file.
)",
                    R"(  Give at most one of --key-file, --key-env and --key-hex. With none, the key
  is asked for on the console without echo, even when the data comes on a
  pipe; encrypt asks twice, and Ctrl-Z then Enter at the prompt stops the
  run. Keys longer than 16 bytes are refused. A key file is used byte for
  byte: one of text that ends in a line break draws a warning, since the
  line break is part of the key, and one longer than 16 bytes only by that
  line break (CR LF too) is refused, with the ways to write a raw key.
  velmorantix keygen makes a key file.
)");

// "console)" is spelled as one-letter literals that the compiler joins, so the Windows side is
// still one macro argument. In the progress entry the line break and the indent are inside the
// macro's pieces, because the two words differ in length and the line is broken after them; the
// spaces split over those pieces add up to the 22 columns at which the descriptions start. The
// wrap default of 0 is the fallback in RunEncrypt, and the memory figure needs another look if
// kChunk changes.
constexpr const char* kEncrypt = R"(usage: velmorantix encrypt [OPTIONS] [FILE]

Encrypts FILE (or standard input; "-" too). The plaintext is padded with zero
bytes to a whole number of 8-byte blocks; blocks are encrypted independently.
Empty input gives empty output. Large inputs are streamed in constant memory
(about 2 MiB a thread).

options:
  -o, --output FILE   write to FILE (default: standard output; "-" forces
                      standard output even for binary data on a )" POSIX_OR_WINDOWS("terminal)",
                                                                                    "c"
                                                                                    "o"
                                                                                    "n"
                                                                                    "s"
                                                                                    "o"
                                                                                    "l"
                                                                                    "e"
                                                                                    ")") R"(
  -a, --base64        write Base64 text instead of binary ciphertext
  -w, --wrap N        with --base64, break lines after N characters
                      (default 0: one line)
  --lines             one message a line: each input line (LF or CR LF)
                      gives a line of Base64 ciphertext; an empty line stays
                      empty, and a CR that no LF follows is the line's own.
                      A line that ends in a zero byte gets a warning naming
                      it (decrypt removes such zeros with the zero fill)
  --threads N         encrypt on N threads at once (1 to 64; default: the
                      processors this run may use, at most 8); the output is
                      the same whatever N
  --progress, --no-progress
                      force the progress line on standard error on or off
                      (default: on for large inputs when it is a )" POSIX_OR_WINDOWS("terminal).\n "
                                                                                     "             "
                                                                                     "        On a "
                                                                                     "terminal",
                                                                                     "console).\n  "
                                                                                     "             "
                                                                                     "       On a "
                                                                                     "console") R"( the line is redrawn in place; forced on
                      elsewhere (a log file, a pipe) it is written as plain
                      lines instead, one every 5 seconds and one at the end
)";

// The zero fill rule in numbers: 13 bytes are encrypted as 16, and decrypt drops the 3 zeros. If
// the 13th byte was itself zero, 4 are dropped and 12 bytes come back, which is the loss the text
// warns of. RunDecrypt does this on the last block alone, which is why no more than that block's
// zeros can go. The thread limits are repeated in the texts of encrypt, decrypt and base64, so a
// change to them has to be made in all three.
constexpr const char* kDecrypt = R"(usage: velmorantix decrypt [OPTIONS] [FILE]

Decrypts FILE (or standard input; "-" too), which must be a whole number of
8-byte blocks. The zero fill of the final block (up to 7 trailing zero bytes)
is removed. Plaintext that itself ends in zero bytes loses them too (encrypt
warns about it): decrypt it with --keep-padding and trim it yourself to
round-trip it exactly.

options:
  -o, --output FILE   write to FILE (default: standard output)
  -a, --base64        read Base64 text; line breaks (CR, LF) are removed
                      before decoding, since the module's decoder would count
                      them as characters. The rest must be Base64 as an
                      encoder writes it: any other character, anything after
                      the end that "=" marks (a second message, say), padding
                      that stops short (QQ=) or nonzero bits past the data
                      (QR==) is an error naming its offset (exit 1)
  --lenient           with --base64, refuse nothing: the line breaks are
                      still removed, and the rest decoded by the module's
                      lenient rules, as the libraries' lenient calls decode
                      the text without its line breaks: foreign characters
                      count as values and the first "=" group ends the text
  --keep-padding      keep the zero fill
  --lines             one message a line: each input line (LF or CR LF) of
                      Base64 ciphertext gives a line of plaintext; an empty
                      line stays empty, and a faulty line (a CR that no LF
                      follows too), or a plaintext holding an LF, is an
                      error naming the line (exit 1). A plaintext ending in
                      CR gets a warning: read back with --lines, its CR is
                      part of the line end. For example:
)" POSIX_OR_WINDOWS(R"(                      cut -d, -f3 export.csv |
                        velmorantix decrypt --lines --key-file k)",
                    R"(                      type column.txt |
                        velmorantix decrypt --lines --key-file k)") R"(
  --threads N         decrypt on N threads at once (1 to 64; default: the
                      processors this run may use, at most 8); the output is
                      the same whatever N
  --progress, --no-progress
                      force the progress line on or off, as for encrypt
)";

// The two faulty samples worked out: QQ= has three characters where a group needs four. In QR==
// the letters stand for 16 and 17, or 010000 010001; the first 8 bits are the byte 0x41 and the 4
// left over are 0001, not zero as an encoder leaves them, which would be QQ==. The rules for
// strict and lenient decoding are told in decrypt's text too, and both must agree. The default of
// 76 is kDefaultBase64Wrap in the commands, unlike encrypt's 0.
constexpr const char* kBase64 = R"(usage: velmorantix base64 [OPTIONS] [FILE]

Encodes FILE (or standard input) as Base64 text with the module's codec, or
decodes it with -d.

options:
  -d, --decode        decode; line breaks (CR, LF) are removed first, and the
                      rest must be Base64 as an encoder writes it: any other
                      character, anything after the end that "=" marks,
                      padding that stops short (QQ=) or nonzero bits past
                      the data (QR==) is an error naming its offset (exit 1)
  --lenient           with -d, refuse nothing: the line breaks are still
                      removed, and the rest decoded by the module's lenient
                      rules, as the libraries' lenient calls decode the text
                      without its line breaks: a character outside the
                      alphabet counts as the value 0xFF, and "=" in the third
                      or fourth place of a group of four ends the text
  -w, --wrap N        break encoded lines after N characters (default 76;
                      0: one line)
  --lines             one message a line: each input line (LF or CR LF) is
                      encoded to a line, or with -d decoded; an empty line
                      stays empty. Encoding, a CR that no LF follows is the
                      line's own; decoding, it is an error, as is a faulty
                      line or decoded bytes holding an LF, naming the line,
                      and decoded bytes ending in CR get a warning
  --threads N         encode or decode on N threads at once (1 to 64;
                      default: the processors this run may use, at most 8);
                      the output is the same whatever N
  -o, --output FILE   write to FILE (default: standard output)
  --progress, --no-progress
                      force the progress line on or off, as for encrypt
)";

// The four things named here are the four lines RunInfo prints. Nothing differs by system, so one
// plain literal does.
constexpr const char* kInfo = R"(usage: velmorantix [--plugin PATH] info

Loads the module and shows its name, identifier, version and file.
)";

// The sizes follow the ranges in the key options: 16 bytes fall in triple mode, 8 in single. The
// two systems' texts differ in how the file is kept private, a mode of 0600 or an access list of
// its own, but promise the same to a reader during --force: the old key or the whole new one.
// Writing a new key into the existing file in place would break that promise, as well as the one
// about who can read it.
constexpr const char* kKeygen = R"(usage: velmorantix keygen [-o FILE] [--single] [--force]

Makes a new random key from the system's random source: 16 bytes (two-key
triple mode), or 8 with --single. The key is raw bytes, as --key-file reads
them (no line break). )" POSIX_OR_WINDOWS(R"(It goes to standard output when that is no terminal;
on a terminal it is refused, since it would stay on the screen.

options:
  -o, --output FILE   write the key to FILE, a new file readable and writable
                      by its owner only (mode 0600); an existing one is
                      refused without --force
  --single            an 8-byte key (single mode)
  --force             replace an existing regular file: the new key goes to a
                      new mode-0600 file beside it (unnamed, or with a name no
                      one can guess), renamed over it, so it is never
                      readable by others, and a reader sees the old key or
                      the whole new one
)",
                                          R"(It goes to standard output when that is no console;
on the console (and to -o CON) it is refused, since it would stay on the
screen.

options:
  -o, --output FILE   write the key to FILE, a new file that only your
                      account may open (an access list of its own, not the
                      folder's); an existing one is refused without --force
  --single            an 8-byte key (single mode)
  --force             replace an existing file: the new key goes to a new
                      file of its own beside it, under a name no one can
                      guess, that only your account may open, and is moved
                      over it, so a reader sees the old key or the whole new
                      one
)");

} // namespace

// The result points to a string literal, so it is never null, lasts as long as the program and
// must not be freed. The switch has no default on purpose of checking: compilers that warn about
// unhandled enumerators can then point out a command added without a text.
const char* HelpText(Command command) {
    switch (command) {
    case Command::Encrypt:
        return kEncrypt;
    case Command::Decrypt:
        return kDecrypt;
    case Command::Base64:
        return kBase64;
    case Command::Info:
        return kInfo;
    case Command::Keygen:
        return kKeygen;
    // No command was given, so the general text is the answer. Leaving the switch here shares the
    // return below with a value outside the enumerators.
    case Command::None:
        break;
    }
    return kOverview;
}

// Separate from HelpText because its text belongs to more than one command. It too returns a
// literal that the caller must not free.
const char* KeyHelpText() {
    return kKeyOptions;
}

// On POSIX the macro drops the comparison and word goes unused, hence the attribute, without which
// a build with strict warnings would complain.
bool IsSystemHelpWord([[maybe_unused]] std::string_view word) {
    // The whole word has to match. On POSIX "/?" is a valid path and so stays an ordinary
    // argument, which is also why only the Windows overview lists it beside -h and --help.
    return POSIX_OR_WINDOWS(false, word == "/?");
}

} // namespace velmorantix::cli
