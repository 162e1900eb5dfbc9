#!/usr/bin/env python3
"""Makes the benchmark data sets of bench/run.sh, the same bytes every time.

    tools/make_datasets.py ROOT [--sets t1,t2,t3,t4,tw] [--t1-files N] [--t1-max-kib K]
                           [--t2-files N] [--t2-mib M] [--t3-files N] [--t4-files N]
                           [--tw-files N] [--seed S]

Under ROOT:
  t1/src      N small files (0 to K KiB, random bytes) in about N/100 folders on
              four levels; t1/same, an identical copy made with `cp -a`;
              t1/changed, another copy in which 1 % of the files got other bytes
              of another size (what an analysis reports as updates).
  t2/src      N files of M MiB of random bytes.
  t3/src, t3/dst   N empty files each, in an up-to-date pair of trees (equal
              sizes and modification times), for the memory figure.
  t4/src      N small files (0 to 4 KiB) in about N/100 folders under ten
              top-level folders of N/10 files each, for a first backup in
              bounded memory; t4/src/part_0 alone is the subset that the
              forced-to-disk anchor copies.
  tw/src      N small files made as t4's, in two top-level folders: the
              first backup that the window goes through.

A set already made with the same parameters is kept (a stamp file records
them), so the slow sets are made once and reused; any other set of that name
is removed and made again. Python standard library only.
"""

import argparse
import os
import random
import shutil
import subprocess
import sys

# Fixed times for the generated files: 2024-01-01 00:00:00 UTC, one second
# apart, so two runs give the same trees down to the modification times.
BASE_TIME_NS = 1704067200 * 1_000_000_000
STAMP = ".dataset-params"


def folder_count(fanouts):
    count, level = 0, 1
    for fanout in fanouts:
        level *= fanout
        count += level
    return count


def fanouts_for(folders):
    """Fan-outs of four levels of folders, about `folders` folders in all."""
    levels = [1, 1, 1, 1]
    while folder_count(levels) < folders:
        # The smallest level grows, the deepest first among equals.
        smallest = min(range(4), key=lambda i: (levels[i], -i))
        levels[smallest] += 1
    return levels


def folder_tree(fanouts):
    """Every folder (relative path) of a tree with these fan-outs, top-down."""
    folders = []
    level = [""]
    for depth, fanout in enumerate(fanouts):
        nxt = []
        for parent in level:
            for i in range(fanout):
                name = f"dossier_{depth + 1}_{i:02d}"
                nxt.append(os.path.join(parent, name) if parent else name)
        folders.extend(nxt)
        level = nxt
    return folders


def stamp_matches(folder, params):
    try:
        with open(os.path.join(folder, STAMP), encoding="utf-8") as stamp:
            return stamp.read() == params
    except OSError:
        return False


def write_stamp(folder, params):
    with open(os.path.join(folder, STAMP), "w", encoding="utf-8") as stamp:
        stamp.write(params)


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


def write_file(path, data, time_ns):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.utime(fd, ns=(time_ns, time_ns))
    finally:
        os.close(fd)


def progress(text):
    print(text, file=sys.stderr, flush=True)


