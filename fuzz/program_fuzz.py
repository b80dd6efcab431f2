#!/usr/bin/env python3
"""Whole-program mutation fuzzer: mutates the bundled examples (map, data and settings files),
runs the program on each mutant with a timeout and counts the outcomes:

  status 0        a complete run whose outputs hold no nan or inf
  status 255      a refused input (a message and the failure status)
  nan             status 0, but nan or inf in the result file, its companions or the console
  crash           a signal or any other status
  timeout         still running after --timeout seconds

Mutants of the last three kinds are kept under --out/findings with the program's console
output. Runs --jobs workers for --seconds seconds; the same --seed gives the same mutants.
"""

import argparse
import multiprocessing
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SETTINGS = (
    "_map_epistasis {epistasis}\n_2D_scan {scan2d}\n_Permutation_times {perm}\n"
    "_Gibbs_sample_size {gibbs}\n_walk_speed {walk}\n"
)
EXTREMES = [
    "0", "-0", "1e308", "-1e308", "1e155", "-1e155", "1e-320", "1e-308", "99999999999",
    "-99999999999", "2147483648", "-1", "1e20", "1e-20", "0.0000001", "200", "200.0001", "NaN",
    "inf", "-inf", "1e999", ".", "NA", "", "..", "+", "-", "0x10", "1e", "3.4.5",
]
# A nan or inf where a number stands: a word of its own, not part of a name such as "Chr-inf".
NAN_WORD = re.compile(rb"(?:^|(?<=[\s;,(=:\">]))[-+]?(nan|inf|infinity)(?=$|[\s;,)\"<])",
                      re.IGNORECASE | re.MULTILINE)


def lines_of(text):
    return text.split(b"\n")


def mutate_once(text, rng, donor):
    """One random change of the bytes of text; donor is another file's text to borrow from."""
    kind = rng.randrange(16)
    if not text:
        return donor[: rng.randrange(len(donor) + 1)]
    if kind == 0:  # flip bits of a few bytes
        b = bytearray(text)
        for _ in range(rng.randint(1, 4)):
            i = rng.randrange(len(b))
            b[i] ^= 1 << rng.randrange(8)
        return bytes(b)
    if kind == 1:  # delete a line
        ls = lines_of(text)
        del ls[rng.randrange(len(ls))]
        return b"\n".join(ls)
    if kind == 2:  # repeat a line
        ls = lines_of(text)
        i = rng.randrange(len(ls))
        ls[i:i] = [ls[i]] * rng.randint(1, 3)
        return b"\n".join(ls)
    if kind == 3:  # truncate
        return text[: rng.randrange(len(text))]
    if kind == 4 or kind == 5:  # a number token becomes an extreme one
        tokens = list(re.finditer(rb"[-+]?[0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?", text))
        if not tokens:
            return text
        m = rng.choice(tokens)
        return text[: m.start()] + rng.choice(EXTREMES).encode() + text[m.end():]
    if kind == 6:  # a long line
        i = rng.randrange(len(text))
        return text[:i] + bytes([rng.choice(b"A.H;x1 ")]) * rng.choice([300, 5000, 70000]) + text[i:]
    if kind == 7:  # NUL or non-UTF-8 bytes
        i = rng.randrange(len(text))
        junk = bytes(rng.choice([0, 0xFF, 0xC3, 0xA9, 0xEF, 0xBB, 0xBF, 0x80, 0x0D, 0x1A]) for _ in
                     range(rng.randint(1, 3)))
        return text[:i] + junk + text[i:]
    if kind == 8:  # swap two lines
        ls = lines_of(text)
        i, j = rng.randrange(len(ls)), rng.randrange(len(ls))
        ls[i], ls[j] = ls[j], ls[i]
        return b"\n".join(ls)
    if kind == 9:  # one genotype or word replaced by another of the file
        words = list(re.finditer(rb"[^\s;,]+", text))
        if len(words) < 2:
            return text
        a, b = rng.choice(words), rng.choice(words)
        return text[: a.start()] + b.group() + text[a.end():]
    if kind == 10:  # drop a separator
        seps = [m.start() for m in re.finditer(rb"[;, \t]", text)]
        if not seps:
            return text
        i = rng.choice(seps)
        return text[:i] + text[i + 1:]
    if kind == 11:  # a whole column of a block set to one code (no segregation)
        ls = lines_of(text)
        code = rng.choice([b"A", b"B", b"H", b"."])
        col = rng.randint(1, 21)
        out = []
        for l in ls:
            w = l.split(b" ")
            if len(w) > col and len(w[0]) > 0 and w[0][:1] in b"MS":
                w[col] = code + (b";" if w[col].endswith(b";") else b"")
            out.append(b" ".join(w))
        return b"\n".join(out)
    if kind == 12:  # many trait values missing
        ls = lines_of(text)
        keep = rng.randint(0, 12)
        out, seen = [], 0
        for l in ls:
            if re.match(rb"^M\d+ S\d+ BC\d ", l):
                seen += 1
                if seen > keep:
                    l = l.rsplit(b" ", 1)[0] + b" .;"
            out.append(l)
        return b"\n".join(out)
    if kind == 13:  # insert a line of the donor
        ls, ds = lines_of(text), lines_of(donor)
        ls.insert(rng.randrange(len(ls) + 1), rng.choice(ds))
        return b"\n".join(ls)
    if kind == 14:  # CR LF line ends or a byte-order mark
        return (b"\xef\xbb\xbf" + text) if rng.random() < 0.5 else text.replace(b"\n", b"\r\n")
    # a header count changed
    m = list(re.finditer(rb"(_\w+) (\d+)", text))
    if not m:
        return text
    c = rng.choice(m)
    return text[: c.start(2)] + str(rng.choice([0, 1, 2, 5, 9, 10, 1000])).encode() + text[c.end(2):]


