#!/usr/bin/env python3
"""The adversarial battery: the built program and module driven the way a
careless user, a cluster or a full disk drives them, each case checked for
what must hold whatever happens (a run's files a set or none, no input or
batch file replaced, no temporary left, one line on stderr and a non-zero
status for what is refused, Python's errors as ValueError).

    scripts/adversarial.py [--build build/dev] [--family NAME ...] [--keep]

Not a test of the suite: it runs hundreds of processes, sends signals at
random moments and mounts a small tmpfs when it may (root), falling back to
/dev/full and RLIMIT_FSIZE. Prints a line per case that broke something and
a count per family; exits 1 when any case did.
"""

import argparse
import hashlib
import json
import os
import pathlib
import random
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import wave

ROOT = pathlib.Path(__file__).resolve().parents[1]
TEMP_MARK = ".gorblet-"


class Battery:
    def __init__(self, exe, python_path, base):
        self.exe = str(exe)
        self.python_path = str(python_path)
        self.base = pathlib.Path(base)
        self.counts = {}
        self.findings = []
        self.family = ""
        self.serial = 0

    # -- bookkeeping -------------------------------------------------------
    def case(self, name, problems):
        self.counts[self.family] = self.counts.get(self.family, 0) + 1
        for p in problems:
            self.findings.append((self.family, name, p))
            print("FOUND %s / %s: %s" % (self.family, name, p), flush=True)

    def folder(self, under=None):
        self.serial += 1
        d = pathlib.Path(under or self.base) / ("c%05d" % self.serial)
        d.mkdir(parents=True)
        return d

    # -- running -----------------------------------------------------------
    def run(self, args, cwd, timeout=60, **kw):
        try:
            done = subprocess.run([self.exe, *map(os.fsencode, args)], cwd=cwd,
                                  capture_output=kw.pop("capture", True), timeout=timeout, **kw)
        except subprocess.TimeoutExpired:
            return None, b"", b"timed out"
        return done.returncode, done.stdout or b"", done.stderr or b""

    def python(self, code, cwd, timeout=60):
        return self.popen_python(code, cwd, timeout=timeout)

    def python_command(self):
        """The interpreter the module was built for, named in the build's
        cache."""
        cache = pathlib.Path(self.python_path).parent / "CMakeCache.txt"
        for line in cache.read_text(errors="replace").splitlines():
            if line.startswith("_Python3_EXECUTABLE:"):
                return line.split("=", 1)[1]
        return sys.executable

    def popen_python(self, code, cwd, timeout=60):
        env = dict(os.environ, PYTHONPATH=self.python_path, PYTHONDONTWRITEBYTECODE="1")
        try:
            done = subprocess.run([self.python_command(), "-c", code], cwd=cwd, env=env,
                                  capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None, b"", b"timed out"
        return done.returncode, done.stdout, done.stderr


# -- files -----------------------------------------------------------------
def write_wav(path, frames, rate=16000, channels=1, seed=1):
    """Speech-like 16-bit PCM: bursts of noise between pauses."""
    rng = random.Random(seed)
    data = bytearray()
    for n in range(frames):
        loud = (n // (rate // 5)) % 3 != 2
        v = int(rng.gauss(0, 6000)) if loud else int(rng.gauss(0, 20))
        v = max(-32768, min(32767, v))
        data += struct.pack("<h", v) * channels
    with wave.open(str(path), "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(data))


def write_float_wav(path, values, rate=16000, channels=1, width=4):
    """IEEE float WAV of `values` (a flat list, interleaved)."""
    code = "<f" if width == 4 else "<d"
    data = b"".join(struct.pack(code, v) for v in values)
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * channels * width, channels * width,
                      8 * width)
    body = b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt
    body += b"fact" + struct.pack("<II", 4, len(values) // channels)
    body += b"data" + struct.pack("<I", len(data)) + data
    pathlib.Path(path).write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)


def digest(path):
    p = pathlib.Path(path)
    if p.is_dir() and not p.is_symlink():
        return "dir"
    try:
        return hashlib.sha256(p.read_bytes()).hexdigest()
    except OSError:
        return None


def tree(folder):
    """Every file under `folder` by relative name, with its digest."""
    out = {}
    for dirpath, dirs, files in os.walk(folder):
        for f in files:
            p = pathlib.Path(dirpath) / f
            out[str(p.relative_to(folder))] = digest(p)
        for d in dirs:
            out[str((pathlib.Path(dirpath) / d).relative_to(folder)) + "/"] = "dir"
    return out


def temporaries(folder):
    return [n for n in tree(folder) if TEMP_MARK in n]


def stderr_lines(err):
    return [l for l in err.decode("utf-8", "replace").splitlines() if l.strip()]


def one_line_failure(status, err, want=1):
    """What is wrong with a refusal: its status and its one line."""
    problems = []
    if status is None:
        problems.append("did not end")
    elif status != want:
        problems.append("status %s, not %s" % (status, want))
    lines = [l for l in stderr_lines(err) if not l.startswith("Try ")]
    if status is not None and status != 0 and not lines:
        problems.append("no message")
    return problems


def json_lines(data):
    """Problems with `data` as JSON lines in strict UTF-8."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        return ["not UTF-8: %s" % e]
    for line in text.splitlines():
        try:
            json.loads(line)
        except ValueError as e:
            return ["not JSON: %s" % e]
    return []


def write_csv(path, header, rows):
    def cell(v):
        v = os.fsencode(v) if isinstance(v, str) else v
        if any(c in v for c in b',"\n\r'):
            return b'"' + v.replace(b'"', b'""') + b'"'
        return v
    lines = [b",".join(cell(h) for h in header)]
    lines += [b",".join(cell(v) for v in row) for row in rows]
    pathlib.Path(path).write_bytes(b"\n".join(lines) + b"\n")


# -- families ----------------------------------------------------------------
COMMON = ["--rate", "16000", "--channels", "1"]
WRITE_KINDS = ["output", "edit_list", "report", "noise_out", "clean_out", "stems_dir",
               "stem_file"]
READ_KINDS = ["inputs", "onto"]
SPELLINGS = ["plain", "dot", "double_slash", "dotdot", "symlink", "hardlink", "case"]


def spelt(folder, name, how):
    """`name` (a path under `folder`, "d/x") spelt another way; "case" names
    another file on a file system that tells case apart."""
    d, x = name.split("/")
    if how == "plain":
        return name
    if how == "dot":
        return "./" + name
    if how == "double_slash":
        return d + "//" + x
    if how == "dotdot":
        (folder / "e").mkdir(exist_ok=True)
        return "e/../" + name
    if how == "symlink":
        link = folder / ("link_" + x)
        if not link.exists():
            os.symlink(name, link)
        return link.name
    if how == "hardlink":
        link = folder / ("hard_" + x)
        if not link.exists():
            os.link(folder / name, link)
        return link.name
    if how == "case":
        return d + "/" + x.upper()
    raise ValueError(how)


def spelt_folder(folder, name, how):
    """The folder of `name` ("d/x") spelt another way."""
    d = name.split("/")[0]
    if how == "symlink":
        link = folder / ("link_" + d)
        if not link.exists():
            os.symlink(d, link)
        return link.name
    return {"plain": d, "dot": "./" + d, "double_slash": d + "/", "dotdot": "e/../" + d,
            "case": d.upper()}[how]


def cells_for(kind, path, folder=None, how="plain"):
    """The row's cells that make `path` its file of `kind`."""
    if kind == "stem_file":
        if folder is not None:
            (folder / "e").mkdir(exist_ok=True)
        return {"stems": spelt_folder(folder, path, how) if folder else os.path.dirname(path)}
    if kind == "stems_dir":
        return {"stems": path}
    return {kind: path}


def crossing_folder(b, dirlike):
    """A case's folder with an input, a target and the name two files of a
    run share, "d/talker_01.wav": a file there already (an input, or an
    earlier version) unless a folder is to be made there."""
    f = b.folder()
    write_wav(f / "a.wav", 16000 * 2)
    write_wav(f / "t.wav", 16000 * 2, seed=2)
    (f / "d").mkdir()
    name = "d/talker_01.wav"
    if not dirlike:
        write_wav(f / name, 16000 * 2, seed=3)
    return f, name


def batch_collisions(b):
    """Two kinds of file of one row or of two rows on one path."""
    header = ["output", "edit_list", "report", "noise_out", "clean_out", "stems", "inputs", "onto"]
    kinds = WRITE_KINDS + READ_KINDS
    pairs = []
    for i, k1 in enumerate(kinds):
        for k2 in kinds[i:]:
            if k1 in READ_KINDS and k2 in READ_KINDS:
                continue
            for same_row in (False, True):
                stems = ("stems_dir", "stem_file")
                if same_row and (k1 == k2 or (k1 in stems and k2 in stems)):
                    continue  # one cell
                pairs.append((k1, k2, same_row))
    for k1, k2, same_row in pairs:
        for how in SPELLINGS:
            dirlike = "stems_dir" in (k1, k2)
            if how == "hardlink" and (dirlike or k2 == "stem_file"):
                continue
            if how == "case" and (k1 in READ_KINDS or k2 in READ_KINDS):
                continue  # no file of that name to read
            f, name = crossing_folder(b, dirlike)
            rows = []
            for r in range(2):
                rows.append({"output": "o%d.wav" % r, "edit_list": "e%d.txt" % r,
                             "report": "r%d.json" % r, "noise_out": "n%d.wav" % r,
                             "clean_out": "c%d.wav" % r, "stems": "s%d" % r,
                             "inputs": "a.wav", "onto": "t.wav"})
            first = cells_for(k1, name)
            second = (cells_for(k2, name, f, how) if k2 == "stem_file" else
                      cells_for(k2, spelt(f, name, how)))
            rows[0].update(first)
            rows[1 if not same_row else 0].update(second)
            write_csv(f / "jobs.csv", header, [[r[h] for h in header] for r in rows])
            kept = {n: digest(f / n) for n in ("a.wav", "t.wav", "jobs.csv", name)}
            status, _, err = b.run(["--seed", "1", *COMMON, "--snr", "5", "-t", "2", "-q",
                                    "--batch", "jobs.csv"], f)
            problems = []
            if how == "case":
                if status != 0:
                    problems.append("case-distinct names refused: " + err.decode(errors="replace"))
            else:
                problems += one_line_failure(status, err)
                if b"jobs.csv:" not in err:
                    problems.append("no row named: " + err.decode(errors="replace")[:200])
            for n, h in kept.items():
                readers = [k for k in (k1, k2) if k in READ_KINDS]
                if n == name and not readers:
                    continue
                if digest(f / n) != h:
                    problems.append("%s replaced" % n)
            problems += ["temporary left: " + t for t in temporaries(f)]
            b.case("%s/%s/%s/%s" % (k1, k2, "one row" if same_row else "two rows", how), problems)
    # The batch's own files: its CSV and its report, against every kind.
    for kind in WRITE_KINDS + ["batch_report_on_input", "batch_report_on_csv"]:
        for how in ("plain", "dot", "symlink", "hardlink"):
            f = b.folder()
            write_wav(f / "a.wav", 16000 * 2)
            write_wav(f / "t.wav", 16000 * 2, seed=2)
            header = ["output", "inputs", "onto", "edit_list", "report", "noise_out", "clean_out",
                      "stems"]
            row = {"output": "o.wav", "inputs": "a.wav", "onto": "t.wav", "edit_list": "",
                   "report": "", "noise_out": "", "clean_out": "", "stems": ""}
            args = ["--seed", "1", *COMMON, "--snr", "5", "-t", "2", "-q", "--batch", "jobs.csv"]
            if kind == "batch_report_on_input":
                args += ["--report", spelt_top(f, "a.wav", how)]
            elif kind == "batch_report_on_csv":
                (f / "jobs.csv").write_bytes(b"")
                args += ["--report", spelt_top(f, "jobs.csv", how)]
            else:
                if kind in ("stems_dir",) and how == "hardlink":
                    continue
                (f / "jobs.csv").write_bytes(b"")
                target = spelt_top(f, "jobs.csv", how)
                if kind == "stem_file":
                    continue  # a CSV named talker_01.wav is below
                row.update(cells_for(kind, target))
            write_csv(f / "jobs.csv", header, [[row[h] for h in header]])
            kept = {n: digest(f / n) for n in ("a.wav", "t.wav", "jobs.csv")}
            status, _, err = b.run(args, f)
            problems = one_line_failure(status, err)
            problems += ["%s replaced" % n for n, h in kept.items() if digest(f / n) != h]
            problems += ["temporary left: " + t for t in temporaries(f)]
            b.case("%s onto the batch's file/%s" % (kind, how), problems)
    # The command line's side files, the same for every row.
    for option in ("--noise-out", "--clean-out", "--stems", "--edit-list"):
        f = b.folder()
        write_wav(f / "a.wav", 16000 * 2)
        write_wav(f / "t.wav", 16000 * 2, seed=2)
        write_csv(f / "jobs.csv", ["output"], [["o1.wav"], ["o2.wav"]])
        value = "side" if option == "--stems" else "side.wav"
        status, _, err = b.run(["--seed", "1", *COMMON, "--onto", "t.wav", "--snr", "5", "-q",
                                option, value, "--batch", "jobs.csv", "a.wav"], f)
        problems = one_line_failure(status, err)
        if (f / "o2.wav").exists():
            problems.append("row 2 written over row 1's " + value)
        b.case("command line's %s for every row" % option, problems)


def spelt_top(folder, name, how):
    if how == "plain":
        return name
    if how == "dot":
        return "./" + name
    if how == "symlink":
        os.symlink(name, folder / ("link_" + name))
        return "link_" + name
    if how == "hardlink":
        os.link(folder / name, folder / ("hard_" + name))
        return "hard_" + name
    raise ValueError(how)


def command_line_collisions(b):
    """A single run's files on each other or on its inputs."""
    options = {"output": "-o", "edit_list": "--edit-list", "report": "--report",
               "noise_out": "--noise-out", "clean_out": "--clean-out", "stems_dir": "--stems",
               "stem_file": "--stems", "inputs": None, "onto": "--onto"}
    kinds = WRITE_KINDS + READ_KINDS
    for i, k1 in enumerate(kinds):
        for k2 in kinds[i + 1:]:
            if k1 in READ_KINDS and k2 in READ_KINDS:
                continue
            if options[k1] == options[k2]:
                continue  # one option given twice: the last counts
            for how in ("plain", "dot", "double_slash", "symlink", "hardlink"):
                dirlike = "stems_dir" in (k1, k2)
                if how == "hardlink" and (dirlike or k2 == "stem_file"):
                    continue
                f, name = crossing_folder(b, dirlike)
                given = {"output": "o.wav", "onto": "t.wav", "inputs": "a.wav"}
                for k, path in ((k1, name), (k2, spelt(f, name, how))):
                    if k == "stem_file":
                        given[k] = spelt_folder(f, name, how if k == k2 else "plain")
                    else:
                        given[k] = path
                args = ["--seed", "1", *COMMON, "--snr", "5", "-t", "2"]
                for k, v in given.items():
                    if options[k]:
                        args += [options[k], v]
                args += ["--", given["inputs"]]
                before = tree(f)
                status, _, err = b.run(args, f)
                problems = one_line_failure(status, err)
                if tree(f) != before:
                    problems.append("files changed")
                b.case("%s/%s/%s" % (k1, k2, how), problems)


def reference_batch(b, folder, seed, rows=3, jobs=1):
    write_wav(folder / "a.wav", 16000 * 4)
    write_csv(folder / "jobs.csv", ["output", "edit_list", "stems"],
              [["o%d.wav" % r, "e%d.txt" % r, "s%d" % r] for r in range(rows)])
    return ["--seed", str(seed), *COMMON, "-t", "6", "-l", "3", "-q", "-j", str(jobs),
            "--batch", "jobs.csv", "a.wav"]


def row_files(folder, r):
    names = ["o%d.wav" % r, "e%d.txt" % r] + ["s%d/talker_%02d.wav" % (r, t) for t in range(1, 7)]
    return {n: digest(folder / n) for n in names}


def signals(b):
    """Signals at random moments of a batch over an earlier batch's files:
    every row's files the earlier set or the new one, then --skip-existing."""
    rng = random.Random(26)
    old = b.folder()
    new = b.folder()
    args_old = reference_batch(b, old, 1)
    args_new = reference_batch(b, new, 2)
    start = time.monotonic()
    b.run(args_old, old)
    b.run(args_new, new)
    span = (time.monotonic() - start) / 2
    refs = [(row_files(old, r), row_files(new, r)) for r in range(3)]
    # SIGKILL between two renames is the one limit: counted, not found.
    killed_mixed = 0
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGKILL):
        for jobs in (1, 3):
            for attempt in range(12):
                f = b.folder()
                for n in tree(old):
                    if n.endswith("/"):
                        (f / n).mkdir(parents=True, exist_ok=True)
                    else:
                        (f / n).parent.mkdir(parents=True, exist_ok=True)
                        shutil.copy(old / n, f / n)
                args = reference_batch(b, f, 2, jobs=jobs)
                p = subprocess.Popen([b.exe, *args], cwd=f, stderr=subprocess.DEVNULL)
                time.sleep(rng.uniform(0, span * 1.1))
                p.send_signal(sig)
                p.wait()
                problems = []
                mixed = 0
                for r in range(3):
                    now = row_files(f, r)
                    if now not in refs[r]:
                        mixed += 1
                if mixed and sig != signal.SIGKILL:
                    problems.append("%d rows with files of two runs" % mixed)
                elif mixed:
                    killed_mixed += mixed
                if sig != signal.SIGKILL:
                    problems += ["temporary left: " + t for t in temporaries(f)]
                # Resumed: rows without all their files made again.
                for r in range(3):
                    if row_files(f, r) != refs[r][0]:
                        pass
                for n in list(tree(f)):
                    if TEMP_MARK in n:
                        os.unlink(f / n)
                status, _, err = b.run(args + ["--skip-existing"], f)
                if status != 0:
                    problems.append("resumed: status %s %s" % (status, err[:200]))
                for r in range(3):
                    now = row_files(f, r)
                    if None in now.values():
                        problems.append("resumed: row %d still lacks files" % r)
                    elif now not in refs[r] and sig != signal.SIGKILL:
                        problems.append("resumed: row %d of two runs" % r)
                b.case("%s -j %d try %d" % (signal.Signals(sig).name, jobs, attempt), problems)
    print("SIGKILL left %d of %d rows with files of two runs (the one limit)" % (
        killed_mixed, 2 * 12 * 3))
    # From a fresh folder: a row's files all there or none.
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGKILL):
        for attempt in range(12):
            f = b.folder()
            args = reference_batch(b, f, 2, jobs=2)
            p = subprocess.Popen([b.exe, *args], cwd=f, stderr=subprocess.DEVNULL)
            time.sleep(rng.uniform(0, span * 1.1))
            p.send_signal(sig)
            p.wait()
            problems = []
            for r in range(3):
                now = row_files(f, r)
                present = [v is not None for v in now.values()]
                if any(present) and not all(present) and sig != signal.SIGKILL:
                    problems.append("row %d partly there" % r)
            for n in list(tree(f)):
                if TEMP_MARK in n:
                    os.unlink(f / n)
            status, _, _ = b.run(args + ["--skip-existing"], f)
            for r in range(3):
                if row_files(f, r) != refs[r][1]:
                    problems.append("resumed: row %d not the run's files" % r)
            if status != 0:
                problems.append("resumed: status %s" % status)
            b.case("fresh %s try %d" % (signal.Signals(sig).name, attempt), problems)


