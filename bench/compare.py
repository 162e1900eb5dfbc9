#!/usr/bin/env python3
"""Runs the engine's benchmark programs side by side with rsync, cp and
openssl on the same data in the same run, and prints one table.

Called by bench/run.sh, which builds the programs first:

    bench/compare.py --bin BUILD/bench [--data DIR] [--quick] [--no-t3] [--no-t4]
                     [--runs N] [--only NAMES] [--per-file] [--allow-tmpfs]
                     [--t1-files N] [--t1-max-kib K] [--t2-files N] [--t2-mib M]
                     [--t3-files N] [--t4-files N] [--tw-files N] [--results FILE | --no-results] [--keep]

--only ui runs the window under load instead (bench_ui_pump, built by run.sh
only then): its figures go to a table and a section of their own. --only
ui-plan runs the window with a plan of 200,000 files (bench_ui_plan) the same
way.

Each comparison runs every contender once to warm the caches, then N rounds
in which the contenders take turns (A B C A B C ...). A copy's destination
is removed and the disk synced before every run, outside the timing. Times
are wall-clock times of the whole process; peak memory is the maximum
resident set that /usr/bin/time reports for it (for a shell command line, the
largest of its processes). Ratios engine / anchor are taken round by round, and their median
is what a goal is checked against. Python standard library only.
"""

import argparse
import datetime
import os
import platform
import random
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIB = 1 << 20


# ---------------------------------------------------------------- machine


def read_text(path, default=""):
    try:
        with open(path, encoding="utf-8", errors="replace") as handle:
            return handle.read()
    except OSError:
        return default


def cpu_model():
    for line in read_text("/proc/cpuinfo").splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return platform.processor() or "?"


def sha_instructions():
    flags = set()
    for line in read_text("/proc/cpuinfo").splitlines():
        if line.startswith(("flags", "Features")):
            flags.update(line.split(":", 1)[1].split())
    if "sha_ni" in flags:
        return "yes (sha_ni)"
    if "sha2" in flags:
        return "yes (sha2)"
    return "no"


def file_system(path):
    """(type, source, options) of the file system holding path."""
    try:
        out = subprocess.run(["findmnt", "-n", "-o", "FSTYPE,SOURCE,OPTIONS", "-T", path], capture_output=True,
                             text=True, check=True).stdout.split()
        return out[0], out[1], out[2] if len(out) > 2 else ""
    except (OSError, subprocess.CalledProcessError, IndexError):
        return "?", "?", ""


def load_average():
    fields = read_text("/proc/loadavg").split()
    return float(fields[0]) if fields else 0.0


def memory_total():
    for line in read_text("/proc/meminfo").splitlines():
        if line.startswith("MemTotal:"):
            return int(line.split()[1]) * 1024
    return 0


def tool_version(command):
    try:
        out = subprocess.run(command, capture_output=True, text=True).stdout.strip().splitlines()
        return out[0] if out else "?"
    except OSError:
        return "absent"


# ---------------------------------------------------------------- running


class Failure(Exception):
    pass


TIME = "/usr/bin/time"


def run_timed(argv):
    """Runs argv; returns (seconds, peak RSS in KiB). Raises Failure on a non-zero exit.

    The peak comes from /usr/bin/time, which starts the command from its own
    small image: a child forked from this Python process would carry
    Python's resident set as its starting peak."""
    with tempfile.NamedTemporaryFile("r", prefix="tessarel-bench-", suffix=".rss") as rss:
        command = [TIME, "-f", "%M", "-o", rss.name] + argv
        start = time.perf_counter()
        process = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        seconds = time.perf_counter() - start
        if process.returncode != 0:
            raise Failure(f"{shlex.join(argv)} ended with {process.returncode}:\n"
                          f"{process.stderr.decode(errors='replace')[-2000:]}")
        lines = [line for line in rss.read().splitlines() if line.strip()]
    return seconds, int(lines[-1]) if lines and lines[-1].strip().isdigit() else 0


def shell(command):
    return ["sh", "-c", command]


def q(path):
    return shlex.quote(path)


def remove_tree(path):
    if os.path.lexists(path):
        subprocess.run(["rm", "-rf", path], check=True)


def settle():
    """Writes out whatever waits to be written, so that no run pays for the one before."""
    subprocess.run(["sync"], check=True)


class Contender:
    def __init__(self, name, argv, prepare=None, engine=False):
        self.name = name
        self.argv = argv
        self.prepare = prepare
        self.engine = engine
        self.times = []
        self.peaks = []

    def run(self, record):
        if self.prepare:
            self.prepare()
        seconds, peak = run_timed(self.argv)
        if record:
            self.times.append(seconds)
            self.peaks.append(peak)
        return seconds