def mutant(rng, base):
    files = dict(base)
    settings = SETTINGS.format(
        epistasis=rng.choice([0, 0, 1]), scan2d=rng.choice([0, 1]), perm=rng.choice([0, 100]),
        gibbs=rng.choice([0, 1000]), walk=rng.choice([1, 2, 5])).encode()
    files["brenvolant.conf"] = settings
    targets = ["data.txt"] * 6 + ["map.txt"] * 3 + ["brenvolant.conf"]
    for _ in range(rng.choice([1, 1, 1, 2, 3, 5])):
        name = rng.choice(targets)
        donor = files["map.txt" if name == "data.txt" else "data.txt"]
        files[name] = mutate_once(files[name], rng, donor)
    return files


def has_nan(folder, console):
    if NAN_WORD.search(console):
        return True
    for entry in os.listdir(folder):
        if entry.startswith("result"):
            with open(os.path.join(folder, entry), "rb") as f:
                if NAN_WORD.search(f.read()):
                    return True
    return False


def run_one(binary, files, timeout, work):
    for entry in os.listdir(work):
        path = os.path.join(work, entry)
        if os.path.isdir(path):
            shutil.rmtree(path)
        else:
            os.remove(path)
    for name, text in files.items():
        with open(os.path.join(work, name), "wb") as f:
            f.write(text)
    try:
        p = subprocess.run([binary, "--threads", "1", "map.txt", "data.txt", "result.txt"],
                           cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired as e:
        return "timeout", (e.stdout or b"") + (e.stderr or b"")
    console = p.stdout + p.stderr
    if p.returncode == 0:
        return ("nan" if has_nan(work, p.stdout) else "status 0"), console
    if p.returncode == 255:
        return "status 255", console
    return "crash", console + ("\n[status %d]" % p.returncode).encode()


def worker(args, index, counts, lock, stop_at):
    # Ended early (by the main process or a kill), a worker still removes its folder.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    signal.signal(signal.SIGINT, lambda *_: sys.exit(1))
    rng = random.Random(args.seed * 1000003 + index)
    bases = []
    for folder in args.examples:
        base = {}
        for name in ("map.txt", "data.txt"):
            with open(os.path.join(folder, name), "rb") as f:
                base[name] = f.read()
        bases.append(base)
    work = tempfile.mkdtemp(prefix="brv-fuzz-program-")
    findings = os.path.join(args.out, "findings")
    try:
        n = 0
        while time.time() < stop_at:
            files = mutant(rng, rng.choice(bases))
            outcome, console = run_one(args.binary, files, args.timeout, work)
            n += 1
            with lock:
                counts[outcome] = counts.get(outcome, 0) + 1
            if outcome in ("nan", "crash", "timeout"):
                keep = os.path.join(findings, "%s-%d-%d" % (outcome.replace(" ", ""), index, n))
                os.makedirs(keep, exist_ok=True)
                for name, text in files.items():
                    with open(os.path.join(keep, name), "wb") as f:
                        f.write(text)
                with open(os.path.join(keep, "console.txt"), "wb") as f:
                    f.write(console)
                if outcome == "nan":
                    for entry in os.listdir(work):
                        if entry.startswith("result"):
                            shutil.copy(os.path.join(work, entry), keep)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default=os.path.join(here, "..", "build", "brenvolant"))
    parser.add_argument("--examples", nargs="+",
                        default=[os.path.join(here, "..", "examples"),
                                 os.path.join(here, "..", "examples", "environments")])
    parser.add_argument("--out", default=os.path.join(here, "..", "build-fuzz-program"))
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--timeout", type=float, default=20)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--report-every", type=float, default=60)
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)
    os.makedirs(os.path.join(args.out, "findings"), exist_ok=True)

    manager = multiprocessing.Manager()
    counts, lock = manager.dict(), manager.Lock()
    stop_at = time.time() + args.seconds
    procs = [multiprocessing.Process(target=worker, args=(args, i, counts, lock, stop_at))
             for i in range(args.jobs)]
    for p in procs:
        p.start()
    def stop(*_):
        for p in procs:
            p.terminate()

    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGTERM, stop)
    order = ["status 0", "status 255", "nan", "crash", "timeout"]

    def line():
        c = dict(counts)
        total = sum(c.values())
        return "%d runs: " % total + ", ".join("%s %d" % (k, c.get(k, 0)) for k in order)

    next_report = time.time() + args.report_every
    while any(p.is_alive() for p in procs):
        time.sleep(1)
        if time.time() >= next_report:
            print(time.strftime("%H:%M:%S"), line(), flush=True)
            next_report += args.report_every
    for p in procs:
        p.join()
    print("fuzz-program:", line(), "- findings in", os.path.join(args.out, "findings"))
    c = dict(counts)
    return 1 if c.get("nan", 0) + c.get("crash", 0) + c.get("timeout", 0) else 0


if __name__ == "__main__":
    sys.exit(main())