def signals_single(b):
    """Signals at random moments of one run with every side file, over an
    earlier run's: its files all the earlier ones or all the new ones."""
    rng = random.Random(27)

    def made(folder, seed):
        write_wav(folder / "a.wav", 16000 * 4)
        write_wav(folder / "t.wav", 16000 * 3, seed=2)
        return ["--seed", str(seed), *COMMON, "-t", "4", "-q", "--onto", "t.wav", "--snr", "5",
                "--noise-out", "n.wav", "--clean-out", "c.wav", "--edit-list", "e.txt",
                "--report", "r.json", "--stems", "s", "-o", "o.wav", "a.wav"]

    def files(folder):
        return {n: v for n, v in tree(folder).items() if n not in ("a.wav", "t.wav")}

    old, new = b.folder(), b.folder()
    start = time.monotonic()
    b.run(made(old, 1), old)
    b.run(made(new, 2), new)
    span = (time.monotonic() - start) / 2
    sets = (files(old), files(new))
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT):
        for attempt in range(10):
            f = b.folder()
            shutil.copytree(old, f, dirs_exist_ok=True)
            p = subprocess.Popen([b.exe, *made(f, 2)], cwd=f, stderr=subprocess.DEVNULL)
            time.sleep(rng.uniform(0, span * 1.2))
            p.send_signal(sig)
            p.wait()
            now = files(f)
            problems = [] if now in sets else ["files of two runs: %s" % sorted(
                n for n in now if now[n] != sets[0].get(n))]
            b.case("%s try %d" % (signal.Signals(sig).name, attempt), problems)