class Comparison:
    """One row group of the table: an engine side against its anchors."""

    def __init__(self, key, title, contenders, runs, units, goals, memory_goal_mib=None):
        self.key = key
        self.title = title
        self.contenders = contenders
        self.runs = runs
        self.units = units  # [(label, amount)]: rate = amount / seconds
        self.goals = goals  # {anchor name: max engine/anchor time ratio}
        self.memory_goal_mib = memory_goal_mib
        self.load_before = self.load_after = 0.0

    def execute(self, log):
        self.load_before = load_average()
        log(f"== {self.title} (load {self.load_before:.2f})")
        for contender in self.contenders:
            seconds = contender.run(record=False)
            log(f"   warm-up {contender.name}: {seconds:.3f} s")
        for round_number in range(1, self.runs + 1):
            # Taking turns, the first contender changing from round to round.
            shift = (round_number - 1) % len(self.contenders)
            order = self.contenders[shift:] + self.contenders[:shift]
            for contender in order:
                seconds = contender.run(record=True)
                log(f"   round {round_number} {contender.name}: {seconds:.3f} s")
        self.load_after = load_average()

    def engine(self):
        return next(c for c in self.contenders if c.engine)

    def pair_ratios(self, anchor):
        engine = self.engine()
        return [e / a for e, a in zip(engine.times, anchor.times) if a > 0]


# ---------------------------------------------------------------- output


def rate_text(units, seconds):
    parts = []
    for label, amount in units:
        value = amount / seconds if seconds > 0 else 0.0
        if label == "MB/s":
            parts.append(f"{value / 1e6:,.0f} MB/s")
        else:
            parts.append(f"{value:,.0f} {label}")
    return ", ".join(parts)


def table_lines(comparisons):
    lines = [
        "| Comparison | Contender | Median (s) | Min–max (s) | Rate (median) | Peak memory | "
        "Engine / this, by round: median (min–max) | Goal | Met |",
        "|---|---|---|---|---|---|---|---|---|",
    ]
    for comparison in comparisons:
        engine = comparison.engine()
        first = True
        for contender in comparison.contenders:
            median = statistics.median(contender.times)
            row = [
                f"**{comparison.title}** (load {comparison.load_before:.1f}→{comparison.load_after:.1f})"
                if first else "",
                contender.name,
                f"{median:.3f}",
                f"{min(contender.times):.3f}–{max(contender.times):.3f}",
                rate_text(comparison.units, median),
                f"{max(contender.peaks) / 1024:.1f} MiB",
            ]
            goal_text, met = "", ""
            if contender is engine:
                row.append("—")
                if comparison.memory_goal_mib is not None:
                    peak = max(contender.peaks) / 1024
                    goal_text = f"≤ {comparison.memory_goal_mib} MiB"
                    met = "yes" if peak <= comparison.memory_goal_mib else "**no**"
            else:
                ratios = comparison.pair_ratios(contender)
                row.append(f"{statistics.median(ratios):.2f}× ({min(ratios):.2f}–{max(ratios):.2f})")
                limit = comparison.goals.get(contender.name)
                if limit is not None:
                    goal_text = f"≤ {limit:.2f}×"
                    met = "yes" if statistics.median(ratios) <= limit else "**no**"
            row += [goal_text, met]
            lines.append("| " + " | ".join(row) + " |")
            first = False
    return lines


def machine_lines(data_root, args):
    fs_type, fs_source, fs_options = file_system(data_root)
    return [
        f"- Date: {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')}",
        f"- CPU: {cpu_model()}, {os.cpu_count()} logical cores; SHA instructions: {sha_instructions()}",
        f"- Memory: {memory_total() / (1 << 30):.1f} GiB",
        f"- Kernel: {platform.system()} {platform.release()}",
        f"- Data on: {data_root} — {fs_type} on {fs_source} ({fs_options})",
        f"- Tools: {tool_version(['rsync', '--version'])}; {tool_version(['openssl', 'version'])}; "
        f"{tool_version(['cp', '--version'])}",
        f"- Command: bench/run.sh {shlex.join(args)}",
    ]


