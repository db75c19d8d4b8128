#!/usr/bin/env python3
"""doc_examples.py VELLOX SOURCE_DIR: runs the documentation's examples.

An example is a code block whose first line is a command after a "$ "
prompt: in README.md and doc/*.md a fenced block, in the man page's
EXAMPLES an .EX/.EE block. Each command runs with sh in a scratch folder
of its own, with VELLOX on the PATH as vellox, its standard output and
error together, and must print exactly the lines the page shows behind it
up to the next prompt; a shown line "..." stands for any lines. A line of
a question ending in "? y" (or n) is an answer typed at the terminal: it
is fed to the command, and shown behind the question as a terminal
would.

Every example is a row of EXAMPLES below (the page, its first command,
what its folder holds first), or of NOT_RUN with the reason; an example
without a row, or a row without its example, fails the run, so that a
new example is run from the day it is written.

With VELLOX_DOC_EXAMPLES_CHANGE=1 the first shown output is changed
before the comparison, and that example, and it alone, must fail: the
check that a changed output is seen. Exit status: 0 all passed, 1 a
failure, 77 skipped rows (a tool missing), unless
VELLOX_REQUIRE_DOC_TOOLS=1.
"""
import difflib
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

# What a folder holds before an example runs, by name; $EXAMPLES is the
# source tree's examples/ folder. A sound game.exe is short.exe padded.
SETUPS = {
    "empty": "",
    "examples": "mkdir examples && cp \"$EXAMPLES\"/short.exe \"$EXAMPLES\"/badsize.exe examples/",
    "short": "cp \"$EXAMPLES\"/short.exe .",
    "game.exe": "vellox -q -y -o game.exe \"$EXAMPLES\"/short.exe",
    "game.exe and disc": "vellox -q -y -o game.exe \"$EXAMPLES\"/short.exe && "
    "mkdir disc && cp game.exe disc/GAME.EXE && "
    "printf 'BOOT = cdrom:\\\\GAME.EXE;1\\r\\nTCB = 4\\r\\nEVENT = 10\\r\\nSTACK = 801FFF00\\r\\n' "
    ">disc/SYSTEM.CNF && sh \"$EXAMPLES\"/system-area system.bin && "
    "genisoimage -quiet -o game.iso -sysid PLAYSTATION -V GAME -G system.bin disc",
}
SETUPS["short and disc"] = SETUPS["game.exe and disc"] + " && " + SETUPS["short"]

# The tools a setup or an example needs beside vellox and the shell.
NEEDS = {"genisoimage": lambda setup, text: "disc" in setup or "genisoimage" in text}

# (page, first command as the page shows it, setup)
EXAMPLES = [
    ("README.md", "vellox -q --check short.exe game.iso", "short and disc"),
    ("doc/vellox.1", "vellox examples/short.exe", "examples"),
    ("doc/vellox.1", "vellox examples/badsize.exe", "examples"),
    ("doc/vellox.1", "vellox -q -y -o game.ps-exe game.exe", "game.exe"),
    ("doc/vellox.1", "vellox -q --check *.exe", "game.exe"),
    ("doc/vellox.1", "mkdir disc && cp game.exe disc/GAME.EXE", "game.exe"),
    ("doc/vellox.1", "vellox -q --check game.exe game.iso", "game.exe and disc"),
    ("doc/discs.md", "mkdir tree", "game.exe"),
]

# (page, first command, why it is not run)
NOT_RUN = [
    ("doc/performance.md", "bench/run 15", "measured times, which differ from run to run"),
    ("doc/performance.md", "bench/run 15 disc", "measured times, which differ from run to run"),
    ("doc/performance.md", "bench/run 10 windows", "measured times, which differ from run to run"),
]


def roff_text(line):
    """A line of the man page as it reads."""
    line = line.replace("\\-", "-").replace("\\&", "").replace("\\(dq", '"')
    line = line.replace("\\(aq", "'").replace("\\e", "\\")
    return line


def blocks(source):
    """(page, lines) of every code block that starts with a prompt."""
    found = []
    for path in ["README.md"] + sorted(
        os.path.relpath(p, source) for p in glob.glob(os.path.join(source, "doc", "*.md"))
    ):
        block = None
        for line in open(os.path.join(source, path), encoding="utf-8").read().split("\n"):
            if line.startswith("```"):
                if block is None:
                    block = []
                else:
                    found.append((path, block))
                    block = None
            elif block is not None:
                block.append(line)
    page = "doc/vellox.1"
    in_examples, block = False, None
    for line in open(os.path.join(source, page), encoding="utf-8").read().split("\n"):
        if line.startswith(".SH"):
            in_examples = line.strip() == ".SH EXAMPLES"
        elif in_examples and line == ".EX":
            block = []
        elif in_examples and line == ".EE" and block is not None:
            found.append((page, block))
            block = None
        elif block is not None:
            block.append(roff_text(line))
    return [(p, b) for p, b in found if b and b[0].startswith("$ ")]