def full_disk(b):
    """A file system that fills up at every point of a run with side files:
    the earlier set stays whole, or the new one is there whole."""
    mount = b.base / "small"
    mount.mkdir()
    mounted = os.geteuid() == 0 and subprocess.run(
        ["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", str(mount)],
        capture_output=True).returncode == 0
    try:
        configurations = [
            ("edit list", ["--edit-list", "e.txt", "--report", "r.json"]),
            ("stems", ["--stems", "s", "-t", "4"]),
            ("onto", ["--onto", "t.wav", "--snr", "5", "--noise-out", "n.wav", "--clean-out",
                      "c.wav", "--edit-list", "e.txt"]),
        ]
        if mounted:
            for name, extra in configurations:
                for free_kib in range(0, 400, 24):
                    f = mount / "run"
                    shutil.rmtree(f, ignore_errors=True)
                    f.mkdir()
                    write_wav(f / "a.wav", 16000 * 3)
                    write_wav(f / "t.wav", 16000 * 3, seed=2)
                    length = [] if "--onto" in extra else ["-l", "3"]
                    args = [*COMMON, *length, *extra, "-o", "o.wav", "a.wav"]
                    b.run(["--seed", "1", *args], f)
                    before = tree(f)
                    st = os.statvfs(f)
                    room = st.f_bavail * st.f_frsize - free_kib * 1024
                    if room > 0:
                        with open(f / "filler", "wb") as fill:
                            fill.write(b"\0" * room)
                    status, _, err = b.run(["--seed", "2", *args], f)
                    (f / "filler").unlink(missing_ok=True)
                    after = tree(f)
                    problems = ["temporary left: " + t for t in temporaries(f)]
                    if status == 0:
                        changed = [n for n in before if n not in ("a.wav", "t.wav", "s/")
                                   and after.get(n) == before[n]]
                        if changed:
                            problems.append("status 0 but not replaced: %s" % changed)
                    else:
                        problems += one_line_failure(status, err)
                        if after != before:
                            problems.append("failed but replaced %s" % sorted(
                                n for n in after if after[n] != before.get(n)))
                    b.case("%s with %d KiB free" % (name, free_kib), problems)
        else:
            print("(no tmpfs: full disk through /dev/full and RLIMIT_FSIZE only)")
    finally:
        if mounted:
            subprocess.run(["umount", str(mount)])
    # /dev/full as each target, and a limit on a file's size.
    for option in ("-o", "--edit-list", "--report", "--noise-out", "--clean-out"):
        f = b.folder()
        write_wav(f / "a.wav", 16000 * 3)
        write_wav(f / "t.wav", 16000 * 3, seed=2)
        write_wav(f / "o.wav", 16000, seed=4)
        args = ["--seed", "1", *COMMON, "--onto", "t.wav", "--snr", "5"]
        if option != "-o":
            args += ["-o", "o.wav"]
        args += [option, "/dev/full", "a.wav"]
        before = tree(f)
        status, _, err = b.run(args, f)
        problems = one_line_failure(status, err)
        if tree(f) != before:
            problems.append("files changed")
        b.case("%s /dev/full" % option, problems)
    for limit in (0, 4096, 40000, 70000):
        for ignored in (False, True):
            f = b.folder()
            write_wav(f / "a.wav", 16000 * 3)
            write_wav(f / "o.wav", 16000, seed=4)
            (f / "e.txt").write_text("old\n")

            def limited(limit=limit, ignored=ignored):
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
                if ignored:
                    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            before = tree(f)
            status, _, err = b.run(["--seed", "1", *COMMON, "-l", "3", "--edit-list", "e.txt",
                                    "-o", "o.wav", "a.wav"], f, preexec_fn=limited)
            problems = ["temporary left: " + t for t in temporaries(f)]
            if status == 0:
                pass
            elif tree(f) != before:
                problems.append("failed but files changed")
            if ignored and status not in (0, 1):
                problems.append("status %s" % status)
            b.case("RLIMIT_FSIZE %d%s" % (limit, " SIGXFSZ ignored" if ignored else ""),
                   problems)