def write_results(path, machine, table, notes, name="results", heading="## Last run"):
    begin, end = f"<!-- {name}:begin -->", f"<!-- {name}:end -->"
    block = "\n".join([begin, heading, "", *machine, "", *table, "", *notes, end])
    old = read_text(path)
    if begin in old and end in old:
        text = old[:old.index(begin)] + block + old[old.index(end) + len(end):]
    elif old.strip():
        text = old.rstrip("\n") + "\n\n" + block + "\n"
    else:
        text = "# Benchmark results\n\nWritten by bench/run.sh; the text outside the markers is kept.\n\n" + block + "\n"
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(text)


# ---------------------------------------------------------------- the window under load

UI_GOAL = "no pass > 50 ms; pane ≤ 5000 lines"
# (name, arguments): a log line and a progress event in turn, as a copy run of small files posts them;
# then every pass full of log lines, the heaviest case for the pane.
UI_SCENARIOS = (("alternate", []), ("bursts of 5000", ["--pattern", "bursts", "--burst", "5000"]))


def ui_figures(argv):
    """Runs a window benchmark once; returns the key=value pairs of its last line "figures ..."."""
    env = dict(os.environ)
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    process = subprocess.run(argv, capture_output=True, text=True, env=env)
    lines = [line for line in process.stdout.splitlines() if line.startswith("figures ")]
    if process.returncode != 0 or not lines:
        raise Failure(f"{shlex.join(argv)} ended with {process.returncode}:\n{process.stdout[-2000:]}"
                      f"{process.stderr[-2000:]}")
    return dict(item.split("=", 1) for item in lines[-1].split()[1:])


def run_ui(bin_dir, runs, log):
    """Runs each scenario `runs` times; returns [(name, [figures of each run])]."""
    rows = []
    for name, extra in UI_SCENARIOS:
        log(f"== Window under load, {name} (load {load_average():.2f})")
        figures = []
        for round_number in range(1, runs + 1):
            f = ui_figures([os.path.join(bin_dir, "bench_ui_pump"), *extra])
            log(f"   round {round_number}: {f['passes']} passes, longest {float(f['longest_pass_ms']):.1f} ms, "
                f"median {float(f['median_pass_ms']):.1f} ms, {float(f['wall_s']):.2f} s, "
                f"pane ≤ {f['pane_max_lines']} lines")
            figures.append(f)
        rows.append((name, figures))
    return rows


def ui_table_lines(rows):
    lines = [
        "| Window under load, 100,000 log + 100,000 progress events | Runs | Passes | Longest pass (ms), worst run | "
        "Median pass (ms), median of runs | Longest other UI event (ms) | Wall time (s), median | "
        "Pane lines, most | Pane at the end | Peak RSS | Goal | Met |",
        "|---|---|---|---|---|---|---|---|---|---|---|---|",
    ]
    for name, figures in rows:
        def values(key):
            return [float(f[key]) for f in figures]

        pane = figures[-1]
        met = all(f["goal"] == "met" for f in figures)
        lines.append("| " + " | ".join([
            name,
            str(len(figures)),
            "–".join(sorted({f["passes"] for f in figures}, key=int)),
            f"{max(values('longest_pass_ms')):.1f}",
            f"{statistics.median(values('median_pass_ms')):.1f}",
            f"{max(values('other_longest_ms')):.1f}",
            f"{statistics.median(values('wall_s')):.2f}",
            str(max(int(f["pane_max_lines"]) for f in figures)),
            f"{pane['pane_lines']} lines, {int(pane['pane_chars']):,} chars, "
            f"heap {int(pane['pane_heap_kib']) / 1024:.1f} MiB",
            f"{max(values('peak_rss_kib')) / 1024:.1f} MiB",
            UI_GOAL,
            "yes" if met else "**no**",
        ]) + " |")
    return lines


# ---------------------------------------------------------------- the window with a large plan

PLAN_FILES = 200000
PLAN_GOAL = "no UI event > 50 ms"
# (name, arguments): the archiving button pressed with the plan in hand; the required preview of every deletion.
PLAN_SCENARIOS = (("click on « LANCER L’ARCHIVAGE »", ["--scenario", "click"]),
                  ("deletion preview", ["--scenario", "preview"]))


def run_ui_plan(bin_dir, runs, log):
    """Runs each large-plan scenario `runs` times; returns [(name, [figures of each run])]."""
    rows = []
    for name, extra in PLAN_SCENARIOS:
        log(f"== Window with a plan of {PLAN_FILES:,} files, {name} (load {load_average():.2f})")
        figures = []
        for round_number in range(1, runs + 1):
            f = ui_figures([os.path.join(bin_dir, "bench_ui_plan"), "--files", str(PLAN_FILES), *extra])
            log(f"   round {round_number}: longest event {float(f['longest_event_ms']):.1f} ms "
                f"(CPU {float(f['longest_event_cpu_ms']):.1f} ms), {float(f['wall_s']):.2f} s")
            figures.append(f)
        rows.append((name, figures))
    return rows


