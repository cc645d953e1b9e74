#!/usr/bin/env python3
"""velmorantix.exe's key prompt on a console, under wine: wine makes a
console of the pseudo-terminal the tool starts on (its standard streams
there too), so the test types at it as a user would. On encrypt it asks
twice, without echo, and the key typed gives the Linux tool's ciphertext;
two keys that differ are refused; Ctrl-C at the prompt, and in the middle
of a run, ends it with Windows' status for it and leaves the output file as
it was, with no temporary file beside it; binary ciphertext is not written
to the console, nor a new key, whether to standard output or to CON.

    tool_prompt_test.py EMULATOR TOOL.exe
Wine's console cannot show whether the console mode came back after
Ctrl-C (each run has a console of its own), nor does it pass Ctrl-Z on.
"""
import os
import pty
import re
import select
import signal
import sys
import tempfile
import time

EMULATOR, TOOL = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
KEY = b"0123456789abcdef"
# The Linux tool: printf 'Now is the time for all ' | velmorantix encrypt -a
# with this key typed (or given with --key-env).
EXPECTED = b"Ox/XePLQUD8AMuet0SSA7HZT93XwNldK\n"
STATUS_CONTROL_C_EXIT = 0xC000013A & 0xFF  # wine passes on the low byte


class Console:
    """The tool on a pseudo-terminal of its own, in folder."""

    def __init__(self, folder, args):
        self.shown = b""
        self.code = None
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(folder)
                env = dict(os.environ)
                env.pop("VELMORANTIX_PLUGIN", None)
                os.execve(EMULATOR, [EMULATOR, TOOL] + args, env)
            finally:
                os._exit(127)

    def _exited(self):
        if self.code is None:
            done, status = os.waitpid(self.pid, os.WNOHANG)
            if done:
                self.code = os.waitstatus_to_exitcode(status)
        return self.code is not None

    def read(self, marker=None, count=1, seconds=20):
        """Reads what the console shows until marker has shown count times,
        or, without a marker, until the tool has ended (wine's own helpers
        may hold the terminal open longer)."""
        end = time.time() + seconds
        while time.time() < end:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            data = b""
            if ready:
                try:
                    data = os.read(self.fd, 4096)
                except OSError:
                    pass
                self.shown += data
                if marker is not None and self.shown.count(marker) >= count:
                    return True
            if not data:
                if marker is None and self._exited():
                    return True
                if ready:  # the end of the terminal: nothing more to come
                    if marker is not None:
                        return False
                    time.sleep(0.05)
        return False

    def type(self, text):
        os.write(self.fd, text)

    def finish(self):
        """The exit code, or None (and the tool killed) if it does not end."""
        self.read()
        if not self._exited():
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.fd)
        return self.code


def run(folder, args, typed):
    """Runs the tool, typing each of `typed` once its prompt has shown;
    returns its exit code and all it showed."""
    console = Console(folder, args)
    for number, text in enumerate(typed, 1):
        if not console.read(b"Key", number, 30):
            break
        # The tool turns echo off after it shows the prompt.
        time.sleep(0.3)
        console.type(text)
    return console.finish(), console.shown


def interrupt_run(folder, fifo):
    """Starts encrypt -o kept from the FIFO, feeds it more than a chunk,
    waits for its temporary file and types Ctrl-C."""
    console = Console(folder, ["encrypt", "--key-hex", "00", "-o", "kept", "fifo"])
    writer = os.open(fifo, os.O_WRONLY)
    os.write(writer, b"x" * (3 << 20))
    for _ in range(400):
        if any(name.startswith(".velmorantix-") for name in os.listdir(folder)):
            break
        time.sleep(0.05)
    time.sleep(0.3)
    console.type(b"\x03")
    code = console.finish()
    os.close(writer)
    left = sorted(set(os.listdir(folder)) - {"plain", "sealed", "kept", "fifo"})
    return code, console.shown, left


def main():
    failures = []

    def check(ok, what, shown):
        if not ok:
            failures.append(f"{what}; the console showed {shown!r}")

    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "plain"), "wb") as f:
            f.write(b"Now is the time for all ")

        code, shown = run(folder, ["encrypt", "-a", "-o", "sealed", "plain"],
                          [KEY + b"\r", KEY + b"\r"])
        check(code == 0, f"encrypt at the prompt exited {code}", shown)
        check(b"Key:" in shown and b"Key again:" in shown, "not asked twice", shown)
        check(KEY not in shown, "the key was echoed", shown)
        sealed = os.path.join(folder, "sealed")
        got = open(sealed, "rb").read() if os.path.exists(sealed) else b""
        check(got == EXPECTED, f"the ciphertext is {got!r}, not the Linux tool's", shown)

        code, shown = run(folder, ["encrypt", "-a", "plain"], [KEY + b"\r", b"other\r"])
        check(code == 2 and b"the two keys typed differ" in shown,
              f"two different keys: exit {code}", shown)

        with open(os.path.join(folder, "kept"), "wb") as f:
            f.write(b"old contents")
        code, shown = run(folder, ["encrypt", "-o", "kept", "plain"], [b"abc\x03"])
        check(code == STATUS_CONTROL_C_EXIT, f"Ctrl-C at the prompt: exit {code}", shown)
        check(open(os.path.join(folder, "kept"), "rb").read() == b"old contents",
              "Ctrl-C changed the output file", shown)
        left = sorted(set(os.listdir(folder)) - {"plain", "sealed", "kept"})
        check(not left, f"left behind: {left}", shown)

        # Ctrl-C in the middle of a run: the data comes from a FIFO that
        # stays open, so the run waits once it has begun its output.
        fifo = os.path.join(folder, "fifo")
        os.mkfifo(fifo)
        code, shown, left = interrupt_run(folder, fifo)
        check(code == STATUS_CONTROL_C_EXIT, f"Ctrl-C during a run: exit {code}", shown)
        check(open(os.path.join(folder, "kept"), "rb").read() == b"old contents",
              "Ctrl-C during a run changed the output file", shown)
        check(not left, f"Ctrl-C during a run left {left} behind", shown)
        os.unlink(fifo)

        code, shown = run(folder, ["encrypt", "--key-hex", "00", "plain"], [])
        check(code == 2 and b"refusing to write binary ciphertext to a terminal" in shown,
              f"binary ciphertext on the console: exit {code}", shown)

        # A key for CON is refused before it is written: the console shows
        # the message and nothing else.
        refusal = (b"velmorantix: refusing to write a key to a terminal, where it would stay "
                   b"on the screen; use -o FILE, or send it to a pipe or a file")
        for target in (["-o", "CON"], ["-o", "conout$"], []):
            code, shown = run(folder, ["keygen"] + target, [])
            text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|[\r\n]", b"", shown)
            check(code == 2 and text == refusal, f"keygen {target}: exit {code}", shown)

    for failure in failures:
        print("FAILED:", failure)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