def nul_bytes(b):
    """A NUL byte in any cell of a row and in any string Python passes."""
    header = ["output", "edit_list", "report", "noise_out", "stems", "inputs", "seed", "length"]
    for column in header:
        for where in ("keep.wav\0.new", "\0", "x\0"):
            f = b.folder()
            write_wav(f / "a.wav", 16000 * 2)
            write_wav(f / "t.wav", 16000 * 2, seed=2)
            write_wav(f / "keep.wav", 16000, seed=5)
            row = {"output": "o.wav", "edit_list": "", "report": "", "noise_out": "",
                   "stems": "", "inputs": "a.wav", "seed": "", "length": ""}
            row[column] = where if column not in ("seed", "length") else "1" + where
            write_csv(f / "jobs.csv", header, [[row[h] for h in header]])
            kept = digest(f / "keep.wav")
            status, _, err = b.run(["--seed", "1", *COMMON, "--onto", "t.wav", "--snr", "5",
                                    "--batch", "jobs.csv"], f)
            problems = one_line_failure(status, err)
            if digest(f / "keep.wav") != kept:
                problems.append("keep.wav replaced")
            b.case("cell %s holds %r" % (column, where), problems)
    options = ["-o", "--edit-list", "--report", "--noise-out", "--clean-out", "--stems",
               "--onto", "--batch", None]
    for option in options:
        f = b.folder()
        write_wav(f / "a.wav", 16000 * 2)
        write_wav(f / "t.wav", 16000 * 2, seed=2)
        write_wav(f / "keep.wav", 16000, seed=5)
        args = ["--seed", "1", "-l", "1", "--rate", "16000", "--snr", "5"]
        if option not in ("--onto",):
            args += ["--onto", "t.wav"]
        if option != "-o":
            args += ["-o", "o.wav"]
        if option:
            args += [option, "keep.wav\x00x"]
        args += ["a.wav" if option else "keep.wav\x00x"]
        kept = digest(f / "keep.wav")
        code = ("import gorblet,sys\n"
                "try:\n    s = gorblet.main(%r)\nexcept ValueError as e:\n    sys.exit(3)\n"
                "sys.exit(10 + s)\n" % args)
        status, _, err = b.python(code, f)
        problems = []
        if status not in (3, 11, 12):
            problems.append("status %s: %s" % (status, err.decode(errors="replace")[-300:]))
        if digest(f / "keep.wav") != kept:
            problems.append("keep.wav replaced")
        b.case("main() with %s 'keep.wav\\0x'" % option, problems)
    for call in ("gorblet.Material(['keep.wav\\x00x'])",
                 "gorblet.Material('keep.wav\\x00x')",
                 "gorblet.Material('a.wav', threshold='5\\x00%')",
                 "gorblet.Material('a.wav', threshold='5%').babble(1, seed=1) is None"):
        f = b.folder()
        write_wav(f / "a.wav", 16000 * 2)
        write_wav(f / "keep.wav", 16000 * 2)
        code = ("import gorblet,sys\ntry:\n    %s\nexcept ValueError:\n    sys.exit(3)\n"
                "except OSError:\n    sys.exit(4)\n" % call)
        status, _, err = b.python(code, f)
        want = (0,) if "babble" in call else (3,)
        problems = [] if status in want else ["status %s: %s" % (
            status, err.decode(errors="replace")[-300:])]
        b.case(call, problems)


