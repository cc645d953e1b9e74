#!/usr/bin/env python3
"""velmorantix.exe's key prompt on a console, under wine: wine makes a
console of the pseudo-terminal the tool starts on (its standard streams
there too), so the test types at it as a user would. On encrypt it asks
twice, without echo, and the key typed gives the Linux tool's ciphertext;
two keys that differ are refused; Ctrl-C at the prompt ends the run with
Windows' status for it and leaves the output file as it was; binary
ciphertext is not written to the console.

    tool_prompt_test.py EMULATOR TOOL.exe
Wine's console cannot show whether the console mode came back after
Ctrl-C (each run has a console of its own), nor does it pass Ctrl-Z on.
"""
import os
import pty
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


def run(folder, args, typed):
    """Runs the tool on a pseudo-terminal, typing each of `typed` once a
    prompt has shown; returns its exit code and all it showed."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.chdir(folder)
            env = dict(os.environ)
            env.pop("VELMORANTIX_PLUGIN", None)
            os.execve(EMULATOR, [EMULATOR, TOOL] + args, env)
        finally:
            os._exit(127)
    shown = b""

    def read_until(marker, seconds):
        nonlocal shown
        end = time.time() + seconds
        while time.time() < end:
            ready, _, _ = select.select([fd], [], [], 0.1)
            if ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    return False
                if not data:
                    return False
                shown += data
                if marker is not None and shown.count(marker) >= prompts:
                    return True
        return False

    prompts = 0
    for text in typed:
        prompts += 1
        if not read_until(b"Key", 30):
            break
        # The tool turns echo off after it shows the prompt.
        time.sleep(0.3)
        os.write(fd, text)
    read_until(None, 20)  # to the end: the pseudo-terminal closes
    done, status = os.waitpid(pid, os.WNOHANG)
    if done == 0:
        os.kill(pid, signal.SIGKILL)
        _, status = os.waitpid(pid, 0)
        return None, shown
    os.close(fd)
    return os.waitstatus_to_exitcode(status), shown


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

        code, shown = run(folder, ["encrypt", "--key-hex", "00", "plain"], [])
        check(code == 2 and b"refusing to write binary ciphertext to a terminal" in shown,
              f"binary ciphertext on the console: exit {code}", shown)

    for failure in failures:
        print("FAILED:", failure)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
