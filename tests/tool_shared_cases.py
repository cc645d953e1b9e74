#!/usr/bin/env python3
"""The tool against a table of cases that the Windows build's tool must pass
too (tests/windows/tool_cases_driver.cpp reads the same file): their
outputs, messages and exit codes, byte for byte. This is the check that the
table is what the Linux tool does; --update writes what it does into the
table (each case's exit, stdout, stderr and output lines), for a new case.

    tool_shared_cases.py TOOL CASES [--update]

The file is a series of blocks, each from "case NAME" to "end":
  args WORD...     the tool's arguments, split at spaces
  key HEX          written to the file "key"      \\
  input HEX        written to the file "in"        > in a fresh folder, the
  existing HEX     written to the file "out"      /  tool's working folder
  stdin HEX        standard input (else empty)
  env NAME=VALUE   added to the environment
  exit N           the exit code
  stdout HEX       standard output
  stderr TEXT      a line of standard error (one such line for each)
  output HEX|none  what "out" holds afterwards (checked if given)
Lines starting with "#" and empty lines are comments.
"""
import os
import subprocess
import sys
import tempfile

RESULT_FIELDS = ("exit", "stdout", "stderr", "output")


def parse(path):
    cases, case = [], None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if case is None:
                if line.startswith("case "):
                    case = {"name": line[5:], "line": number, "fields": []}
                elif line and not line.startswith("#"):
                    raise SystemExit(f"{path}:{number}: expected 'case NAME'")
                continue
            if line == "end":
                cases.append(case)
                case = None
                continue
            word, _, value = line.partition(" ")
            case["fields"].append((word, value))
    if case is not None:
        raise SystemExit(f"{path}: case '{case['name']}' has no 'end'")
    return cases


def field(case, name, default=None):
    values = [v for w, v in case["fields"] if w == name]
    return values[0] if values else default


def run(tool, case):
    with tempfile.TemporaryDirectory() as work:
        for name, file in (("key", "key"), ("input", "in"), ("existing", "out")):
            value = field(case, name)
            if value is not None:
                with open(os.path.join(work, file), "wb") as f:
                    f.write(bytes.fromhex(value))
        env = dict(os.environ)
        env.pop("VELMORANTIX_PLUGIN", None)
        for w, v in case["fields"]:
            if w == "env":
                name, _, value = v.partition("=")
                env[name] = value
        args = field(case, "args", "").split(" ")
        result = subprocess.run([os.path.abspath(tool)] + [a for a in args if a], cwd=work, env=env,
                                input=bytes.fromhex(field(case, "stdin", "")),
                                capture_output=True, timeout=60)
        out = os.path.join(work, "out")
        output = open(out, "rb").read().hex() if os.path.exists(out) else "none"
        leftovers = sorted(set(os.listdir(work)) - {"key", "in", "out"})
        return result.returncode, result.stdout.hex(), result.stderr, output, leftovers


def main():
    tool, path = sys.argv[1], sys.argv[2]
    update = "--update" in sys.argv[3:]
    cases = parse(path)
    failures = 0
    blocks = []
    for case in cases:
        code, out, err, output, leftovers = run(tool, case)
        lines = err.decode("utf-8").split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        if leftovers:
            print(f"{case['name']}: left {leftovers} behind")
            failures += 1
        if update:
            kept = [(w, v) for w, v in case["fields"] if w not in RESULT_FIELDS]
            kept += [("exit", str(code)), ("stdout", out)] + [("stderr", l) for l in lines]
            if field(case, "output") is not None or "-o" in field(case, "args", "").split(" "):
                kept.append(("output", output))
            blocks.append(f"case {case['name']}\n" +
                          "".join((f"{w} {v}" if v else w) + "\n" for w, v in kept) + "end\n")
            continue
        expected_err = [v for w, v in case["fields"] if w == "stderr"]
        checks = [("exit", str(code), field(case, "exit")), ("stdout", out, field(case, "stdout", "")),
                  ("stderr", lines, expected_err)]
        if field(case, "output") is not None:
            checks.append(("output", output, field(case, "output")))
        for name, got, want in checks:
            if got != want:
                print(f"{path}:{case['line']}: {case['name']}: {name} is {got!r}, "
                      f"the table says {want!r}")
                failures += 1
    if update:
        with open(path, encoding="utf-8") as f:
            header = []
            for line in f:
                if line.startswith("case "):
                    break
                header.append(line)
        with open(path, "w", encoding="utf-8") as f:
            f.write("".join(header) + "\n".join(blocks))
        print(f"{len(cases)} cases written")
        return 0
    print(f"{len(cases)} cases, {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