def non_finite(b):
    """A +-inf or NaN sample in a float input or target."""
    for role in ("input", "onto", "batch input"):
        for value in (float("inf"), float("-inf"), float("nan")):
            for at in (0, 7000, 15999):
                for channels, width in ((1, 4), (2, 4), (1, 8)):
                    f = b.folder()
                    rng = random.Random(at)
                    values = [rng.gauss(0, 0.1) if (n // 3000) % 2 == 0 else 0.0
                              for n in range(16000 * channels)]
                    values[at * channels + channels - 1] = value
                    write_float_wav(f / "bad.wav", values, channels=channels, width=width)
                    write_wav(f / "a.wav", 16000 * 2)
                    if role == "input":
                        args = ["-o", "o.wav", "a.wav", "bad.wav"]
                    elif role == "onto":
                        args = ["--onto", "bad.wav", "--snr", "5", "-o", "o.wav", "a.wav"]
                    else:
                        write_csv(f / "jobs.csv", ["output", "inputs"], [["o.wav", "bad.wav"]])
                        args = ["--batch", "jobs.csv"]
                    status, _, err = b.run(["--seed", "1", *COMMON, "-q", *args], f)
                    problems = one_line_failure(status, err)
                    if b"bad.wav" not in err or b"frame" not in err:
                        problems.append("the line names not the file and frame: %r" % err[:200])
                    elif b"frame %d" % (at + 1) not in err and b"frame %d" % at not in err:
                        problems.append("another frame named: %r" % err[:200])
                    if (f / "o.wav").exists():
                        problems.append("output written")
                    b.case("%s %s at frame %d, %d ch, %d bytes" % (role, value, at, channels,
                                                                    width), problems)
    for call in ("gorblet.Material(np.array([0.1, np.nan, 0.2] * 4000, dtype=np.float32))",
                 "gorblet.Material((np.array([0.1, np.inf] * 8000), 22050))",
                 "gorblet.add_babble(np.array([0.1, np.nan] * 8000, dtype=np.float32), 16000,"
                 " gorblet.Material('a.wav'), 5)",
                 "gorblet.add_babble(np.array([[0.1, -np.inf]] * 8000), 16000,"
                 " gorblet.Material('a.wav'), 5)",
                 "gorblet.AddBabble(gorblet.Material('a.wav'), 0, 5, seed=1)"
                 "(np.array([np.nan] * 8000, dtype=np.float32), 16000)"):
        f = b.folder()
        write_wav(f / "a.wav", 16000 * 2)
        code = ("import gorblet,sys\nimport numpy as np\ntry:\n    %s\n"
                "except ValueError:\n    sys.exit(3)\n" % call)
        status, _, err = b.python(code, f)
        b.case(call, [] if status == 3 else ["status %s: %s" % (
            status, err.decode(errors="replace")[-300:])])


def standard_output(b):
    """The report or the audio on a standard output that fails."""
    def closed_pipe_ignored():
        signal.signal(signal.SIGPIPE, signal.SIG_IGN)

    for what in ("report", "audio", "batch report"):
        for where in ("/dev/full", "closed", "closed pipe, SIGPIPE ignored", "closed pipe"):
            f = b.folder()
            write_wav(f / "a.wav", 16000 * 2)
            if what == "report":
                args = ["--report", "-", "-o", "o.wav", "a.wav"]
            elif what == "audio":
                args = ["-o", "-", "a.wav"]
            else:
                write_csv(f / "jobs.csv", ["output"], [["o.wav"]])
                args = ["--report", "-", "--batch", "jobs.csv", "a.wav"]
            full = [b.exe, "--seed", "1", *COMMON, "-q", *args]
            if where == "/dev/full":
                with open("/dev/full", "wb") as out:
                    p = subprocess.run(full, cwd=f, stdout=out, stderr=subprocess.PIPE)
            elif where == "closed":
                p = subprocess.run(full, cwd=f, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   preexec_fn=lambda: os.close(1))
            else:
                r, w = os.pipe()
                os.close(r)
                p = subprocess.run(full, cwd=f, stdout=w, stderr=subprocess.PIPE,
                                   preexec_fn=closed_pipe_ignored if "ignored" in where else None)
                os.close(w)
            problems = []
            if where == "closed pipe" and p.returncode == -signal.SIGPIPE:
                pass  # the shell's way: ended by SIGPIPE
            else:
                problems += one_line_failure(p.returncode, p.stderr)
            problems += ["temporary left: " + t for t in temporaries(f)]
            b.case("%s into %s" % (what, where), problems)
    # An endless stream into a regular file is a usage error; into a pipe
    # that closes it ends.
    for where in ("file", "append", "-o FILE"):
        f = b.folder()
        write_wav(f / "a.wav", 16000 * 2)
        base = [b.exe, "--seed", "1", *COMMON, "-l", "inf"]
        out = open(f / "f.wav", "ab" if where == "append" else "wb")
        try:
            if where == "-o FILE":
                p = subprocess.run(base + ["-o", "g.wav", "a.wav"], cwd=f, capture_output=True,
                                   timeout=10)
            else:
                p = subprocess.run(base + ["-o", "-", "a.wav"], cwd=f, stdout=out,
                                   stderr=subprocess.PIPE, timeout=10)
            status, err = p.returncode, p.stderr
        except subprocess.TimeoutExpired:
            status, err = None, b""
        out.close()
        problems = one_line_failure(status, err, want=2)
        if (f / "f.wav").stat().st_size > 0:
            problems.append("wrote %d bytes" % (f / "f.wav").stat().st_size)
        b.case("-l inf into %s" % where, problems)
    f = b.folder()
    write_wav(f / "a.wav", 16000 * 2)
    p = subprocess.Popen([b.exe, "--seed", "1", *COMMON, "-l", "inf", "-o", "-", "a.wav"], cwd=f,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    p.stdout.read(100000)
    p.stdout.close()
    try:
        p.wait(timeout=10)
        problems = [] if p.returncode in (0, -signal.SIGPIPE) else ["status %s" % p.returncode]
    except subprocess.TimeoutExpired:
        p.kill()
        problems = ["did not end when its reader left"]
    b.case("-l inf -o - into a pipe its reader closes", problems)


def python_interrupt(b):
    """Ctrl-C in long calls: KeyboardInterrupt soon, and no file."""
    calls = [
        ("babble", "m = gorblet.Material('a.wav')\nready()\nm.babble(600, talkers=8, voices=3)"),
        ("babble without voices", "m = gorblet.Material('a.wav')\nready()\n"
         "m.babble(3000, talkers=16, seed=1)"),
        ("main with voices", "ready()\ngorblet.main(['-l', '600', '-t', '8', '--voices', '3',"
         " '-o', 'x.wav', 'a.wav'])"),
        ("main with stems", "ready()\ngorblet.main(['-l', '900', '-t', '8', '--stems', 's',"
         " '--edit-list', 'e.txt', '-o', 'x.wav', 'a.wav'])"),
        ("main batch", "open('j.csv','w').write('output\\nx.wav\\ny.wav\\n')\nready()\n"
         "gorblet.main(['-l', '900', '-t', '8', '--batch', 'j.csv', 'a.wav'])"),
        ("add_babble", "import numpy as np\nm = gorblet.Material('a.wav')\n"
         "s = np.zeros(16000 * 1200, dtype=np.float32); s[::7] = 0.1\nready()\n"
         "gorblet.add_babble(s, 16000, m, 5, talkers=8)"),
    ]
    for name, body in calls:
        for delay in (0.3, 1.0):
            f = b.folder()
            write_wav(f / "a.wav", 16000 * 6)
            code = ("import gorblet, sys, time\n"
                    "def ready():\n    print('ready', flush=True)\n"
                    "try:\n" + "".join("    " + l + "\n" for l in body.splitlines()) +
                    "except KeyboardInterrupt:\n"
                    "    print('interrupted %.3f' % time.monotonic(), flush=True)\n"
                    "    sys.exit(3)\n")
            env = dict(os.environ, PYTHONPATH=b.python_path, PYTHONDONTWRITEBYTECODE="1")
            p = subprocess.Popen([b.python_command(), "-c", code], cwd=f, env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            p.stdout.readline()
            time.sleep(delay)
            sent = time.monotonic()
            p.send_signal(signal.SIGINT)
            try:
                out, err = p.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                out, err = p.communicate()
            problems = []
            if p.returncode != 3:
                problems.append("status %s: %s" % (p.returncode, err.decode(errors="replace")[-200:]))
            else:
                took = float(out.split()[-1]) - sent
                print("  %s after %.1f s: KeyboardInterrupt in %.2f s" % (name, delay, took))
                # 0.2 s is the goal; a debug build on a shared machine is given more.
                if took > 0.5:
                    problems.append("KeyboardInterrupt after %.2f s" % took)
            left = [n for n in tree(f) if n not in ("a.wav", "j.csv")]
            if left:
                problems.append("left %s" % left)
            b.case("%s, Ctrl-C after %.1f s" % (name, delay), problems)


def descriptor_limits(b):
    """More inputs than descriptors."""
    for rows, limit, jobs in ((300, 64, 1), (300, 64, 4), (1500, 1024, 8)):
        f = b.folder()
        write_wav(f / "src.wav", 16000)
        for r in range(rows):
            shutil.copy(f / "src.wav", f / ("i%d.wav" % r))
        write_csv(f / "jobs.csv", ["output", "inputs"],
                  [["o%d.wav" % r, "i%d.wav" % r] for r in range(rows)])
        status, _, err = b.run(["--seed", "1", *COMMON, "-l", "0.5", "-q", "-j", str(jobs),
                                "--batch", "jobs.csv"], f, timeout=600,
                               preexec_fn=lambda limit=limit: resource.setrlimit(
                                   resource.RLIMIT_NOFILE, (limit, limit)))
        problems = [] if status == 0 else ["status %s: %s" % (status, err[:300])]
        b.case("%d rows under %d descriptors, -j %d" % (rows, limit, jobs), problems)
    for inputs, limit in ((200, 32), (256, 64)):
        for draw in (False, True):
            f = b.folder()
            write_wav(f / "src.wav", 16000)
            names = []
            for r in range(inputs):
                shutil.copy(f / "src.wav", f / ("i%d.wav" % r))
                names.append("i%d.wav" % r)
            args = ["--seed", "1", *COMMON, "-l", "0.5", "-q", "-o", "o.wav"]
            args += ["--draw-inputs", "-t", "8"] if draw else []
            status, _, err = b.run(args + names, f, preexec_fn=lambda limit=limit:
                                   resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit)))
            problems = [] if status == 0 else one_line_failure(status, err)
            problems += ["temporary left: " + t for t in temporaries(f)]
            b.case("%d inputs under %d descriptors%s" % (inputs, limit,
                                                        " drawn" if draw else ""), problems)


def non_utf8_names(b):
    """Names that are not UTF-8 in every report."""
    bad = b"\xff\xfe_talk.wav"
    for case in ("failing row", "written row", "skipped row", "single run"):
        f = b.folder()
        write_wav(f / "a.wav", 16000 * 2)
        write_wav(pathlib.Path(os.fsdecode(os.fsencode(str(f)) + b"/" + bad)), 16000 * 2)
        if case == "single run":
            args = [b"--report", b"r.json", b"-o", b"\xe9.wav", bad]
        else:
            row = {"failing row": [b"o.wav", b"\xfemissing.wav"],
                   "written row": [b"\xe9.wav", bad],
                   "skipped row": [b"\xe9.wav", bad]}[case]
            write_csv(f / "jobs.csv", ["output", "inputs"], [row])
            args = [b"--report", b"r.json", b"--batch", b"jobs.csv"]
            if case == "skipped row":
                write_wav(pathlib.Path(os.fsdecode(os.fsencode(str(f)) + b"/\xe9.wav")), 1600)
                args.append(b"--skip-existing")
        status, _, err = b.run([b"--seed", b"1", *map(os.fsencode, COMMON), b"-q", *args], f)
        problems = []
        if not (f / "r.json").exists():
            problems.append("no report (status %s %r)" % (status, err[:200]))
        else:
            problems += json_lines((f / "r.json").read_bytes())
        b.case(case, problems)


def lufs_short(b):
    """--lufs where R128 measures nothing: said, never passed over."""
    for length in ("0.1", "0.399", "0.2"):
        for onto in (False, True):
            f = b.folder()
            write_wav(f / "a.wav", 16000 * 2)
            write_wav(f / "t.wav", int(16000 * float(length)), seed=2)
            args = ["--seed", "1", *COMMON, "--lufs", "-23", "-o", "o.wav"]
            args += ["--onto", "t.wav", "--snr", "5"] if onto else ["-l", length]
            status, _, err = b.run(args + ["a.wav"], f)
            problems = [] if stderr_lines(err) and status != 0 or b"400" in err else [
                "status %s, nothing said" % status]
            b.case("--lufs, %s s%s" % (length, " target" if onto else ""), problems)


def skip_existing(b):
    """--skip-existing skips a row only when every file of it is whole."""
    states = {
        "all there": (lambda f: None, "skipped"),
        "0-byte output": (lambda f: (f / "o.wav").write_bytes(b""), "written"),
        "folder as output": (lambda f: ((f / "o.wav").unlink(), (f / "o.wav").mkdir()), "failed"),
        "0-byte edit list": (lambda f: (f / "e.txt").write_bytes(b""), "written"),
        "edit list missing": (lambda f: (f / "e.txt").unlink(), "written"),
        "folder as edit list": (lambda f: ((f / "e.txt").unlink(), (f / "e.txt").mkdir()),
                                "failed"),
        "a stem missing": (lambda f: (f / "s/talker_02.wav").unlink(), "written"),
        "0-byte stem": (lambda f: (f / "s/talker_01.wav").write_bytes(b""), "written"),
        "stems folder missing": (lambda f: shutil.rmtree(f / "s"), "written"),
        "report missing": (lambda f: (f / "r.json").unlink(), "written"),
        "noise missing": (lambda f: (f / "n.wav").unlink(), "written"),
        "output a dangling link": (lambda f: ((f / "o.wav").unlink(),
                                              os.symlink("nowhere.wav", f / "o.wav")), "written"),
    }
    for name, (spoil, want) in states.items():
        f = b.folder()
        write_wav(f / "a.wav", 16000 * 2)
        write_wav(f / "t.wav", 16000 * 2, seed=2)
        write_csv(f / "jobs.csv", ["output", "edit_list", "stems", "report", "noise_out"],
                  [["o.wav", "e.txt", "s", "r.json", "n.wav"]])
        args = ["--seed", "1", *COMMON, "-t", "2", "--onto", "t.wav", "--snr", "5",
                "--skip-existing", "--batch", "jobs.csv", "a.wav"]
        b.run(args, f)
        spoil(f)
        status, _, err = b.run(args, f)
        counts = {"written": b"1 row written", "skipped": b"1 skipped", "failed": b"1 failed"}
        problems = [] if counts[want] in err else ["not %s: %r" % (want, err[-200:])]
        b.case(name, problems)


def columns(b):
    """A column named twice, however spelt, refuses the file."""
    for header in (["lead_in", "lead-in"], ["output", "output"], ["inputs", "inputs"],
                   ["edit_list", "edit-list"], ["\ufefflead_in", "lead-in"],
                   ["output", "Output"], ["noise-out", "noise_out"], ["seed", " seed"]):
        f = b.folder()
        write_wav(f / "a.wav", 16000 * 2)
        values = {"lead_in": "0", "lead-in": "1", "output": "o.wav", "Output": "p.wav",
                  "inputs": "a.wav", "edit_list": "e.txt", "edit-list": "f.txt",
                  "\ufefflead_in": "0", "noise-out": "n.wav", "noise_out": "m.wav",
                  "seed": "1", " seed": "2"}
        write_csv(f / "jobs.csv", header, [[values[h] for h in header]])
        before = tree(f)
        status, _, err = b.run(["--seed", "1", *COMMON, "--batch", "jobs.csv", "a.wav"], f)
        problems = one_line_failure(status, err, want=2)
        if tree(f) != before:
            problems.append("files made")
        b.case(",".join(header), problems)


def python_arguments(b):
    """Out-of-range settings refused at once as ValueError (TypeError for a
    wrong type), never RuntimeError, a crash or a later failure."""
    m = "gorblet.Material('a.wav')"
    calls = [
        "gorblet.Material('a.wav', rate=2**33)", "gorblet.Material('a.wav', rate=2**64)",
        "gorblet.Material('a.wav', rate=-1)", "gorblet.Material('a.wav', rate=0)",
        "gorblet.Material('a.wav', rate=7999)", "gorblet.Material('a.wav', channels=3)",
        "gorblet.Material('a.wav', channels=2**40)", "gorblet.Material('a.wav', threshold=float('nan'))",
        "gorblet.Material('a.wav', threshold=float('inf'))", "gorblet.Material('a.wav', threshold=-5)",
        "gorblet.Material('a.wav', voices=65)", "gorblet.Material('a.wav', voices=-1)",
        "gorblet.Material('a.wav', voices=2, voice_range=float('nan'))",
        "gorblet.Material('a.wav', voices=2, voice_range=13)",
        "gorblet.Material((np.zeros(100, np.float32) + 0.1, 2**33))",
        "gorblet.Material((np.zeros(100, np.float32) + 0.1, -5))",
        "gorblet.Material((np.zeros(100, np.float32) + 0.1, float('nan')))",
        "gorblet.Material(np.zeros((10, 3, 2), np.float32))",
        "gorblet.Material([])",
    ]
    for arg in ("seconds=float('nan')", "seconds=float('inf')", "seconds=-1", "seconds=1e30",
                "seconds=1, talkers=0", "seconds=1, talkers=257", "seconds=1, talkers=2**40",
                "seconds=1, seed=-1", "seconds=1, seed=2**32", "seconds=1, seed=2**64",
                "seconds=1, intelligibility=4", "seconds=1, intelligibility=13",
                "seconds=1, fade_ms=float('nan')", "seconds=1, fade_ms=-1", "seconds=1, fade_ms=51",
                "seconds=1, level_db=float('nan')", "seconds=1, level_db=1",
                "seconds=1, lufs=float('nan')", "seconds=1, lufs=-61",
                "seconds=1, spread=float('nan')", "seconds=1, spread=2",
                "seconds=1, loop=True, loop_fade_ms=float('nan')",
                "seconds=1, voices=float('nan')", "seconds=1, voices=13",
                "seconds=1, threads=0", "seconds=1, threads=-1", "seconds=1, threads=2**40"):
        calls.append("%s.babble(%s)" % (m, arg))
    sig = "np.zeros(16000, np.float32) + 0.1"
    for arg in ("16000, M, float('nan')", "2**33, M, 5", "0, M, 5", "-1, M, 5",
                "16000, M, 5, talkers=0", "16000, M, 5, talkers=300",
                "16000, M, 5, lead_in=float('nan')", "16000, M, 5, lead_in=-1",
                "16000, M, 5, lead_out=float('inf')", "16000, M, 5, seed=2**64",
                "16000, M, 5, snr_method='loud'", "16000, M, float('inf')"):
        calls.append("gorblet.add_babble(%s, %s)" % (sig, arg.replace("M", m)))
    for arg in ("float('nan'), 5", "0, float('nan')", "float('-inf'), 5", "5, 0",
                "0, 5, talkers=(3, 300)", "0, 5, talkers=(5, 3)", "0, 5, talkers=(0, 2)",
                "0, 5, talkers=(3,)", "0, 5, talkers=(1.5, 3)", "0, 5, p=float('nan')",
                "0, 5, p=2", "0, 5, seed=-1"):
        calls.append("gorblet.AddBabble(%s, %s)" % (m, arg))
    f = b.folder()
    write_wav(f / "a.wav", 16000 * 2)
    for call in calls:
        code = ("import gorblet,sys\nimport numpy as np\ntry:\n    %s\n"
                "except (ValueError, TypeError):\n    sys.exit(3)\n"
                "except BaseException as e:\n    print(type(e).__name__, e)\n    sys.exit(4)\n"
                "sys.exit(5)\n" % call)
        status, out, err = b.python(code, f)
        problems = [] if status == 3 else ["status %s: %s" % (
            status, (out + err).decode(errors="replace")[-200:])]
        b.case(call, problems)


FAMILIES = {
    "batch_collisions": batch_collisions,
    "command_line_collisions": command_line_collisions,
    "signals": signals,
    "signals_single": signals_single,
    "full_disk": full_disk,
    "nul_bytes": nul_bytes,
    "non_finite": non_finite,
    "standard_output": standard_output,
    "python_interrupt": python_interrupt,
    "descriptor_limits": descriptor_limits,
    "non_utf8_names": non_utf8_names,
    "lufs_short": lufs_short,
    "skip_existing": skip_existing,
    "columns": columns,
    "python_arguments": python_arguments,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build" / "dev"))
    parser.add_argument("--family", action="append", choices=sorted(FAMILIES))
    parser.add_argument("--keep", action="store_true", help="keep the cases' folders")
    options = parser.parse_args()
    build = pathlib.Path(options.build).resolve()
    base = tempfile.mkdtemp(prefix="gorblet-adversarial-")
    battery = Battery(build / "app" / "gorblet", build / "python", base)
    try:
        for name in options.family or FAMILIES:
            battery.family = name
            FAMILIES[name](battery)
            print("%-26s %4d cases" % (name, battery.counts.get(name, 0)), flush=True)
    finally:
        if not options.keep:
            shutil.rmtree(base, ignore_errors=True)
        else:
            print("cases kept in", base)
    total = sum(battery.counts.values())
    print("%d cases, %d found something" % (total, len({(f, n) for f, n, _ in battery.findings})))
    return 1 if battery.findings else 0


if __name__ == "__main__":
    sys.exit(main())