def make_t1(root, files, max_kib, seed):
    folder = os.path.join(root, "t1")
    params = f"t1 files={files} max_kib={max_kib} seed={seed}\n"
    if stamp_matches(folder, params):
        progress(f"t1: kept ({folder})")
        return
    fresh(folder)
    rng = random.Random(f"t1-{seed}")
    src = os.path.join(folder, "src")
    os.makedirs(src)
    folders = folder_tree(fanouts_for(max(1, files // 100)))
    for relative in folders:
        os.makedirs(os.path.join(src, relative), exist_ok=True)
    # Files go to the folders of every level, most of them to the deepest.
    pool = random.Random(f"t1-pool-{seed}").randbytes(max_kib * 1024 + 65536)
    relatives = []
    for index in range(files):
        relative = os.path.join(rng.choice(folders), f"fichier_{index:06d}.bin")
        size = rng.randint(0, max_kib * 1024)
        start = rng.randint(0, len(pool) - size)
        # A window of a random pool, its first bytes made unique: random-looking
        # content at the speed of a slice.
        data = index.to_bytes(8, "little") + pool[start + 8:start + size] if size >= 8 else pool[start:start + size]
        write_file(os.path.join(src, relative), data, BASE_TIME_NS + index * 1_000_000_000)
        relatives.append((relative, size))
        if (index + 1) % 20000 == 0:
            progress(f"t1: {index + 1} files")
    for relative in [""] + folders:
        path = os.path.join(src, relative)
        os.utime(path, ns=(BASE_TIME_NS, BASE_TIME_NS))
    for copy in ("same", "changed"):
        subprocess.run(["cp", "-a", src, os.path.join(folder, copy)], check=True)
    changed = os.path.join(folder, "changed")
    for relative, size in rng.sample(relatives, max(1, files // 100)):
        path = os.path.join(changed, relative)
        os.unlink(path)
        write_file(path, rng.randbytes(size + 1 + rng.randint(0, 1023)), BASE_TIME_NS)
    # The folders keep the source's times: only the files differ.
    for relative in [""] + folders:
        os.utime(os.path.join(changed, relative), ns=(BASE_TIME_NS, BASE_TIME_NS))
    write_stamp(folder, params)
    progress(f"t1: made ({files} files in {len(folders) + 1} folders)")


def make_t2(root, files, mib, seed):
    folder = os.path.join(root, "t2")
    params = f"t2 files={files} mib={mib} seed={seed}\n"
    if stamp_matches(folder, params):
        progress(f"t2: kept ({folder})")
        return
    fresh(folder)
    src = os.path.join(folder, "src")
    os.makedirs(src)
    rng = random.Random(f"t2-{seed}")
    for index in range(files):
        path = os.path.join(src, f"gros_{index:02d}.bin")
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        try:
            for _ in range(mib):
                view = memoryview(rng.randbytes(1 << 20))
                while view:
                    view = view[os.write(fd, view):]
            os.utime(fd, ns=(BASE_TIME_NS, BASE_TIME_NS))
        finally:
            os.close(fd)
    write_stamp(folder, params)
    progress(f"t2: made ({files} files of {mib} MiB)")


def make_t3(root, files, seed):
    folder = os.path.join(root, "t3")
    params = f"t3 files={files} seed={seed}\n"
    if stamp_matches(folder, params):
        progress(f"t3: kept ({folder})")
        return
    fresh(folder)
    folders = folder_tree(fanouts_for(max(1, files // 1000)))
    rng = random.Random(f"t3-{seed}")
    placed = [[] for _ in folders]
    for index in range(files):
        placed[rng.randrange(len(folders))].append(index)
    for side in ("src", "dst"):
        base = os.path.join(folder, side)
        os.makedirs(base)
        done = 0
        for relative, indexes in zip(folders, placed):
            path = os.path.join(base, relative)
            os.makedirs(path, exist_ok=True)
            for index in indexes:
                fd = os.open(os.path.join(path, f"vide_{index:07d}"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
                os.utime(fd, ns=(BASE_TIME_NS, BASE_TIME_NS))
                os.close(fd)
            done += len(indexes)
            if done // 200000 != (done - len(indexes)) // 200000:
                progress(f"t3 {side}: {done} files")
        for relative in [""] + folders:
            os.utime(os.path.join(base, relative), ns=(BASE_TIME_NS, BASE_TIME_NS))
    write_stamp(folder, params)
    progress(f"t3: made ({files} empty files on each side)")


def make_small_files(root, name, files, parts, seed):
    folder = os.path.join(root, name)
    params = f"{name} files={files} seed={seed}\n"
    if stamp_matches(folder, params):
        progress(f"{name}: kept ({folder})")
        return
    fresh(folder)
    rng = random.Random(f"{name}-{seed}")
    src = os.path.join(folder, "src")
    per_part = max(1, files // parts)
    # Each top-level part is a tree of its own of about per_part/100 folders.
    inner = folder_tree(fanouts_for(max(1, per_part // 100)))
    pool = random.Random(f"{name}-pool-{seed}").randbytes(4096 + 65536)
    index = 0
    for part in range(parts):
        base = os.path.join(src, f"part_{part}")
        folders = [base] + [os.path.join(base, relative) for relative in inner]
        for path in folders:
            os.makedirs(path, exist_ok=True)
        count = per_part if part < parts - 1 else files - per_part * (parts - 1)
        for _ in range(count):
            size = rng.randint(0, 4096)
            start = rng.randint(0, len(pool) - size)
            data = index.to_bytes(8, "little") + pool[start + 8:start + size] if size >= 8 else pool[start:start + size]
            write_file(os.path.join(rng.choice(folders), f"petit_{index:07d}.bin"), data,
                       BASE_TIME_NS + index * 1_000_000_000)
            index += 1
            if index % 100000 == 0:
                progress(f"{name}: {index} files")
        for path in folders:
            os.utime(path, ns=(BASE_TIME_NS, BASE_TIME_NS))
    os.utime(src, ns=(BASE_TIME_NS, BASE_TIME_NS))
    write_stamp(folder, params)
    progress(f"{name}: made ({files} files in {parts} parts of {len(inner) + 1} folders)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("root")
    parser.add_argument("--sets", default="t1,t2,t3,t4")
    parser.add_argument("--tw-files", type=int, default=200000)
    parser.add_argument("--t1-files", type=int, default=100000)
    parser.add_argument("--t1-max-kib", type=int, default=16)
    parser.add_argument("--t2-files", type=int, default=8)
    parser.add_argument("--t2-mib", type=int, default=256)
    parser.add_argument("--t3-files", type=int, default=1000000)
    parser.add_argument("--t4-files", type=int, default=1000000)
    parser.add_argument("--seed", type=int, default=20240101)
    args = parser.parse_args()
    os.makedirs(args.root, exist_ok=True)
    wanted = {name.strip() for name in args.sets.split(",") if name.strip()}
    unknown = wanted - {"t1", "t2", "t3", "t4", "tw"}
    if unknown:
        parser.error(f"unknown set(s): {', '.join(sorted(unknown))}")
    if "t1" in wanted:
        make_t1(args.root, args.t1_files, args.t1_max_kib, args.seed)
    if "t2" in wanted:
        make_t2(args.root, args.t2_files, args.t2_mib, args.seed)
    if "t3" in wanted:
        make_t3(args.root, args.t3_files, args.seed)
    if "t4" in wanted:
        make_small_files(args.root, "t4", args.t4_files, 10, args.seed)
    if "tw" in wanted:
        make_small_files(args.root, "tw", args.tw_files, 2, args.seed)


if __name__ == "__main__":
    main()
