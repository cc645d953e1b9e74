#!/usr/bin/env python3
"""The add-a-path recipe of HACKING.md (its section "### Adding a code
path") names the files a code path's code stands in, and all of them. It
takes the AVX-512 row as its model, so:

- every file of the tree outside tests/ whose name or text names that row
  ("avx512" in any case: Avx512, AVX512, avx512; prose, .md, aside) is named
  in the recipe, in backticks, by its path from the root;
- every file the recipe names exists and names a code path other than the
  portable one (in its name or text: a name of a row of kPaths in
  dispatch/implementation.cpp), so the recipe sends no one to a file that a
  path does not touch;
- a file is named by its path from the root, not by a bare name.

    hacking_recipe_test.py SOURCE_DIR
    hacking_recipe_test.py SOURCE_DIR --leave-out PATH

With --leave-out, the recipe is checked as if it did not name PATH, and the
run succeeds only if the check then finds PATH missing and nothing else: it
shows that the check refuses a recipe short of a file.
"""
import os
import re
import sys

from hacking_pointers_test import EXTENSION, PATH_WORD, tree_files

# The row the recipe takes as its model.
MODEL = "avx512"
HEADING = "### Adding a code path"


def recipe_of(text):
    start = text.find("\n" + HEADING + "\n")
    if start < 0:
        return None
    rest = text[start + len(HEADING) + 2:]
    end = re.search(r"^#", rest, re.MULTILINE)
    return rest[:end.start()] if end else rest


def read(root, name):
    """The file's text; nothing for a binary file (where the tree is no
    checkout of its own, such as a package build's copy, its files are all
    that lie in it, what a build left there too)."""
    try:
        with open(os.path.join(root, name), "rb") as f:
            data = f.read()
    except OSError:
        return ""
    return "" if b"\0" in data else data.decode("utf-8", "replace")


def faults_of(root, left_out=None):
    with open(os.path.join(root, "HACKING.md"), encoding="utf-8") as f:
        recipe = recipe_of(f.read())
    if recipe is None:
        return [f'HACKING.md has no section "{HEADING}"']
    faults = []
    named = set()
    for word in set(re.findall(r"`([^`]+)`", recipe)):
        if PATH_WORD.match(word) and ("/" in word or EXTENSION.search(word)):
            if os.path.isfile(os.path.join(root, word)):
                named.add(word)
            else:
                faults.append(f"{word}: not a file's path from the root")
    named.discard(left_out)

    # The code paths besides the portable one, by the names of their rows.
    rows = re.findall(r'Path\{Implementation::\w+, "(\w+)"',
                      read(root, "dispatch/implementation.cpp"))
    paths = [name for name in rows if name != "portable"]
    if MODEL not in paths:
        return [f"dispatch/implementation.cpp: no row named {MODEL}"]
    names_a_path = re.compile("|".join(paths), re.IGNORECASE)
    names_the_model = re.compile(MODEL, re.IGNORECASE)

    for name in sorted(tree_files(root)):
        if name.startswith("tests/") or name.endswith(".md"):
            continue
        if names_the_model.search(name) or names_the_model.search(read(root, name)):
            if name not in named:
                faults.append(f"{name}: names the {MODEL} row, but the recipe does not name it")
    for name in sorted(named):
        if not names_a_path.search(name) and not names_a_path.search(read(root, name)):
            faults.append(f"{name}: named by the recipe, but names no code path")
    return sorted(faults)


def main():
    root = sys.argv[1]
    left_out = None
    if len(sys.argv) == 4 and sys.argv[2] == "--leave-out":
        left_out = sys.argv[3]
    elif len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    faults = faults_of(root, left_out)
    for fault in faults:
        print(f"HACKING.md: {fault}", file=sys.stderr)
    if left_out is None:
        return 1 if faults else 0
    # The check must find the file left out, and only that.
    expected = [f"{left_out}: names the {MODEL} row, but the recipe does not name it"]
    if faults == expected:
        print(f"refused, as it should be, without {left_out}")
        return 0
    print(f"expected exactly: {expected[0]}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