def steps(block):
    """[(command, shown output lines)] of a block."""
    out = []
    for line in block:
        if line.startswith("$ "):
            out.append([line[2:], []])
        elif out and not out[-1][1] and re.search(r"(\||\\|&&)$", out[-1][0]):
            out[-1][0] += "\n" + line  # the command goes on
        else:
            out[-1][1].append(line)
    for s in out:
        while s[1] and s[1][-1] == "":
            s[1].pop()
    return out


QUESTION = re.compile(r"\? ([yYnN])$")


def shown_as_at_terminal(output, answers):
    """The output with each answer behind its question, as typed."""
    at = 0
    for a in answers:
        m = re.compile(r"\) \? ").search(output, at)
        if not m:
            break
        at = m.end()
        # With options vellox writes a piped answer itself.
        if not output.startswith(a + "\n", at):
            output = output[:at] + a + "\n" + output[at:]
        at += len(a) + 1
    return output


def matches(shown, got):
    """Whether the lines got are the lines shown, "..." any lines."""
    pattern = "".join(".*" if s == "..." else re.escape(s + "\n") for s in shown)
    return re.fullmatch(pattern, "".join(g + "\n" for g in got), re.S) is not None


def run_example(page, block, setup, env, change):
    """Why the example fails, or None; change: {"left": whether to change
    the next shown output}."""
    folder = tempfile.mkdtemp(prefix="vellox-doc-")
    try:
        r = subprocess.run(["sh", "-ec", SETUPS[setup]], cwd=folder, env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if r.returncode != 0:
            return "the setup \"%s\" failed:\n%s%s" % (setup, r.stdout, r.stderr)
        for command, shown in steps(block):
            if change["left"] and shown:
                shown = [shown[0] + " (changed)"] + shown[1:]
                change["left"] = False
            answers = [m.group(1) for m in map(QUESTION.search, shown) if m]
            r = subprocess.run(["sh", "-c", command], cwd=folder, env=env,
                               input="".join(a + "\n" for a in answers),
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True, errors="backslashreplace")
            got = shown_as_at_terminal(r.stdout, answers).split("\n")
            if got and got[-1] == "":
                got.pop()
            if not matches(shown, got):
                diff = "\n".join(difflib.unified_diff(shown, got, "the page", "the run",
                                                      lineterm=""))
                return "$ %s\n%s" % (command, diff)
        return None
    finally:
        shutil.rmtree(folder)


def main():
    vellox, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    changing = os.environ.get("VELLOX_DOC_EXAMPLES_CHANGE") == "1"
    change = {"left": changing}
    require = os.environ.get("VELLOX_REQUIRE_DOC_TOOLS") == "1"
    bindir = tempfile.mkdtemp(prefix="vellox-doc-bin-")
    os.symlink(vellox, os.path.join(bindir, "vellox"))
    env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get("PATH", ""),
               EXAMPLES=os.path.join(source, "examples"), LC_ALL="C.UTF-8")
    env.pop("NO_COLOR", None)
    rows = {(p, c): s for p, c, s in EXAMPLES}
    not_run = {(p, c): why for p, c, why in NOT_RUN}
    failed, skipped, seen = 0, 0, set()
    for page, block in blocks(source):
        key = (page, steps(block)[0][0].split("\n")[0])
        seen.add(key)
        if key in not_run:
            print("not run: %s: $ %s (%s)" % (page, key[1], not_run[key]))
            continue
        if key not in rows:
            print("FAIL %s: $ %s: an example with no row in tests/doc_examples.py" % key)
            failed += 1
            continue
        setup = rows[key]
        missing = [t for t, needed in NEEDS.items()
                   if needed(setup, "\n".join(block)) and not shutil.which(t)]
        if missing:
            print("%s %s: $ %s: no %s" % ("FAIL" if require else "skipped", page, key[1],
                                          ", ".join(missing)))
            failed += require
            skipped += not require
            continue
        why = run_example(page, block, setup, env, change)
        print("%s %s: $ %s" % ("FAIL" if why else "ok", page, key[1]))
        if why:
            print(why)
            failed += 1
    for key in sorted(set(rows) | set(not_run)):
        if key not in seen:
            print("FAIL %s: $ %s: a row whose example is on no page" % key)
            failed += 1
    shutil.rmtree(bindir)
    if changing:
        print("the changed output failed its example" if failed == 1 and not change["left"]
              else "FAIL: the changed output should fail its example and nothing else")
        return 0 if failed == 1 and not change["left"] else 1
    if failed:
        return 1
    return 77 if skipped else 0


if __name__ == "__main__":
    sys.exit(main())
