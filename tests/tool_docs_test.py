#!/usr/bin/env python3
"""The tool's manual page and bash completion against its --help: every
option a command's help lists is in the page and is offered by the
completion; the page renders without warnings and has the sections a reader
looks for. The completion also takes a file name with a space as one name,
and completes the value of --option=VALUE.

    tool_docs_test.py TOOL MANUAL_PAGE COMPLETION
Exits 77 (skipped) when man or bash is not installed.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

COMMANDS = ["encrypt", "decrypt", "base64", "info", "keygen"]
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "SECURITY", "COMMANDS", "OPTIONS",
            "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES"]


def help_options(tool, command):
    """The options an option line of the help names: "  -o, --output FILE ..."."""
    args = [tool] + ([command] if command else []) + ["--help"]
    text = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    options = []
    for line in text.splitlines():
        head = re.match(r"^ {2}(-\S.*?)(?: {2,}|$)", line)
        if head:
            options += re.findall(r"(?<![\w-])--?[a-z][a-z0-9-]*", head.group(1))
    if not options and command != "info":  # info has no options of its own
        raise SystemExit(f"no options found in the help of {command or 'the tool'}")
    return options


def offered(completion, words):
    script = (f'source "{completion}"; COMP_WORDS=({" ".join(words)}); '
              f"COMP_CWORD={len(words) - 1}; _velmorantix; "
              'printf "%s\\n" "${COMPREPLY[@]}"')
    result = subprocess.run(["bash", "-c", script], capture_output=True, text=True, check=True)
    return set(result.stdout.split())


def completions(completion, words, cwd=None, preamble="", env=None):
    """The completion's answers, one a line, for words typed in cwd."""
    script = (f"{preamble}source {shlex.quote(os.path.abspath(completion))} || exit 1; "
              f"COMP_WORDS=({' '.join(shlex.quote(w) for w in words)}); "
              f"COMP_CWORD={len(words) - 1}; _velmorantix; "
              'printf "%s\\n" "${COMPREPLY[@]}"')
    result = subprocess.run(["bash", "-c", script], capture_output=True, text=True, check=True,
                            cwd=cwd, env=env)
    return [line for line in result.stdout.split("\n") if line]


def check_file_names(completion, failures):
    """File names whole, after an option and in its --option=VALUE forms:
    split at "=" as bash does by default, and whole."""
    variants = [("", "without bash-completion")]
    loader = "/usr/share/bash-completion/bash_completion"
    if os.path.exists(loader):
        variants.append((f"source {loader}; ", "with bash-completion"))
    with tempfile.TemporaryDirectory() as work:
        for name in ["my key.bin", "my notes.txt", "other"]:
            open(os.path.join(work, name), "w").close()
        # The words as readline hands them over, quoting and all. A name
        # escaped with "\\" reaches _filedir's compgen undone only inside a
        # live completion, where readline dequotes it: those cases check the
        # completion's own reading only.
        cases = [
            (["velmorantix", "encrypt", "my"], ["my key.bin", "my notes.txt"], True),
            (["velmorantix", "encrypt", "--key-file", "'my k"], ["my key.bin"], True),
            (["velmorantix", "encrypt", "-o", "my\\ n"], ["my notes.txt"], False),
            (["velmorantix", "decrypt", "--key-file", "="], ["my key.bin", "my notes.txt", "other"],
             True),
            (["velmorantix", "decrypt", "--key-file", "=", "'my k"], ["my key.bin"], True),
            (["velmorantix", "decrypt", "--key-file", "=", "my\\ k"], ["my key.bin"], False),
            (["velmorantix", "keygen", "--output='my k"], ["--output=my key.bin"], True),
            (["velmorantix", "--plugin", "=", "o"], ["other"], True),
        ]
        for preamble, how in variants:
            for words, expected, everywhere in cases:
                if preamble and not everywhere:
                    continue
                got = sorted(completions(completion, words, work, preamble))
                if got != expected:
                    failures.append(f"{how}, {' '.join(words)!r} completes to {got}, not {expected}")
    # --key-env= offers the environment's variables.
    words = ["velmorantix", "encrypt", "--key-env", "=", "VELMORANTIX_DOCS_T"]
    got = completions(completion, words, env=dict(os.environ, VELMORANTIX_DOCS_TEST="1"))
    if got != ["VELMORANTIX_DOCS_TEST"]:
        failures.append(f"{' '.join(words)!r} completes to {got}, not the variable")


def main():
    tool, page, completion = sys.argv[1:4]
    if not shutil.which("man") or not shutil.which("bash"):
        print("skipped: man or bash is not installed")
        return 77
    failures = []

    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    rendered = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", page],
                              capture_output=True, text=True, env=env)
    if rendered.returncode != 0 or rendered.stderr.strip():
        failures.append(f"man -l warns or fails:\n{rendered.stderr}")
    # Wide enough that no option is broken across lines.
    env["MANWIDTH"] = "1000"
    text = subprocess.run(["man", "-E", "UTF-8", "-l", page], capture_output=True,
                          text=True, env=env, check=True).stdout
    for section in SECTIONS:
        if not re.search(rf"^{section}$", text, re.M):
            failures.append(f"the page has no {section} section")

    for command in [None] + COMMANDS:
        where = command or "the tool"
        options = help_options(tool, command)
        for option in options:
            if not re.search(rf"(?<![\w-]){re.escape(option)}(?![\w-])", text):
                failures.append(f"{option} of {where} is not in the page")
        # What a user is offered after typing "-" (or nothing, before the
        # command).
        words = ["velmorantix"] + ([command, "-"] if command else ['""'])
        offer = offered(completion, words)
        for option in options:
            if option not in offer:
                failures.append(f"{option} of {where} is not offered by the completion")
        if command is None:
            for name in COMMANDS:
                if name not in offer or not re.search(rf"^ +{name}\b", text, re.M):
                    failures.append(f"command {name} is not offered or not described")

    check_file_names(completion, failures)

    for failure in failures:
        print(failure)
    print(f"{len(failures)} problems" if failures else "the page and the completion match --help")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
