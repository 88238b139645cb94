#!/usr/bin/env python3
"""The shell against a bare WebKitGTK program on the same echo page, in one run.

    bench/shell/shell_bench.py [--build build] [--rounds 3]

Measures, for each program: sequential round trips per second, fire-and-forget messages per second, the
CPU time of all processes per round trip and per message (steady when the machine is busy, unlike the
rates), time from process start to the page's first report, and the peak of the summed proportional set size (PSS) of
the program and every process it started. For the shell it also measures the batched path (commands
queued in the page and pulled with the fetch script). Prints medians over the rounds, programs alternating.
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


def cpu_ticks(pid):
    """User and system CPU time of the process and all below it, in clock ticks."""
    total = 0
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12]) + int(fields[13]) + int(fields[14])
        except OSError:
            pass
    return total


def measure(command, env, timeout=120):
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
            if "BENCH mark " in line:
                name = line.split("BENCH mark ", 1)[1].strip()
                if name == "end" and phase:
                    marks[phase] = cpu_ticks(process.pid) - marks[phase]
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
    # CPU time of all processes per command: steady under a busy machine, unlike the rates.
    results["cpu_us_round_trip"] = marks.get("sequential", 0) * 1e6 / ticks / 3000
    results["cpu_us_message"] = marks.get("messages", 0) * 1e6 / ticks / 20001
    results["startup"] = loaded
    results["memory_mib"] = peak / 1024.0
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    parser.add_argument("--rounds", type=int, default=3)
    options = parser.parse_args()

    shell = os.path.join(options.build, "app", "tessarin")
    bare = os.path.join(options.build, "bench", "shell", "bare_webkit")
    bundle = os.path.join(HERE, "bundle")
    page = os.path.join(bundle, "www", "index.html")
    for program in (shell, bare):
        if not os.path.exists(program):
            sys.exit(f"missing {program}: build the targets tessarin and bare_webkit first")

    work = tempfile.mkdtemp(prefix="tessarin-bench-")
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, GSK_RENDERER="cairo", GTK_A11Y="none", NO_AT_BRIDGE="1",
               XDG_RUNTIME_DIR=work)
    env.pop("WAYLAND_DISPLAY", None)
    if not sandbox_works():
        env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
    runs = {"bare": [], "shell": [], "shell_batched": []}
    try:
        for round_number in range(options.rounds):
            runs["bare"].append(measure([bare, page], env))
            data = os.path.join(work, f"data{round_number}")
            runs["shell"].append(measure([shell, "--data-dir", data, bundle], env))
            # The batched path runs in a separate shell run so that its extra work does not count above.
            batched_bundle = os.path.join(work, "batched")
            if not os.path.exists(batched_bundle):
                shutil.copytree(bundle, batched_bundle)
                with open(os.path.join(batched_bundle, "config.xml")) as f:
                    text = f.read()
                with open(os.path.join(batched_bundle, "config.xml"), "w") as f:
                    f.write(text.replace('src="index.html"', 'src="index.html?batched=1"'))
            runs["shell_batched"].append(
                measure([shell, "--data-dir", data + "b", batched_bundle], env))
            print(f"round {round_number + 1}: bare {runs['bare'][-1]}\n         shell {runs['shell'][-1]}"
                  f"\n         batched {runs['shell_batched'][-1]}", file=sys.stderr)
    finally:
        xvfb.terminate()
        shutil.rmtree(work, ignore_errors=True)

    def median(name, key):
        return statistics.median(r[key] for r in runs[name])

    rows = [
        ("sequential round trips/s", "sequential", True),
        ("fire-and-forget messages/s", "messages", True),
        ("CPU time of all processes per round trip (µs)", "cpu_us_round_trip", False),
        ("CPU time of all processes per message (µs)", "cpu_us_message", False),
        ("start to first page loaded (s)", "startup", False),
        ("peak memory, all processes (MiB PSS)", "memory_mib", False),
    ]
    print(f"| measure (median of {options.rounds}) | bare WebKitGTK | shell | shell / bare |")
    print("|---|---|---|---|")
    for label, key, higher_is_better in rows:
        b, s = median("bare", key), median("shell", key)
        print(f"| {label} | {b:,.2f} | {s:,.2f} | {s / b:.2f}x |")
    per_message = median("shell_batched", "messages")
    batched = median("shell_batched", "batched")
    print(f"| shell: batched pull vs one message per command (commands/s) | {per_message:,.0f} (messages) "
          f"| {batched:,.0f} (batched) | {batched / per_message:.2f}x |")


if __name__ == "__main__":
    main()
