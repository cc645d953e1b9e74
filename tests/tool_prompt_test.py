#!/usr/bin/env python3
"""The tool's key prompt on a terminal, driven through a pseudo-terminal.

The data comes on a pipe (standard input is not the terminal): the tool
still asks on the terminal; on encrypt it asks twice and refuses keys that
differ; the end of input (Ctrl-D) at the prompt stops the run; an interrupt
at the prompt leaves the terminal echoing again.

    tool_prompt_test.py TOOL
"""
import os
import pty
import select
import signal
import sys
import tempfile
import termios
import time

TOOL = sys.argv[1]


def spawn(args, stdin_path, stdout_path):
    pid, master = pty.fork()
    if pid == 0:
        # The pty is the controlling terminal; the data is not on it.
        os.dup2(os.open(stdin_path, os.O_RDONLY), 0)
        os.dup2(os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 1)
        env = dict(os.environ)
        env.pop("VELMORANTIX_PLUGIN", None)
        os.execve(TOOL, [TOOL] + args, env)
    return pid, master


def read_until(master, text, timeout=10.0):
    seen = b""
    end = time.time() + timeout
    while text not in seen:
        left = end - time.time()
        if left <= 0:
            raise AssertionError(f"no {text!r} on the terminal; saw {seen!r}")
        ready, _, _ = select.select([master], [], [], left)
        if ready:
            try:
                chunk = os.read(master, 1024)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
    return seen


def finish(pid):
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


failures = []
checks = 0


def check(name, condition, detail=""):
    global checks
    checks += 1
    print(("ok   " if condition else "FAIL ") + name + (f": {detail}" if detail and not condition else ""))
    if not condition:
        failures.append(name)


with tempfile.TemporaryDirectory() as work:
    plain = os.path.join(work, "plain")
    sealed = os.path.join(work, "sealed")
    back = os.path.join(work, "back")
    with open(plain, "wb") as f:
        f.write(b"typed at the prompt")

    # Encrypt: asked twice on the terminal although the data is on stdin.
    pid, master = spawn(["encrypt"], plain, sealed)
    read_until(master, b"Key: ")
    # While a key is being typed, no core dump can be written.
    with open(f"/proc/{pid}/limits") as f:
        core = [line.split()[4:6] for line in f if line.startswith("Max core file size")]
    check("no core dump while a key is held", core == [["0", "0"]], f"{core}")
    os.write(master, b"sixteen-byte-key\n")
    read_until(master, b"Key again: ")
    os.write(master, b"sixteen-byte-key\n")
    code = finish(pid)
    check("encrypt asks twice and succeeds", code == 0 and os.path.getsize(sealed) == 24, f"exit {code}")

    # Decrypt: asked once; the key typed gives the plaintext back.
    pid, master = spawn(["decrypt"], sealed, back)
    read_until(master, b"Key: ")
    os.write(master, b"sixteen-byte-key\n")
    code = finish(pid)
    with open(back, "rb") as f:
        check("decrypt asks once and gets the plaintext", code == 0 and f.read() == b"typed at the prompt",
              f"exit {code}")

    # Two different keys are refused.
    pid, master = spawn(["encrypt"], plain, os.path.join(work, "other"))
    read_until(master, b"Key: ")
    os.write(master, b"one key\n")
    read_until(master, b"Key again: ")
    os.write(master, b"another key\n")
    seen = read_until(master, b"differ")
    code = finish(pid)
    check("keys that differ are refused", code == 2, f"exit {code}, {seen!r}")

    # The end of input (Ctrl-D) at the first prompt is no key: the run stops
    # with a message instead of asking again, and the terminal echoes again.
    stopped = os.path.join(work, "stopped")
    pid, master = spawn(["encrypt"], plain, stopped)
    read_until(master, b"Key: ")
    os.write(master, b"\x04")
    seen = read_until(master, b"no key typed")
    code = finish(pid)
    echoing = bool(termios.tcgetattr(master)[3] & termios.ECHO)
    check("the end of input at the prompt stops the run",
          code == 2 and b"Key again" not in seen and os.path.getsize(stopped) == 0,
          f"exit {code}, {seen!r}")
    check("the end of input at the prompt restores echo", echoing)

    # Interrupted at the prompt: the process ends by the signal and the
    # terminal echoes again.
    pid, master = spawn(["encrypt"], plain, os.path.join(work, "interrupted"))
    read_until(master, b"Key: ")
    quiet = not (termios.tcgetattr(master)[3] & termios.ECHO)
    os.kill(pid, signal.SIGINT)
    code = finish(pid)
    echoing = bool(termios.tcgetattr(master)[3] & termios.ECHO)
    check("no echo at the prompt", quiet)
    check("an interrupt at the prompt restores echo", echoing and code == -signal.SIGINT,
          f"exit {code}, echo {echoing}")

print(f"{checks - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
