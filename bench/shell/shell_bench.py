#!/usr/bin/env python3
"""The shell against a bare WebKitGTK program on the same echo page, in one run (see README.md here).

    bench/shell/shell_bench.py [--build build] [--rounds 5] [--before OLD_TESSARIN] [--json FILE]

Measures, for each program: sequential round trips per second, fire-and-forget messages per second,
batched commands per second (queued in the page, pulled with the fetch script), the time of a 1 MiB text
echo, and for each of these the CPU time per command of all processes and of the program's own process
(steadier than the rates when the machine is busy); time from process start to the page's first report,
and the peak of the summed proportional set size (PSS) of the program and every process it started.
Prints medians over the rounds, programs alternating, as speed ratios against the bare program.
"""
import argparse
import json
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from run_e2e import child_processes, start_xvfb, sandbox_works  # noqa: E402


def descendants(pid):
    """pid and every process below it."""
    return [pid] + [child for child, _ in child_processes(pid)]


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def own_ticks(pid, system_only=False):
    """User and system CPU time of one process and its reaped children (or the system part), in clock ticks."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        if system_only:
            return int(fields[12]) + int(fields[14])
        return int(fields[11]) + int(fields[12]) + int(fields[13]) + int(fields[14])
    except OSError:
        return 0


def cpu_ticks(pid):
    """CPU time of the program and all below it (web, network processes), of the program alone, and the
    kernel's part of the latter."""
    return sum(own_ticks(p) for p in descendants(pid)), own_ticks(pid), own_ticks(pid, True)


# Commands per measured phase of the page (index.html): the CPU time of a phase is divided by these.
PHASES = {"sequential": 10000, "messages": 20001, "batched": 40001, "text": 20}


