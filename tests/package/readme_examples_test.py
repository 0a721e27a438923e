#!/usr/bin/env python3
"""Runs every command example of README.md, as a reader would type it, in a scratch folder.

The examples are the README's code blocks (indented, or fenced without a language or as
sh/bash/shell/console). Every quillbox command is run with the tool under test; the files
an example names but does not make (an input folder, an archive for --from, an icon, a
password file, the package that list/test/extract open) are made first, so that a new
example anywhere in the README runs without a change here. An optional part written as
[--opt] is run once left out and once with each choice. Other programs run where they can
(osslsigncode with a self-signed certificate); the build, test and benchmark scripts, and
Windows-only tools, are listed below with the reason they are not run here. An example of
any other program fails the test until it is made runnable or listed.

usage: readme_examples_test.py README.md QUILLBOX ICON.ico LAUNCHER
(exit 77, skipped, when LAUNCHER, the Windows build's launcher that pack takes by default
from this source tree, has not been built)
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import zipfile

# Examples not run here, by their program, with the reason.
NOT_RUN = {
    "scripts/demo": "installs, builds and runs the demo under wine: the whole build around this test",
    "scripts/test": "runs every suite, this one among them",
    "scripts/fuzz": "fuzzing for minutes to hours; scripts/test runs its short form",
    "cmake": "the build that this test runs inside",
    "ctest": "the suites that this test is one of",
    "bench/run": "benchmarks for minutes, not a check",
    "bench/tools-bench": "benchmarks for minutes, not a check",
    "bench/pack-bench": "benchmarks for minutes, not a check",
    "bench/make-corpus": "builds the benchmarks' 120 MB corpus",
    "build/bench64/bench/qb_inflate_bench": "the benchmark of bench/run",
    "signtool": "a Windows SDK program; osslsigncode's examples stand for it here",
    "wine": "runs a package in a virtual display; tests/e2e/run does that",
    "sudo": "changes this machine's system",
    "apt-get": "changes this machine's system",
    "apt": "changes this machine's system",
    "dpkg": "changes this machine's system",
}
TOOL_NAMES = {"quillbox", "quillbox.exe", "build/native/tools/quillbox/quillbox"}
ENTRY_CONTENT = b"MZ an example entry"
PASSWORD = "example password"

FAILURES = []


def fail(message):
    FAILURES.append(message)
    print("FAIL: " + message)


def code_blocks(text):
    """The README's code blocks that hold commands, each as its lines."""
    blocks, lines = [], text.split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        fence = re.match(r"^\s*(```|~~~)\s*([\w-]*)", line)
        if fence:
            end = i + 1
            while end < len(lines) and not lines[end].strip().startswith(fence.group(1)):
                end += 1
            if fence.group(2) in ("", "sh", "bash", "shell", "console"):
                blocks.append(lines[i + 1:end])
            i = end + 1
            continue
        if line.startswith("    ") and (i == 0 or lines[i - 1].strip() == ""):
            end = i
            while end < len(lines) and (lines[end].startswith("    ") or lines[end].strip() == ""):
                end += 1
            blocks.append([l[4:] for l in lines[i:end]])
            i = end
            continue
        i += 1
    return blocks


def commands(block):
    """Each command of a block: continuation lines joined, '$ ' prompts dropped."""
    joined, out = "", []
    for line in block:
        if line.rstrip().endswith("\\"):
            joined += line.rstrip()[:-1] + " "
            continue
        joined += line
        text = re.sub(r"^\s*\$\s+", "", joined).strip()
        joined = ""
        if text and not text.startswith("#"):
            out.append(text)
    return out


def variants(command):
    """The command with its [optional] parts left out, then with each choice of each."""
    groups = list(re.finditer(r"\[([^\[\]]+)\]", command))
    if not groups:
        return [command]
    bare = re.sub(r"\s*\[[^\[\]]+\]", "", command)
    out = [bare]
    for g in groups:
        for choice in g.group(1).split("|"):
            out.append(command[:g.start()] + choice.strip() + command[g.end():])
    result = []
    for v in out:
        v = re.sub(r"\s*\[[^\[\]]+\]", "", v)
        if v not in result:
            result.append(v)
    return result


def value_options(quillbox, command):
    """The options of a quillbox command that take a value, read from its --help."""
    help_text = subprocess.run([quillbox, command, "--help"], capture_output=True, text=True).stdout
    names = set(re.findall(r"(--?[a-z][\w-]*)[ =](?:[A-Z][\w.=-]*|0-9|\d+-\d+)", help_text))
    return names


def make_input(path, launch):
    """An input that the README names: a folder that holds the launch entry, or a file."""
    if os.path.exists(path):
        return
    if path.endswith("/") or "." not in os.path.basename(path):
        target = os.path.join(path, *launch.replace("\\", "/").split("/")) if launch else os.path.join(path, "readme.txt")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(ENTRY_CONTENT)
        with open(os.path.join(path, "readme.txt"), "wb") as f:
            f.write(b"read me\n")
    else:
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        with open(path, "wb") as f:
            f.write(ENTRY_CONTENT)


def make_package(quillbox, path, password_file, env):
    """A package for list, test and extract to open: encrypted when they are given a password."""
    os.makedirs("made-for-examples", exist_ok=True)
    with open("made-for-examples/setup.exe", "wb") as f:
        f.write(ENTRY_CONTENT)
    args = [quillbox, "pack", "-o", path, "--launch", "setup.exe"]
    if password_file:
        args += ["--encrypt", "--password-file", password_file]
    subprocess.run(args + ["made-for-examples"], check=True, capture_output=True, env=env)


