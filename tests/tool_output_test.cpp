// Where the tool's output goes: regular files replaced only on success and
// keeping what protected them (also another user's, shared through a
// group; access lists and extended attributes; in a folder the user may
// not write), symbolic links written through, devices, FIFOs and
// descriptors written directly, the input file and the key file as output,
// long names, signals mid-run (also where the temporary file has a name),
// an input cut short under the tool, no /proc, keygen's outputs, and closed
// or failing standard streams. Each case is a shell script, as a user would
// type it, that checks what it left behind.

#include <gtest/gtest.h>

#include <unistd.h>

#include <span>
#include <string>
#include <string_view>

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
    run.env = {{"T", VELMORANTIX_TOOL_PATH},
               {"DIR", dir.path()},
               {"VK", "sixteen-byte-key"},
               {"MODULE", VELMORANTIX_MODULE_PATH},
               {"SHIM", VELMORANTIX_NO_TMPFILE_SHIM}};
    run.unsetEnv = {"VELMORANTIX_PLUGIN"};
    return RunProgram(run);
}

// Each case in a fresh folder, after the shell functions in prelude.
void RunCases(std::span<const ShellCase> cases, const std::string& prelude = {}) {
    for (const ShellCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Only root makes devices; root may write any file, as the shell
        // lets it.
        if ((c.needs == Needs::Root) != (geteuid() == 0) && c.needs != Needs::Anyone) {
            continue;
        }
        TempDir dir;
        const ProgramResult r = Shell(dir, prelude + c.script);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }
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
        {"/proc/self/fd/1 is the tool's standard output",
         R"sh(echo hello > plain; $T encrypt --key-env VK plain -o /proc/self/fd/1 > got &&
            test "$(stat -c %s got)" = 8)sh"},
        {"/dev/stdout appends where standard output appends",
         R"sh(echo hello > plain; echo first > log; $T base64 plain -o /dev/stdout >> log &&
            test "$(cat log)" = "$(printf 'first\naGVsbG8K')")sh"},
        {"a descriptor that is not open is an error",
         R"sh(echo hello > plain; $T base64 -o /dev/fd/9 9>&- < plain 2> err; test $? = 2 &&
            grep -q '/dev/fd/9: Bad file descriptor' err)sh"},
        // A process's cwd under /proc is a folder like any other: the file
        // in it is replaced, not written in place.
        {"through /proc/self/cwd a failed run leaves the old file",
         R"sh(echo old > report.txt;
            printf 'seven b' | $T decrypt --key-env VK -o /proc/self/cwd/report.txt 2>/dev/null;
            test $? = 1 && test "$(cat report.txt)" = old && test "$(ls -A)" = report.txt)sh"},
        {"a new file through the shell's cwd under /proc",
         R"sh(echo hello > plain; $T encrypt --key-env VK plain -o "/proc/$$/cwd/new" &&
            test "$(stat -c %s new)" = 8 && test "$(ls -A | wc -l)" = 2)sh"},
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
    RunCases(cases);
}

// Output written as it goes onto the file being read would read itself back
// without end; output that replaces the file at the end reads only the old.
TEST(ToolOutput, TheInputFileAsOutput) {
    const ShellCase cases[] = {
        {"appended to the file it reads: refused, and the file stays",
         R"sh(echo hello > g; $T base64 g >> g 2> err; test $? = 2 && test "$(cat g)" = hello &&
            grep -q 'g: input file is output file' err)sh"},
        {"standard input appended to standard output",
         R"sh(echo hello > g; $T encrypt --key-env VK < g >> g 2> err; test $? = 2 &&
            test "$(cat g)" = hello && grep -q 'standard input: input file is output file' err)sh"},
        {"-o /dev/stdout is refused before anything is emptied",
         R"sh(echo hello > g; $T base64 g -o /dev/stdout >> g 2> err; test $? = 2 &&
            test "$(cat g)" = hello && grep -q 'input file is output file' err)sh"},
        {"a descriptor of the input opened anew is refused too",
         R"sh(echo hello > g; $T base64 g -o /dev/fd/3 3< g 2> err; test $? = 2 &&
            test "$(cat g)" = hello)sh"},
        // As cat: what the shell's ">" emptied has nothing left to read.
        {"emptied by the shell first: empty output, no error",
         R"sh(echo hello > g; $T base64 g > g && test ! -s g)sh"},
        {"-o FILE onto the input file replaces it with the output",
         R"sh(echo hello > g; $T encrypt --key-env VK g -o g && test "$(stat -c %s g)" = 8 &&
            $T decrypt --key-env VK g -o g && test "$(cat g)" = hello)sh"},
        {"-o FILE onto an input of many chunks, which the workers read",
         R"sh(head -c 5000000 /dev/urandom > g; cp g was;
            $T encrypt --threads 3 --key-env VK g -o g && ! cmp -s g was &&
            $T decrypt --threads 3 --keep-padding --key-env VK g -o g && cmp g was)sh"},
        {"devices are no files to refuse", R"sh($T base64 < /dev/null >> /dev/null)sh"},
    };
    RunCases(cases);
}