def measure(command, env, timeout=180):
    started = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    loaded = None
    results = None
    peak = 0
    last_sample = 0
    buffer = b""
    marks = {}
    phase = None
    while results is None:
        now = time.monotonic()
        if now - started > timeout:
            process.kill()
            raise RuntimeError(f"{command[0]} timed out")
        if now - last_sample > 0.1:
            peak = max(peak, sum(pss_kib(p) for p in descendants(process.pid)))
            last_sample = now
        ready, _, _ = select.select([process.stderr], [], [], 0.05)
        if not ready:
            if process.poll() is not None:
                raise RuntimeError(f"{command[0]} exited with {process.returncode}")
            continue
        chunk = os.read(process.stderr.fileno(), 65536)
        if not chunk:
            raise RuntimeError(f"{command[0]} closed its output")
        buffer += chunk
        *lines, buffer = buffer.split(b"\n")
        for raw in lines:
            line = raw.decode("utf-8", "replace")
            if "BENCH loaded" in line and loaded is None:
                loaded = time.monotonic() - started
            if "BENCH error" in line:
                raise RuntimeError(f"{command[0]}: {line}")
            if "BENCH mark " in line:
                name = line.split("BENCH mark ", 1)[1].strip()
                if name == "end" and phase:
                    marks[phase] = tuple(now - then for now, then in zip(cpu_ticks(process.pid), marks[phase]))
                    phase = None
                else:
                    phase = name
                    marks[name] = cpu_ticks(process.pid)
            if "BENCH results " in line:
                results = json.loads(line.split("BENCH results ", 1)[1])
    peak = max(peak, sum(pss_kib(p) for p in descendants(process.pid)))
    process.terminate()
    try:
        process.wait(15)
    except subprocess.TimeoutExpired:
        process.kill()
    ticks = os.sysconf("SC_CLK_TCK")
    # CPU time per command (all processes, and the program's own process): steady under a busy machine,
    # unlike the rates.
    for name, count in PHASES.items():
        total, own, system = marks.get(name, (0, 0, 0))
        results[f"cpu_{name}"] = total * 1e6 / ticks / count
        results[f"ui_cpu_{name}"] = own * 1e6 / ticks / count
        results[f"ui_sys_{name}"] = system * 1e6 / ticks / count
    results["startup"] = loaded
    results["memory_mib"] = peak / 1024.0
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--json", help="also write every run's figures to this file")
    parser.add_argument("--before", help="another shell executable (an earlier build) to run in the same rounds")
    options = parser.parse_args()

    shell = os.path.join(options.build, "app", "tessarin")
    bare = os.path.join(options.build, "bench", "shell", "bare_webkit")
    bundle = os.path.join(HERE, "bundle")
    page = os.path.join(bundle, "www", "index.html")
    for program in (shell, bare, options.before):
        if program and not os.path.exists(program):
            sys.exit(f"missing {program}: build the targets tessarin and bare_webkit first")
    commands = {"bare": [bare, page], "shell": [shell, "--data-dir", None, bundle]}
    if options.before:
        commands["before"] = [options.before, "--data-dir", None, bundle]

    work = tempfile.mkdtemp(prefix="tessarin-bench-")
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, GSK_RENDERER="cairo", GTK_A11Y="none", NO_AT_BRIDGE="1",
               XDG_RUNTIME_DIR=work)
    env.pop("WAYLAND_DISPLAY", None)
    if not sandbox_works():
        env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
    runs = {name: [] for name in commands}
    names = list(commands)
    try:
        for round_number in range(options.rounds):
            # Rotate which program goes first, so that none always meets another's leftovers.
            shift = round_number % len(names)
            for name in names[shift:] + names[:shift]:
                command = [os.path.join(work, f"{name}{round_number}") if a is None else a
                           for a in commands[name]]
                runs[name].append(measure(command, env))
            for name in names:
                print(f"round {round_number + 1}: {name} {runs[name][-1]}", file=sys.stderr)
    finally:
        xvfb.terminate()
        shutil.rmtree(work, ignore_errors=True)
    if options.json:
        with open(options.json, "w") as f:
            json.dump(runs, f, indent=1)

    def median(name, key):
        return statistics.median(r[key] for r in runs[name])

    def spread(name, key, higher_is_better):
        """Smallest and largest speed ratio of the rounds (round i of a shell against round i of bare)."""
        ratios = [s[key] / b[key] if higher_is_better else b[key] / s[key]
                  for b, s in zip(runs["bare"], runs[name]) if b[key] and s[key]]
        return f"{min(ratios):.2f}-{max(ratios):.2f}" if ratios else "-"

    def speed(name, key, higher_is_better):
        b, s = median("bare", key), median(name, key)
        return (s / b if higher_is_better else b / s) if b and s else float("nan")

    # Speed: above 1 the shell is faster than the bare program (rates shell/bare, costs bare/shell).
    rows = [
        ("sequential round trips/s", "sequential", True),
        ("CPU per round trip, all processes (µs)", "cpu_sequential", False),
        ("CPU per round trip, program's process (µs)", "ui_cpu_sequential", False),
        ("fire-and-forget messages/s", "messages", True),
        ("CPU per message, all processes (µs)", "cpu_messages", False),
        ("CPU per message, program's process (µs)", "ui_cpu_messages", False),
        ("batched commands/s", "batched", True),
        ("CPU per batched command, all processes (µs)", "cpu_batched", False),
        ("CPU per batched command, program's process (µs)", "ui_cpu_batched", False),
        ("1 MiB text echo (ms)", "text", False),
        ("CPU per 1 MiB text echo, all processes (µs)", "cpu_text", False),
        ("CPU per 1 MiB text echo, program's process (µs)", "ui_cpu_text", False),
        ("start to first page loaded (s)", "startup", False),
        ("peak memory, all processes (MiB PSS)", "memory_mib", False),
    ]
    shells = [name for name in names if name != "bare"]
    print(f"| measure (median of {options.rounds}) | bare WebKitGTK | "
          + " | ".join(f"{name} | {name} speed | per round" for name in shells) + " |")
    print("|---|---|" + "---|---|---|" * len(shells))
    for label, key, higher_is_better in rows:
        cells = [f"{median('bare', key):,.2f}"]
        for name in shells:
            cells += [f"{median(name, key):,.2f}", f"{speed(name, key, higher_is_better):.2f}x",
                      spread(name, key, higher_is_better)]
        print(f"| {label} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