def plan_table_lines(rows):
    lines = [
        f"| Window with a plan of {PLAN_FILES:,} files | Runs | Longest UI event (ms), worst run | "
        "Longest UI event (ms), median of runs | Most UI-thread CPU in an event (ms), worst run | "
        "Wall time until done (s), median | Peak RSS | Goal | Met |",
        "|---|---|---|---|---|---|---|---|---|",
    ]
    for name, figures in rows:
        def values(key):
            return [float(f[key]) for f in figures]

        met = all(f["goal"] == "met" for f in figures)
        lines.append("| " + " | ".join([
            name,
            str(len(figures)),
            f"{max(values('longest_event_ms')):.1f}",
            f"{statistics.median(values('longest_event_ms')):.1f}",
            f"{max(values('longest_event_cpu_ms')):.1f}",
            f"{statistics.median(values('wall_s')):.2f}",
            f"{max(values('peak_rss_kib')) / 1024:.1f} MiB",
            PLAN_GOAL,
            "yes" if met else "**no**",
        ]) + " |")
    return lines


# ---------------------------------------------------------------- data


def tree_size(root):
    files = size = 0
    for folder, _, names in os.walk(root):
        for name in names:
            if name.startswith("."):
                continue
            files += 1
            size += os.lstat(os.path.join(folder, name)).st_size
    return files, size


def make_data(root, sets, args):
    command = [sys.executable, os.path.join(REPO, "tools", "make_datasets.py"), root, "--sets", ",".join(sets),
               "--t1-files", str(args.t1_files), "--t1-max-kib", str(args.t1_max_kib), "--t2-files",
               str(args.t2_files), "--t2-mib", str(args.t2_mib), "--t3-files", str(args.t3_files),
               "--t4-files", str(args.t4_files), "--tw-files", str(args.tw_files)]
    subprocess.run(command, check=True)


SPARSE_NAME = "disque_virtuel.img"


def make_sparse_set(data):
    """A folder holding one 2 GiB file whose only data are 512 KiB at its start and 512 KiB in its middle."""
    folder = os.path.join(data, "sparse", "src")
    path = os.path.join(folder, SPARSE_NAME)
    size = 2 << 30
    if not os.path.exists(path) or os.path.getsize(path) != size:
        os.makedirs(folder, exist_ok=True)
        chunk = bytes(random.Random(5).getrandbits(8) for _ in range(512 << 10))
        with open(path, "wb") as out:
            out.write(chunk)
            out.seek(1 << 30)
            out.write(chunk)
            out.truncate(size)
    return folder


# ---------------------------------------------------------------- the comparisons