// A file put in place is given room on disk ahead of the writes: what was
// not written into goes with the run, so the file takes the room it holds.
TEST(ToolOutput, AFileTakesTheRoomItHolds) {
    const char* prelude = R"sh(
        head -c 3145733 /dev/urandom > plain
        fits() { test "$(stat -c %s "$1")" = 3145736 &&
                 test $(($(stat -c %b "$1") * $(stat -c %B "$1"))) -le $((3145736 + 65536)); }
        )sh";
    const ShellCase cases[] = {
        {"a new file", R"sh($T encrypt --key-env VK plain -o new && fits new)sh"},
        {"a file replaced",
         R"sh(echo old > old; $T encrypt --key-env VK plain -o old && fits old)sh"},
    };
    RunCases(cases, prelude);
}

// The key file as output would lose the key (the ciphertext, or the
// plaintext, in its place): refused by whatever name the output reaches it,
// and the key stays.
TEST(ToolOutput, TheKeyFileAsOutput) {
    const char* prelude = R"sh(
        printf %s "$VK" > k && echo hello > plain && $T encrypt --key-file k plain -o sealed &&
        ln -s k link && ln k second || exit 1
        refused() { test $? = 2 && test "$(cat k)" = "$VK" && grep -q "$1: key file is output file" err &&
                    test "$(ls -A | wc -l)" = 6; }
        )sh";
    const ShellCase cases[] = {
        {"encrypt -o the key file", R"sh($T encrypt --key-file k plain -o k 2> err; refused k)sh"},
        {"decrypt -o the key file", R"sh($T decrypt --key-file k sealed -o k 2> err; refused k)sh"},
        {"through a symbolic link",
         R"sh($T encrypt --key-file k plain -o link 2> err; refused k)sh"},
        {"by a second name",
         R"sh($T encrypt --key-file link plain -o second 2> err; refused link)sh"},
        {"appended to by the shell", R"sh($T encrypt --key-file k plain >> k 2> err; refused k)sh"},
        {"-o /dev/stdout onto it",
         R"sh($T encrypt --key-file k plain -o /dev/stdout >> k 2> err; refused k)sh"},
        {"the key from a descriptor",
         R"sh($T encrypt --key-fd 3 plain -o k 3< k 2> err; refused 'descriptor 3')sh"},
        {"line by line",
         R"sh(echo line | $T encrypt --lines --key-file k -o k 2> err; refused k)sh"},
        {"another file is no key file",
         R"sh(cp k copy && $T encrypt --key-file k plain -o copy && test "$(stat -c %s copy)" = 8)sh"},
    };
    RunCases(cases, prelude);
}