def prepare_quillbox(quillbox, args, icon, env):
    """Makes what the quillbox command names but does not make itself."""
    if not args:
        return
    command, rest = args[0], args[1:]
    if command not in ("pack", "list", "test", "extract"):
        return
    takes_value = value_options(quillbox, command)
    options, operands = {}, []
    i = 0
    while i < len(rest):
        a = rest[i]
        if a == "--":
            operands += rest[i + 1:]
            break
        if a.startswith("-") and "=" in a and a.startswith("--"):
            name, value = a.split("=", 1)
            options[name] = value
        elif a in takes_value and i + 1 < len(rest):
            options[a] = rest[i + 1]
            i += 1
        elif a.startswith("-") and a != "-":
            options[a] = True
        else:
            operands.append(a)
        i += 1
    password_file = options.get("--password-file")
    if isinstance(password_file, str) and not os.path.exists(password_file):
        os.makedirs(os.path.dirname(password_file) or ".", exist_ok=True)
        with open(password_file, "w") as f:
            f.write(PASSWORD + "\n")
    if command == "pack":
        launch = options.get("--launch") if isinstance(options.get("--launch"), str) else ""
        output = options.get("-o") or options.get("--output")
        if isinstance(output, str):
            os.makedirs(os.path.dirname(output) or ".", exist_ok=True)
        archive = options.get("--from")
        if isinstance(archive, str) and not os.path.exists(archive):
            with zipfile.ZipFile(archive, "w") as z:
                z.writestr(launch or "setup.exe", ENTRY_CONTENT)
                z.writestr("readme.txt", "read me\n")
        icon_file = options.get("--icon")
        if isinstance(icon_file, str) and not os.path.exists(icon_file):
            shutil.copyfile(icon, icon_file)
        for path in operands:
            make_input(path, launch)
    elif operands and not os.path.exists(operands[0]):
        make_package(quillbox, operands[0], password_file if isinstance(password_file, str) else None, env)


def prepare_osslsigncode(args):
    """A self-signed certificate as mycert.pfx (with the example's -pass) and mycert.pem."""
    if os.path.exists("mycert.pfx"):
        return
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=README example",
                    "-days", "2", "-keyout", "mykey.pem", "-out", "mycert.pem"], check=True, capture_output=True)
    password = args[args.index("-pass") + 1] if "-pass" in args else "PASSWORD"
    subprocess.run(["openssl", "pkcs12", "-export", "-out", "mycert.pfx", "-inkey", "mykey.pem", "-in", "mycert.pem",
                    "-passout", "pass:" + password], check=True, capture_output=True)


def run_example(text, quillbox, icon, env):
    words = shlex.split(text, comments=True)
    assignments = {}
    while words and re.match(r"^[A-Za-z_]\w*=", words[0]):
        name, value = words.pop(0).split("=", 1)
        assignments[name] = value
    if not words:
        return
    program = words[0]
    if program in NOT_RUN:
        print("not run: %s (%s)" % (text, NOT_RUN[program]))
        return
    args = [os.path.expanduser(w) if w.startswith("~") else w for w in words[1:]]
    run_env = dict(env, **assignments)
    expect_success = True
    if program in TOOL_NAMES:
        prepare_quillbox(quillbox, args, icon, run_env)
        argv = [quillbox] + args
    elif program == "osslsigncode":
        prepare_osslsigncode(args)
        # No network here: the timestamp server is left out.
        if "-t" in args:
            at = args.index("-t")
            del args[at:at + 2]
        # A self-signed certificate is trusted only where it is given as the authority,
        # as the README says.
        if args and args[0] == "verify" and "-CAfile" not in args:
            expect_success = False
        argv = ["osslsigncode"] + args
    else:
        fail("README example of an unknown program, neither run nor listed as not run: " + text)
        return
    done = subprocess.run(argv, capture_output=True, text=True, env=run_env, stdin=subprocess.DEVNULL)
    shown = "%s\n--- exit %d\n%s%s" % (text, done.returncode, done.stdout, done.stderr)
    # An extraction over the files of an earlier example keeps them where it is told to,
    # and says so with exit 2, as the README has it.
    skipped = [l for l in done.stdout.splitlines() if l.startswith("skipped ")]
    if program in TOOL_NAMES and done.returncode == 2 and skipped and all(l.endswith(": existing file kept") for l in skipped):
        done.returncode = 0
    if expect_success and done.returncode != 0:
        fail("README example fails: " + shown)
    elif not expect_success and done.returncode == 0:
        fail("README example should fail with the test certificate, but passes: " + shown)
    else:
        print("ran: " + text)


def main():
    readme, quillbox, icon, launcher = (os.path.abspath(a) for a in sys.argv[1:5])
    if not os.path.isfile(launcher):
        print("skipped: no %s (build the win32 preset)" % launcher)
        return 77
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    work = tempfile.mkdtemp(prefix="qb-readme-")
    try:
        os.chdir(work)
        os.makedirs("home", exist_ok=True)
        env = dict(os.environ, HOME=os.path.join(work, "home"))
        os.environ["HOME"] = env["HOME"]  # for ~ in the examples
        count = 0
        for block in code_blocks(text):
            for command in commands(block):
                for variant in variants(command):
                    run_example(variant, quillbox, icon, env)
                    count += 1
        if count == 0:
            fail("no command examples found in " + readme)
    finally:
        os.chdir("/")
        shutil.rmtree(work, ignore_errors=True)
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        return 1
    print("every README example ran (%d commands)" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