def build_comparisons(args, data, work, bin_dir):
    engine_analyse = os.path.join(bin_dir, "bench_analyse")
    engine_copy = os.path.join(bin_dir, "bench_copy")
    engine_sha = os.path.join(bin_dir, "bench_sha256")
    t1 = os.path.join(data, "t1")
    t1_src, t1_same, t1_changed = (os.path.join(t1, name) for name in ("src", "same", "changed"))
    t2_src = os.path.join(data, "t2", "src")
    t3_src, t3_dst = os.path.join(data, "t3", "src"), os.path.join(data, "t3", "dst")
    t4_src = os.path.join(data, "t4", "src")
    t4_part = os.path.join(t4_src, "part_0")
    tw_src = os.path.join(data, "tw", "src")
    target = os.path.join(work, "copy")

    def fresh_target():
        remove_tree(target)
        settle()

    comparisons = []
    wanted = set(args.only.split(",")) if args.only else None

    def want(key):
        return wanted is None or key in wanted

    fast_runs = args.runs or (3 if args.quick else 7)
    slow_runs = args.runs or 3

    if want("analyse") or want("copy-t1"):
        t1_files, t1_bytes = tree_size(t1_src)
    if want("analyse"):
        for key, title, other in (("same", "Analysis, T1 up to date, mirror", t1_same),
                                  ("changed", "Analysis, T1 1 % changed, mirror", t1_changed)):
            comparisons.append(Comparison(
                "analyse-" + key, title,
                [Contender("engine analyse", [engine_analyse, t1_src, other, "--mirror"], engine=True),
                 Contender("find -printf", shell(f"find {q(t1_src)} {q(other)} -printf '%s %T@\\n' > /dev/null")),
                 Contender("rsync -a -n --delete", ["rsync", "-a", "-n", "--delete", t1_src + "/", other + "/"])],
                fast_runs, [("files/s", t1_files)],
                {"find -printf": 0.6 if key == "same" else 1.0, "rsync -a -n --delete": 0.6}))
    if want("copy-t1"):
        contenders = [
            Contender("engine batch_copy", [engine_copy, "--batch", t1_src, target], fresh_target, engine=True),
            Contender("rsync -a --fsync", ["rsync", "-a", "--fsync", t1_src + "/", target + "/"], fresh_target),
            Contender("cp -a; sync", shell(f"cp -a {q(t1_src)} {q(target)} && sync"), fresh_target),
        ]
        if args.per_file:
            contenders.append(Contender("engine copy_file per file", [engine_copy, t1_src, target], fresh_target))
        comparisons.append(Comparison("copy-t1", "Safe copy of T1 into an empty folder", contenders, slow_runs,
                                      [("files/s", t1_files), ("MB/s", t1_bytes)], {"rsync -a --fsync": 0.25},
                                      memory_goal_mib=40))
    if want("copy-t2") or want("sha256") or want("verify-t2"):
        t2_files, t2_bytes = tree_size(t2_src)
        first_file = os.path.join(t2_src, sorted(os.listdir(t2_src))[0])
        first_size = os.path.getsize(first_file)
    if want("copy-t2"):
        comparisons.append(Comparison(
            "copy-t2", "Safe copy of T2",
            [Contender("engine batch_copy", [engine_copy, "--batch", t2_src, target], fresh_target, engine=True),
             Contender("cp -a; sync", shell(f"cp -a {q(t2_src)} {q(target)} && sync"), fresh_target),
             Contender("rsync -a --whole-file --fsync",
                       ["rsync", "-a", "--whole-file", "--fsync", t2_src + "/", target + "/"], fresh_target)],
            slow_runs, [("MB/s", t2_bytes)], {"cp -a; sync": 1.1, "rsync -a --whole-file --fsync": 0.7}))
    if want("sha256"):
        # The engine's digest reads the file from the disk, past the cache
        # (it checks what the disk kept): its anchor is openssl fed by dd
        # reading with O_DIRECT. openssl on the cached file is shown beside.
        comparisons.append(Comparison(
            "sha256", "SHA-256 of one T2 file, read from the disk",
            [Contender("engine sha256", [engine_sha, first_file], engine=True),
             Contender("dd iflag=direct into openssl dgst",
                       shell(f"dd if={q(first_file)} iflag=direct bs=4M status=none | openssl dgst -sha256 > /dev/null")),
             Contender("openssl dgst -sha256 (cached)", ["openssl", "dgst", "-sha256", first_file]),
             Contender("sha256sum (cached)", ["sha256sum", first_file])],
            fast_runs, [("MB/s", first_size)], {"dd iflag=direct into openssl dgst": 1 / 0.9}))
    if want("verify-t2"):
        # The copy is read back from the disk (dd iflag=direct), as the
        # engine's verification does; the source's digest from the cache.
        read_back = (f"for f in {q(target)}/*; do dd if=\"$f\" iflag=direct bs=4M status=none"
                     " | openssl dgst -sha256 > /dev/null || exit 1; done")
        comparisons.append(Comparison(
            "verify-t2", "Copy with hash + verify of T2",
            [Contender("engine copy_file(hash) + verify_copy",
                       [engine_copy, "--batch", "--hash", "--verify", t2_src, target], fresh_target, engine=True),
             Contender("cp -a; sync; openssl dgst of the source; dd iflag=direct of the copy into openssl dgst",
                       shell(f"cp -a {q(t2_src)} {q(target)} && sync && openssl dgst -sha256 {q(t2_src)}/* > /dev/null"
                             f" && {read_back}"),
                       fresh_target)],
            slow_runs, [("MB/s", t2_bytes)],
            {"cp -a; sync; openssl dgst of the source; dd iflag=direct of the copy into openssl dgst": 1.0}))
    if want("sparse"):
        # One sparse file, as a virtual machine's disk: 2 GiB holding 1 MiB.
        sparse_src = make_sparse_set(data)
        sparse_size = os.path.getsize(os.path.join(sparse_src, SPARSE_NAME))
        comparisons.append(Comparison(
            "sparse", "Safe copy of a sparse file (2 GiB holding 1 MiB)",
            [Contender("engine batch_copy", [engine_copy, "--batch", sparse_src, target], fresh_target, engine=True),
             Contender("cp -a --sparse=always; sync",
                       shell(f"cp -a --sparse=always {q(sparse_src)} {q(target)} && sync"), fresh_target),
             Contender("engine batch_copy, SHA-256 + verify",
                       [engine_copy, "--batch", "--hash", "--verify", sparse_src, target], fresh_target)],
            slow_runs, [("MB/s", sparse_size)], {}))
    if not args.no_t3 and want("t3"):
        t3_files, _ = tree_size(t3_src)
        comparisons.append(Comparison(
            "t3", f"Peak memory, T3 analysis ({t3_files:,} empty files), mirror",
            [Contender("engine analyse", [engine_analyse, t3_src, t3_dst, "--mirror"], engine=True),
             Contender("rsync -a -n --delete", ["rsync", "-a", "-n", "--delete", t3_src + "/", t3_dst + "/"])],
            slow_runs, [("files/s", t3_files)], {"rsync -a -n --delete": 0.4}, memory_goal_mib=32))
    if not args.no_t4 and want("t4"):
        t4_files, t4_bytes = tree_size(t4_src)
        part_files, part_bytes = tree_size(t4_part)
        # A first backup of a million files: one round unless asked, each run takes minutes.
        t4_runs = args.runs or 1
        comparisons.append(Comparison(
            "t4", f"First backup of T4 ({t4_files:,} small files) into an empty folder",
            [Contender("engine batch_copy", [engine_copy, "--batch", t4_src, target], fresh_target, engine=True),
             Contender("rsync -a (no fsync)", ["rsync", "-a", t4_src + "/", target + "/"], fresh_target)],
            t4_runs, [("files/s", t4_files), ("MB/s", t4_bytes)], {}, memory_goal_mib=256))
        comparisons.append(Comparison(
            "t4-part", f"First backup of a T4 part ({part_files:,} files), forced to disk",
            [Contender("engine batch_copy", [engine_copy, "--batch", t4_part, target], fresh_target, engine=True),
             Contender("rsync -a --fsync", ["rsync", "-a", "--fsync", t4_part + "/", target + "/"], fresh_target)],
            slow_runs, [("files/s", part_files), ("MB/s", part_bytes)], {}))
    # The window through a real first backup: only when named, the Qt program being built for it.
    if wanted is not None and want("ui-backup"):
        tw_files, tw_bytes = tree_size(tw_src)
        comparisons.append(Comparison(
            "ui-backup", f"Window through a first backup of TW ({tw_files:,} small files): analysis and run",
            [Contender("window (analysis, run, verification, report)",
                       [os.path.join(bin_dir, "bench_ui_backup"), tw_src, target], fresh_target, engine=True),
             Contender("rsync -a --fsync", ["rsync", "-a", "--fsync", tw_src + "/", target + "/"], fresh_target)],
            args.runs or 1, [("files/s", tw_files), ("MB/s", tw_bytes)], {}, memory_goal_mib=150))
    # The command line as a scheduled backup runs it: only when named, the
    # program being built for it. Its first backup of T1 includes the
    # analysis, the default verification (size and date) and the report;
    # its Mirror of an up-to-date copy is an analysis that finds nothing to do.
    if wanted is not None and want("cli"):
        tessarel = os.path.normpath(os.path.join(bin_dir, os.pardir, "app", "tessarel"))
        t1_files, t1_bytes = tree_size(t1_src)
        comparisons.append(Comparison(
            "cli-t1", "Command line, first backup of T1 into an empty folder",
            [Contender("tessarel archive", [tessarel, "archive", t1_src, target], fresh_target, engine=True),
             Contender("tessarel archive --no-verify --no-report",
                       [tessarel, "archive", t1_src, target, "--no-verify", "--no-report"], fresh_target),
             Contender("rsync -a --fsync", ["rsync", "-a", "--fsync", t1_src + "/", target + "/"], fresh_target)],
            slow_runs, [("files/s", t1_files), ("MB/s", t1_bytes)], {"rsync -a --fsync": 0.25},
            memory_goal_mib=150))
        comparisons.append(Comparison(
            "cli-mirror-t1", "Command line, Mirror of T1 into its up-to-date copy",
            [Contender("tessarel mirror --no-report", [tessarel, "mirror", t1_src, t1_same, "--no-report"],
                       engine=True),
             Contender("rsync -a -n --delete", ["rsync", "-a", "-n", "--delete", t1_src + "/", t1_same + "/"])],
            fast_runs, [("files/s", t1_files)], {"rsync -a -n --delete": 0.6}))
    # Versions kept, through the command line: an up-to-date Mirror of T1
    # costs about what it costs without them, and a Mirror that deletes
    # 10,000 files renames them into the versions instead of unlinking them.
    if wanted is not None and want("versions"):
        tessarel = os.path.normpath(os.path.join(bin_dir, os.pardir, "app", "tessarel"))
        t1_files, _ = tree_size(t1_src)
        comparisons.append(Comparison(
            "versions-mirror-t1", "Command line, Mirror of T1 into its up-to-date copy, versions kept",
            [Contender("tessarel mirror --versions 90 --no-report",
                       [tessarel, "mirror", t1_src, t1_same, "--versions", "90", "--no-report"], engine=True),
             Contender("tessarel mirror --no-report", [tessarel, "mirror", t1_src, t1_same, "--no-report"])],
            fast_runs, [("files/s", t1_files)], {"tessarel mirror --no-report": 1.05}))
        deleted = 10_000
        small_src = os.path.join(work, "versions-src")

        def target_with_extras():
            # The source's one file, and 10,000 files the source does not
            # have, in 100 folders; no versions left by the run before.
            remove_tree(target)
            os.makedirs(small_src, exist_ok=True)
            with open(os.path.join(small_src, "kept.txt"), "wb") as out:
                out.write(b"kept")
            for folder in range(100):
                path = os.path.join(target, f"old_{folder:03}")
                os.makedirs(path)
                for index in range(deleted // 100):
                    with open(os.path.join(path, f"file_{index:03}.bin"), "wb") as out:
                        out.write(b"x" * (index * 37 % 4096))
            shell(f"cp -p {q(os.path.join(small_src, 'kept.txt'))} {q(target)}/ && sync")
            settle()

        comparisons.append(Comparison(
            "versions-delete", f"Command line, Mirror that deletes {deleted:,} files, versions kept",
            [Contender("tessarel mirror --versions 90 --no-report",
                       [tessarel, "mirror", small_src, target, "--max-deletions", str(deleted), "--versions", "90",
                        "--no-report"], target_with_extras, engine=True),
             Contender("tessarel mirror --no-report",
                       [tessarel, "mirror", small_src, target, "--max-deletions", str(deleted), "--no-report"],
                       target_with_extras)],
            slow_runs, [("files/s", deleted)], {"tessarel mirror --no-report": 1.0}))
    return comparisons


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True, help="folder of the built bench programs")
    parser.add_argument("--data", default="/tmp/tessarel-bench", help="where the data sets live (default %(default)s)")
    parser.add_argument("--quick", action="store_true", help="small sets and 3 rounds: a fast check")
    parser.add_argument("--no-t3", action="store_true", help="skip T3 (a million files on each side)")
    parser.add_argument("--no-t4", action="store_true", help="skip T4 (a first backup of a million small files)")
    parser.add_argument("--runs", type=int, default=0, help="rounds per comparison (default 7 fast, 3 slow)")
    parser.add_argument("--only", default="",
                        help="comma-separated: analyse,copy-t1,copy-t2,sha256,verify-t2,sparse,t3,t4,ui,ui-plan,ui-backup,cli,versions")
    parser.add_argument("--per-file", action="store_true", help="also time the copy_file loop on T1 (slow)")
    parser.add_argument("--allow-tmpfs", action="store_true", help="accept a data folder in memory")
    parser.add_argument("--t1-files", type=int)
    parser.add_argument("--t1-max-kib", type=int, default=16)
    parser.add_argument("--t2-files", type=int)
    parser.add_argument("--t2-mib", type=int)
    parser.add_argument("--t3-files", type=int)
    parser.add_argument("--t4-files", type=int)
    parser.add_argument("--tw-files", type=int)
    parser.add_argument("--results", default=os.path.join(REPO, "bench", "RESULTS.md"))
    parser.add_argument("--no-results", action="store_true", help="print the table only")
    parser.add_argument("--section", default="",
                        help="write the table into a section of its own of the results file, under this title, "
                             "leaving the last full run's table as it is")
    parser.add_argument("--keep", action="store_true", help="keep the last copies made")
    args = parser.parse_args()
    given = sys.argv[1:]
    shown = [a for i, a in enumerate(given) if a != "--bin" and not (i > 0 and given[i - 1] == "--bin")]

    defaults = (10000, 2, 64, 50000, 20000) if args.quick else (100000, 8, 256, 1000000, 1000000)
    args.t1_files = args.t1_files or defaults[0]
    args.t2_files = args.t2_files or defaults[1]
    args.t2_mib = args.t2_mib or defaults[2]
    args.t3_files = args.t3_files or defaults[3]
    args.t4_files = args.t4_files or defaults[4]
    args.tw_files = args.tw_files or (20000 if args.quick else 200000)

    only = set(args.only.split(",")) if args.only else set()
    # The window under load needs no data set, and runs only when asked for.
    ui_wanted = "ui" in only
    plan_wanted = "ui-plan" in only
    engine_wanted = not only or bool(only - {"ui", "ui-plan"})

    os.makedirs(args.data, exist_ok=True)
    fs_type = file_system(args.data)[0]
    if engine_wanted and fs_type in ("tmpfs", "ramfs") and not args.allow_tmpfs:
        sys.exit(f"{args.data} is on {fs_type}: the copies would never reach a disk. "
                 "Give --data a folder on a real disk, or pass --allow-tmpfs.")
    # Each profile in its own folder, so a quick check never replaces the full sets.
    data = os.path.join(args.data, "quick" if args.quick else "full")
    work = os.path.join(args.data, "work")
    os.makedirs(work, exist_ok=True)

    sets = ["t1", "t2"] + ([] if args.no_t3 else ["t3"]) + ([] if args.no_t4 else ["t4"]) + ["tw"]
    if only:
        # Only the sets that the chosen comparisons read.
        reads = {"analyse": "t1", "copy-t1": "t1", "copy-t2": "t2", "sha256": "t2", "verify-t2": "t2", "t3": "t3",
                 "t4": "t4", "ui-backup": "tw", "cli": "t1", "versions": "t1"}
        sets = [name for name in sets if name in {reads.get(key) for key in only}]
    else:
        # The window's backup runs only when named.
        sets.remove("tw")
    if engine_wanted and sets:
        make_data(data, sets, args)

    def log(text):
        print(text, flush=True)

    comparisons = build_comparisons(args, data, work, os.path.abspath(args.bin))
    ui_rows = []
    plan_rows = []
    try:
        for comparison in comparisons:
            comparison.execute(log)
        if ui_wanted:
            ui_rows = run_ui(os.path.abspath(args.bin), args.runs or 3, log)
        if plan_wanted:
            plan_rows = run_ui_plan(os.path.abspath(args.bin), args.runs or 3, log)
    except Failure as failure:
        sys.exit(f"benchmark stopped: {failure}")
    finally:
        if not args.keep:
            remove_tree(os.path.join(work, "copy"))

    table = table_lines(comparisons)
    machine = machine_lines(args.data, shown)
    notes = [
        f"T1: {args.t1_files:,} files of 0–{args.t1_max_kib} KiB; T2: {args.t2_files} files of {args.t2_mib} MiB; "
        + ("T3 skipped." if args.no_t3 else f"T3: {args.t3_files:,} empty files on each side.")
        + (" T4 skipped." if args.no_t4 else f" T4: {args.t4_files:,} files of 0–4 KiB; its part: a tenth of them."),
        "Load: the 1-minute load average when the comparison started and ended; the machine may be shared.",
    ]
    print()
    print("\n".join(machine))
    if comparisons:
        print()
        print("\n".join(table))
    if ui_rows:
        print()
        print("\n".join(ui_table_lines(ui_rows)))
    if plan_rows:
        print()
        print("\n".join(plan_table_lines(plan_rows)))
    if not args.no_results:
        if comparisons and args.section:
            key = "results-" + "".join(c if c.isalnum() else "-" for c in args.section.lower()).strip("-")
            write_results(args.results, machine, table, notes, name=key, heading=f"## {args.section}, last run")
        elif comparisons:
            write_results(args.results, machine, table, notes)
        if ui_rows:
            write_results(args.results, machine, ui_table_lines(ui_rows), [
                "The real window offscreen; a worker posts every event at once, the window's 100 ms pump drains "
                "them. Passes: the pump's timer events that showed at least one event; times from the "
                "application's notify()."], name="ui-results", heading="## Window under load, last run")
        if plan_rows:
            write_results(args.results, machine, plan_table_lines(plan_rows), [
                "The real window offscreen, every box answered at once. Click: an archive plan of new files is in "
                "hand, the button is pressed and the question answered yes; the run is cancelled as it starts and "
                "watched to its final box. Preview: a mirror plan of deletions arrives as the analysis worker's "
                "event; watched until the required preview lists every line and can be confirmed, the list then "
                "checked line by line. Times of every event of the UI thread from the application's notify(); the "
                "CPU figure leaves out the time other programs had the processor."],
                name="ui-plan-results", heading=f"## Window with a plan of {PLAN_FILES:,} files, last run")
        print(f"\nwritten to {args.results}")


if __name__ == "__main__":
    main()