// A mapped input that another program cuts short while the tool reads it
// ends the tool by SIGBUS, which it explains first. Base64 text is read
// through a mapping; the tool waits on the pipe (blocked until its reader
// has the first byte), then finds the file emptied.
TEST(ToolOutput, AnInputCutShortWhileMapped) {
    // qemu-s390x 7.2 ends the program itself on a bus error in a mapping,
    // "uncaught target signal 7", without calling the program's handler.
    if (std::string_view(VELMORANTIX_TOOL_EMULATOR) == "qemu-s390x") {
        GTEST_SKIP() << "qemu-s390x does not hand a mapping's SIGBUS to the program's handler";
    }
    const ShellCase cases[] = {
        {"decoding Base64 to a pipe",
         R"sh(ulimit -c 0; head -c 12000000 /dev/zero | $T base64 > text &&
            { $T base64 -d --threads 1 text 2> err; echo $? > status; } |
                { head -c 1 > /dev/null; : > text; cat > /dev/null; } &&
            test "$(cat status)" = 135 &&
            grep -qx 'velmorantix: text: input shrank while being read' err)sh"},
    };
    RunCases(cases);
}

// With no /proc (a chroot, a minimal container), an unnamed temporary file
// cannot be named at the end: the tool takes a named one from the start.
// Unmounted in a mount namespace of the test's own; a sanitizer's runtime
// and an emulator read /proc themselves, so only a plain native build.
TEST(ToolOutput, WithoutProc) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "unmounting /proc in a mount namespace of its own needs root";
    }
    if (std::string(VELMORANTIX_NO_TMPFILE_SHIM).empty()) {
        GTEST_SKIP() << "a sanitizer's runtime or an emulator needs /proc";
    }
    const char* prelude = R"sh(
        noproc() { unshare -m --propagation private sh -c 'umount -l /proc && exec "$@"' sh "$@"; }
        echo hello > plain
        )sh";
    {
        TempDir probe;
        const ProgramResult r = Shell(probe, std::string(prelude) + "noproc test ! -e /proc/self");
        if (r.exitCode != 0) {
            GTEST_SKIP() << "cannot unmount /proc in a mount namespace here: " << r.err;
        }
    }
    // Without /proc the tool cannot find the module beside it.
    const ShellCase cases[] = {
        {"an existing file is replaced and keeps its mode",
         R"sh(echo old > out; chmod 640 out;
            noproc $T --plugin "$MODULE" encrypt --key-env VK plain -o out &&
            test "$(stat -c %a:%s out)" = 640:8 && test "$(ls -A | wc -l)" = 2)sh"},
        {"a new file", R"sh(noproc $T --plugin "$MODULE" base64 plain -o new &&
            test "$(cat new)" = aGVsbG8K && test "$(ls -A | wc -l)" = 2)sh"},
        {"a failed run leaves the old file and nothing beside it",
         R"sh(echo old > out; printf 'seven b' |
            noproc $T --plugin "$MODULE" decrypt --key-env VK -o out 2>/dev/null; test $? = 1 &&
            test "$(cat out)" = old && test "$(ls -A | wc -l)" = 2)sh"},
        {"keygen --force", R"sh($T keygen -o k && cp k old && noproc $T keygen --force -o k &&
            test "$(stat -c %a:%s k)" = 600:16 && ! cmp -s k old && test "$(ls -A | wc -l)" = 3)sh"},
    };
    RunCases(cases, prelude);
}

// Where keygen writes: a new file, a file replaced with --force through a
// temporary that no one can take first (nor block by making its name), and
// descriptors by their /dev names, as -o - is.
TEST(ToolOutput, KeygenOutputs) {
    const ShellCase cases[] = {
        // The tool keeps the shell's process number, which named the
        // temporary file once.
        {"--force where another took the process's name for the temporary",
         R"sh($T keygen -o k && cp k old &&
            sh -c 'touch .velmorantix-key-$$ && exec "$T" keygen --force -o k' &&
            ! cmp -s k old && test "$(stat -c %a:%s k)" = 600:16 && test "$(ls -A | wc -l)" = 3)sh"},
        {"--force through a named temporary",
         R"sh($T keygen -o k && cp k old && ${SHIM:+env LD_PRELOAD="$SHIM"} $T keygen --force -o k &&
            ! cmp -s k old && test "$(stat -c %a:%s k)" = 600:16 && test "$(ls -A | wc -l)" = 2)sh"},
        {"-o /dev/stdout", R"sh($T keygen -o /dev/stdout > k && test "$(stat -c %s k)" = 16)sh"},
        {"-o /dev/fd/3 appends", R"sh(echo x > k; $T keygen --single -o /dev/fd/3 3>> k &&
            test "$(stat -c %s k)" = 10)sh"},
        {"-o /dev/stdout closed",
         R"sh($T keygen -o /dev/stdout >&- 2> err; test $? = 2 && grep -q 'it is closed' err)sh"},
    };
    RunCases(cases);
}

