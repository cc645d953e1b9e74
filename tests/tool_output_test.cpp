// Where the tool's output goes: regular files replaced only on success and
// keeping what protected them, symbolic links written through, devices,
// FIFOs and descriptors written directly, long names, signals mid-run, and
// closed or failing standard streams. Each case is a shell script, as a user
// would type it, that checks what it left behind.

#include <gtest/gtest.h>

#include <unistd.h>

#include "support/subprocess.hpp"

namespace velmorantix::testing {
namespace {

enum class Needs { Anyone, Root, NotRoot };

struct ShellCase {
    const char* name;
    const char* script; // $T is the tool; runs in a fresh folder; exit 0 when all is as expected
    Needs needs = Needs::Anyone;
};

ProgramResult Shell(const TempDir& dir, const std::string& script) {
    ProgramRun run({"/bin/sh", "-c", "cd \"$DIR\" && { " + script + "\n}"});
    run.env = {{"T", VELMORANTIX_TOOL_PATH}, {"DIR", dir.path()}, {"VK", "sixteen-byte-key"}};
    run.unsetEnv = {"VELMORANTIX_PLUGIN"};
    return RunProgram(run);
}

TEST(ToolOutput, EveryKindOfTarget) {
    const ShellCase cases[] = {
        // A device of its own (the same one as /dev/null), so that a fault
        // here cannot replace the system's.
        {"a device stays a device and gets the data",
         R"sh(echo hello > plain; mknod dev c 1 3 && $T encrypt --key-env VK plain -o dev &&
            test -c dev)sh",
         Needs::Root},
        {"a symbolic link is written through and stays a link",
         R"sh(echo hello > plain; ln -s real.enc link.enc &&
            $T encrypt --key-env VK plain -o link.enc && test -L link.enc &&
            test "$(stat -c %s real.enc)" = 8)sh"},
        {"a link to a link to an existing file",
         R"sh(echo hello > plain; echo old > real; ln -s real mid; ln -s mid top &&
            $T encrypt --key-env VK plain -o top && test -L top && test -L mid &&
            test "$(stat -c %s real)" = 8)sh"},
        {"an existing file keeps its mode",
         R"sh(echo hello > plain; echo old > secret; chmod 600 secret &&
            $T encrypt --key-env VK plain -o secret && test "$(stat -c %a secret)" = 600 &&
            test "$(stat -c %s secret)" = 8)sh"},
        {"a new file gets the mode the umask allows",
         R"sh(echo hello > plain; umask 027; $T encrypt --key-env VK plain -o new &&
            test "$(stat -c %a new)" = 640)sh"},
        {"a FIFO's reader gets the data and the FIFO stays",
         R"sh(echo hello > plain; mkfifo pipe; timeout 10 sh -c 'wc -c < pipe' > count & 
            $T encrypt --key-env VK plain -o pipe && wait && test -p pipe &&
            test "$(cat count)" = 8)sh"},
        {"/dev/fd/1 is the tool's standard output",
         R"sh(echo hello > plain; $T encrypt --key-env VK plain -o /dev/fd/1 > got &&
            test "$(stat -c %s got)" = 8)sh"},
        {"a name of 250 bytes",
         R"sh(echo hello > plain; n=$(printf 'n%.0s' $(seq 250));
            $T encrypt --key-env VK plain -o "$n" && test "$(stat -c %s "$n")" = 8 &&
            test "$(ls -A | wc -l)" = 2)sh"},
        {"a failed run leaves nothing beside the target",
         R"sh(printf 'seven b' > odd; ! $T decrypt --key-env VK odd -o out &&
            test "$(ls -A)" = odd)sh"},
        {"SIGTERM mid-run: the usual status and nothing left behind",
         R"sh(mkfifo in; $T encrypt --key-env VK in -o out & tool=$!; exec 3> in;
            sleep 0.3; kill -TERM $tool; wait $tool; status=$?; exec 3>&-;
            test $status = 143 && test "$(ls -A)" = in)sh"},
        // A non-interactive shell starts background jobs with SIGINT
        // ignored; env gives the tool the default back, as a terminal would.
        {"SIGINT mid-run: the usual status and nothing left behind",
         R"sh(mkfifo in; env --default-signal=INT "$T" decrypt --key-env VK in -o out & tool=$!;
            exec 3> in;
            sleep 0.3; kill -INT $tool; wait $tool; status=$?; exec 3>&-;
            test $status = 130 && test "$(ls -A)" = in)sh"},
        {"closed standard input is an error, not empty input",
         R"sh($T encrypt --key-env VK -o out <&- 2> err; test $? = 2 && test ! -e out &&
            grep -q 'standard input' err)sh"},
        {"closed standard output is an error",
         R"sh(echo hello > plain; $T encrypt --key-env VK plain >&- 2> err; test $? = 2 &&
            grep -q 'standard output' err)sh"},
        {"closed standard error keeps progress out of the data",
         R"sh(echo hello > plain; $T encrypt --key-env VK --progress plain -o out 2>&- &&
            test "$(stat -c %s out)" = 8)sh"},
        {"help and version into a full device fail",
         R"sh(! $T --help > /dev/full 2>/dev/null && ! $T --version > /dev/full 2>/dev/null &&
            ! $T info > /dev/full 2>/dev/null)sh"},
        {"a file the user may not write is refused", R"sh(echo hello > plain; echo old > ro;
            chmod 444 ro; ! $T encrypt --key-env VK plain -o ro 2>/dev/null &&
            test "$(cat ro)" = old)sh",
         Needs::NotRoot},
    };
    for (const ShellCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Only root makes devices; root may write any file, as the shell
        // lets it.
        if ((c.needs == Needs::Root) != (geteuid() == 0) && c.needs != Needs::Anyone) {
            continue;
        }
        TempDir dir;
        const ProgramResult r = Shell(dir, c.script);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }
}

} // namespace
} // namespace velmorantix::testing
