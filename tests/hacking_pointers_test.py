#!/usr/bin/env python3
"""Every pointer HACKING.md gives still points at something: each word it
writes in backticks is held to the tree by these rules.

- Words with a space (or a line break) are commands and are not checked.
- A word of path characters (letters, digits, "_", "-", ".", "*", "/")
  with a "/" is a path from the root that must exist; "*" is a glob.
- Such a word without a "/" but with a dot-extension ("cpu_features.cpp")
  is the name of some file in the tree, unless it is one the build makes
  (BUILT below).
- An identifier ("CDesCipher", "des::ForEachPass", "dispatch::Selected()",
  "kMaxKeyLength", "VELMORANTIX_HAVE_AVX2") must occur as a word in some
  file of the tree other than HACKING.md; for a name with "::", every part
  in one file.
- Anything else (an option, a variable setting, a test-name suffix) is not
  checked.

The tree is what git tracks, or every file outside build folders where
there is no git.

    hacking_pointers_test.py SOURCE_DIR
"""
import glob
import os
import re
import subprocess
import sys

# What the build makes, named in HACKING.md but not in the tree.
BUILT = {"libvelmorantix.so.1", "velmorantix.dll", ".deb", ".tar.gz"}

PATH_WORD = re.compile(r"^[A-Za-z0-9_.*/-]+$")
EXTENSION = re.compile(r"\.[A-Za-z0-9*]+$")
IDENTIFIER = re.compile(r"^~?[A-Za-z_][A-Za-z0-9_]*(::~?[A-Za-z_][A-Za-z0-9_]*)*(\(\))?$")
WORD = re.compile(rb"[A-Za-z_][A-Za-z0-9_]*")


def tree_files(root):
    # Only a checkout of its own: a copy of the tree inside another one (a
    # package build's, say) is no part of that one's index.
    try:
        top = subprocess.run(["git", "-C", root, "rev-parse", "--show-toplevel"],
                             capture_output=True, check=True, text=True).stdout.strip()
        if os.path.realpath(top) == os.path.realpath(root):
            listed = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True,
                                    check=True).stdout
            return [name for name in listed.decode().split("\0") if name]
    except (OSError, subprocess.CalledProcessError):
        pass
    files = []
    for folder, subfolders, names in os.walk(root):
        subfolders[:] = [d for d in subfolders
                         if not built(os.path.relpath(os.path.join(folder, d), root))]
        files += [os.path.relpath(os.path.join(folder, n), root) for n in names]
    return files


def built(folder):
    """Whether a folder of a tree that is no checkout is what a build put
    there: build folders, Python's metadata and caches, and what a package
    build leaves in debian/ (whose own folders are source and tests)."""
    name = os.path.basename(folder)
    if name == ".git" or name.startswith("build") or name == "__pycache__":
        return True
    if name.endswith(".egg-info") or name in (".pybuild", ".debhelper"):
        return True
    return os.path.dirname(folder) == "debian" and name not in ("source", "tests")


def main():
    root = sys.argv[1]
    with open(os.path.join(root, "HACKING.md"), encoding="utf-8") as f:
        text = f.read()
    files = [name for name in tree_files(root) if name != "HACKING.md"]
    basenames = {os.path.basename(name) for name in files}

    # For each word of the tree's text, the files it occurs in.
    where = {}
    for index, name in enumerate(files):
        try:
            with open(os.path.join(root, name), "rb") as f:
                data = f.read()
        except OSError:
            continue
        for word in set(WORD.findall(data)):
            where.setdefault(word.decode(), set()).add(index)

    faults = []
    for word in sorted(set(re.findall(r"`([^`]+)`", text))):
        if re.search(r"\s", word):
            continue
        if PATH_WORD.match(word) and ("/" in word or EXTENSION.search(word)):
            if word in BUILT:
                continue
            if "/" in word:
                if not glob.glob(os.path.join(root, word.rstrip("/"))):
                    faults.append(f"{word}: no such path")
            elif word not in basenames:
                faults.append(f"{word}: no file of that name")
        elif IDENTIFIER.match(word):
            parts = [p.lstrip("~") for p in word.removesuffix("()").split("::")]
            holders = set.intersection(*(where.get(p, set()) for p in parts))
            if not holders:
                faults.append(f"{word}: in no file of the tree")
    for fault in faults:
        print(f"HACKING.md: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