// setpriv acts as users that need not exist: 4141 owns the files, 4242 is
// in group 4343. Empty where that works here, else why not.
const char* kMembers = R"sh(
    member() { setpriv --reuid=4242 --regid=4242 --groups=4343 "$@"; }
    chmod 1777 . && echo hello > plain || exit 1
    )sh";

std::string WhyMembersCannotRun() {
    if (geteuid() != 0) {
        return "acting as other users needs root";
    }
    TempDir probe;
    const ProgramResult r =
        Shell(probe, std::string(kMembers) + R"sh(member test -x "$T" -a -w .)sh");
    if (r.exitCode != 0) {
        return "no setpriv, or another user cannot reach the tool or the temporary folder: " +
               r.err;
    }
    return {};
}

// Another user's file that a group shares: replaced by a member of the
// group, it stays the owner's, in the group, with its mode.
TEST(ToolOutput, FilesSharedWithOtherUsers) {
    if (const std::string why = WhyMembersCannotRun(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const ShellCase cases[] = {
        {"a member's run keeps owner, group and mode, and the new content",
         R"sh(echo 'a longer old content' > shared; chown 4141:4343 shared; chmod 660 shared;
            member $T encrypt --key-env VK plain -o shared &&
            test "$(stat -c %u:%g:%a:%s shared)" = 4141:4343:660:8 &&
            test "$(ls -A | wc -l)" = 2)sh"},
        {"a member's failed run leaves the file as it was",
         R"sh(echo old > shared; chown 4141:4343 shared; chmod 660 shared;
            printf 'aGVsbG8=!' | member $T base64 -d -o shared 2>/dev/null; test $? = 1 &&
            test "$(cat shared)" = old && test "$(stat -c %u:%g:%a shared)" = 4141:4343:660 &&
            test "$(ls -A | wc -l)" = 2)sh"},
        {"a member rewrites the shared file it reads",
         R"sh(echo 'a longer old content' > shared; chown 4141:4343 shared; chmod 660 shared;
            member $T encrypt --key-env VK shared -o shared &&
            member $T decrypt --key-env VK shared -o shared &&
            test "$(cat shared)" = 'a longer old content' &&
            test "$(stat -c %u:%g:%a shared)" = 4141:4343:660)sh"},
        {"a user's own set-uid file keeps its mode",
         R"sh(echo old > own; chown 4242:4242 own; chmod 4755 own;
            member $T encrypt --key-env VK plain -o own &&
            test "$(stat -c %u:%g:%a:%s own)" = 4242:4242:4755:8)sh"},
        {"a group the user is in stays, with its set-gid bit",
         R"sh(echo old > own; chown 4242:4343 own; chmod 2770 own;
            member $T encrypt --key-env VK plain -o own &&
            test "$(stat -c %u:%g:%a:%s own)" = 4242:4343:2770:8)sh"},
        {"root's set-uid file keeps its mode",
         R"sh(echo old > suid; chmod 4755 suid; $T encrypt --key-env VK plain -o suid &&
            test "$(stat -c %u:%a:%s suid)" = 0:4755:8)sh"},
        // As the shell's ">" writes it: the output waits in $TMPDIR and is
        // copied into the file.
        {"a file the user may write, in a folder they may not",
         R"sh(mkdir ro; echo 'a longer old content' > ro/f; chown 4242 ro/f; chmod 555 ro;
            TMPDIR="$DIR" member $T encrypt --key-env VK plain -o ro/f &&
            test "$(stat -c %u:%a:%s ro/f)" = 4242:644:8 && test "$(ls -A ro)" = f &&
            test "$(ls -A | wc -l)" = 2 && member $T decrypt --key-env VK ro/f -o ro/f &&
            test "$(cat ro/f)" = hello)sh"},
        {"a failed run there leaves the file as it was",
         R"sh(mkdir ro; echo old > ro/f; chown 4242 ro/f; chmod 555 ro;
            printf 'seven b' | TMPDIR="$DIR" member $T decrypt --key-env VK -o ro/f 2>/dev/null;
            test $? = 1 && test "$(cat ro/f)" = old && test "$(ls -A ro)" = f &&
            test "$(ls -A | wc -l)" = 2)sh"},
        {"there, with no temporary folder either: refused, saying why",
         R"sh(mkdir ro; echo old > ro/f; chown 4242 ro/f; chmod 555 ro;
            TMPDIR="$DIR/ro" member $T encrypt --key-env VK plain -o ro/f 2> err; test $? = 2 &&
            test "$(cat ro/f)" = old &&
            grep -q "ro/f: its folder takes no temporary file, and neither does" err)sh"},
    };
    RunCases(cases, kMembers);
}

// An existing file's access list and extended attributes stay as they
// were: set on the new file, or, where the user may not set one, kept by
// copying the output into the file. The group bits of an access list's
// file are its mask, which so never becomes the group's own access.
TEST(ToolOutput, ReplacingKeepsAccessListsAndAttributes) {
    {
        TempDir probe;
        const ProgramResult r = Shell(probe, R"sh(touch p && setfacl -m u:4242:rw p &&
            setfattr -n user.velmorantix -v 1 p)sh");
        if (r.exitCode != 0) {
            GTEST_SKIP() << "no setfacl or setfattr (Debian's acl and attr), or no access lists "
                            "or user attributes on the temporary folder's file system: "
                         << r.err;
        }
    }
    // same FILE COMMAND...: runs the command, which must succeed, and
    // checks that FILE's access list and attributes are what they were.
    const char* prelude = R"sh(
        echo hello > plain
        attributes() { getfacl -cn "$1" && getfattr -d -m - -e hex "$1" | sed '/^# file:/d'; }
        same() {
            file=$1; shift; attributes "$file" > before || return 1
            "$@" || return 1
            attributes "$file" | diff before - >&2
        }
        )sh";
    const ShellCase cases[] = {
        {"a named user's access, the group's none, and a user attribute",
         R"sh(echo old > f; chmod 600 f; setfacl -m u:4242:rw f; setfattr -n user.note -v kept f;
            same f $T encrypt --key-env VK plain -o f && test "$(stat -c %a:%s f)" = 660:8 &&
            test "$(ls -A | wc -l)" = 3)sh"},
        {"so too through the named temporary file",
         R"sh(echo old > f; chmod 640 f; setfacl -m u:4242:rwx,g:4343:r f;
            same f ${SHIM:+env LD_PRELOAD="$SHIM"} $T encrypt --key-env VK plain -o f &&
            test "$(ls -A | wc -l)" = 3)sh"},
        {"a folder's default access list does not reach a file that had none",
         R"sh(mkdir d; setfacl -d -m u:4242:rwx d; echo old > d/f; setfacl -b d/f; chmod 640 d/f;
            same d/f $T encrypt --key-env VK plain -o d/f && test "$(ls -A d)" = f)sh"},
        {"a file that had the folder's access list keeps it",
         R"sh(mkdir d; setfacl -d -m u:4242:rw d; echo old > d/f;
            same d/f $T encrypt --key-env VK plain -o d/f)sh"},
        // Writing takes a file capability away, as it clears set-id bits.
        {"root's file capability stays",
         R"sh(echo old > f; setfattr -n security.capability -v 0sAQAAAgAgAAAAAAAAAAAAAAAAAAA= f &&
            same f $T encrypt --key-env VK plain -o f)sh",
         Needs::Root},
    };
    RunCases(cases, prelude);

    if (const std::string why = WhyMembersCannotRun(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const ShellCase members[] = {
        {"a member's run keeps the access list of a shared file",
         R"sh(echo old > shared; chown 4141:4343 shared; chmod 640 shared; setfacl -m u:4242:rw shared;
            same shared member $T encrypt --key-env VK plain -o shared &&
            test "$(stat -c %u:%g:%s shared)" = 4141:4343:8)sh"},
        {"an attribute the user may not set: the output goes into the file",
         R"sh(echo 'a longer old content' > own; chown 4242:4242 own;
            setfattr -n security.velmorantix -v kept own; inode=$(stat -c %i own);
            same own member $T encrypt --key-env VK plain -o own &&
            test "$(stat -c %i:%s own)" = "$inode:8" && test "$(ls -A | wc -l)" = 3)sh"},
    };
    RunCases(members, std::string(kMembers) + prelude);
}

// Where the file system has no unnamed temporary files, the output goes to
// a named one: a shim makes every O_TMPFILE open fail as such a file
// system's would. The file is removed by every signal that ends the tool,
// which then ends by that signal.
TEST(ToolOutput, NamedTemporaryFile) {
    if (std::string(VELMORANTIX_NO_TMPFILE_SHIM).empty()) {
        GTEST_SKIP() << "the shim needs a native build without sanitizers (whose runtime must "
                        "load first; under an emulator LD_PRELOAD would reach the emulator)";
    }
    // stopped_by SIGNAL STATUS: the tool waits on a FIFO with its named
    // temporary there, is sent SIGNAL, ends with STATUS and leaves nothing.
    const char* prelude = R"sh(
        ulimit -c 0
        shimmed() { env LD_PRELOAD="$SHIM" "$@"; }
        temporary_appears() {
            timeout 10 sh -c 'until ls -A | grep -q "^\.velmorantix-"; do sleep 0.1; done'
        }
        stopped_by() {
            mkfifo in; env --default-signal="$1" LD_PRELOAD="$SHIM" "$T" encrypt \
                --key-env VK in -o out & tool=$!; exec 3> in
            temporary_appears || { echo "no named temporary" >&2; kill $tool; return 1; }
            kill -s "$1" $tool; wait $tool; status=$?; exec 3>&-
            test $status = "$2" || { echo "status $status after SIG$1" >&2; return 1; }
            test "$(ls -A)" = in
        }
        )sh";
    const ShellCase cases[] = {
        {"a run that succeeds gives the file its mode",
         R"sh(echo hello > plain; echo old > out; chmod 640 out;
            shimmed $T encrypt --key-env VK plain -o out &&
            test "$(stat -c %a:%s out)" = 640:8 && test "$(ls -A | wc -l)" = 2)sh"},
        {"a failed run leaves the old file and nothing beside it",
         R"sh(echo old > out; printf 'seven b' | shimmed $T decrypt --key-env VK -o out 2>/dev/null;
            test $? = 1 && test "$(cat out)" = old && test "$(ls -A)" = out)sh"},
        {"SIGQUIT", "stopped_by QUIT 131"},
        {"SIGUSR1", "stopped_by USR1 138"},
        {"SIGALRM", "stopped_by ALRM 142"},
        {"SIGTERM", "stopped_by TERM 143"},
        {"SIGHUP", "stopped_by HUP 129"},
        {"SIGPIPE", "stopped_by PIPE 141"},
        {"SIGXCPU", "stopped_by XCPU 152"},
        // What a mapped input cut short while it is read gives.
        {"SIGBUS", "stopped_by BUS 135"},
        {"past the file size limit: SIGXFSZ",
         R"sh(seq 2000 > plain; (ulimit -f 1; exec env LD_PRELOAD="$SHIM" "$T" encrypt \
            --key-env VK plain -o out); test $? = 153 && test "$(ls -A)" = plain)sh"},
        {"a signal ignored by the caller stays ignored",
         R"sh(mkfifo in; (trap '' USR1; exec env LD_PRELOAD="$SHIM" "$T" encrypt \
            --key-env VK in -o out) & tool=$!; exec 3> in; temporary_appears && kill -USR1 $tool &&
            echo hello >&3; exec 3>&-; wait $tool && test "$(stat -c %s out)" = 8 &&
            test "$(ls -A | wc -l)" = 2)sh"},
    };
    RunCases(cases, prelude);
}

} // namespace
} // namespace velmorantix::testing
