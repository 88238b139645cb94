#!/usr/bin/env python3
"""From a second launch to the URL reaching the running instance's page, in one run.

    bench/desktop/second_launch_bench.py [--build build] [--runs 20]

Starts the shell on a small bundle (tests/e2e/bundles/instance) under a private Xvfb and session bus,
then launches it again with a URL, --runs times, and measures the time from starting the second process
to the page's report of that URL in the first instance's log (its handleOpenURL), and the second
process's own run time. The launcher (tessarin, GIO only) is compared with the baseline of the same
hand-over made by the shell itself (tessarin-shell, which loads the web view's libraries first), the two
alternating. Prints medians and the ratio. Not part of ctest.
"""
import argparse
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import run_e2e  # noqa: E402


class Log:
    def __init__(self, process):
        self.process = process
        self.buffer = b""

    def wait_for(self, text, timeout):
        """Reads lines until one contains text; returns the monotonic time it was read."""
        deadline = time.monotonic() + timeout
        while True:
            *complete, self.buffer = self.buffer.split(b"\n")
            for number, raw in enumerate(complete):
                if text in raw.decode("utf-8", "replace"):
                    self.buffer = b"\n".join(complete[number + 1:] + [self.buffer])
                    return time.monotonic()
            left = deadline - time.monotonic()
            if left <= 0:
                raise SystemExit(f"no line with {text!r} within {timeout} s")
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 65536)
                if not chunk:
                    raise SystemExit("the shell ended")
                self.buffer += chunk


def main():
    run_e2e.use_private_bus()
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=20)
    options = parser.parse_args()
    launcher = os.path.abspath(os.path.join(options.build, "app", "tessarin"))
    shell = os.path.abspath(os.path.join(options.build, "app", "tessarin-shell"))
    bundle = os.path.abspath(os.path.join(ROOT, "tests", "e2e", "bundles", "instance"))
    work = tempfile.mkdtemp(prefix="tessarin-second-launch-")
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700)
    xvfb, display = run_e2e.start_xvfb()
    env = run_e2e.shell_environment(display, runtime)
    first = subprocess.Popen([launcher, "--data-dir", os.path.join(work, "data"), bundle], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, env=env)
    log = Log(first)
    results = {"tessarin": ([], []), "tessarin-shell": ([], [])}
    try:
        log.wait_for("E2E instance ready", 60)
        for run in range(options.runs):
            for name, program in (("tessarin", launcher), ("tessarin-shell", shell)):
                url = f"tessarin-inst://bench/{name}/{run}"
                started = time.monotonic()
                second = subprocess.Popen([program, "--data-dir", os.path.join(work, "data"), bundle, url],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
                reached = log.wait_for("E2E open url: " + url, 20)
                code = second.wait(20)
                ended = time.monotonic()
                if code != 0:
                    raise SystemExit(f"{name} exited {code}")
                results[name][0].append((reached - started) * 1000)
                results[name][1].append((ended - started) * 1000)
                time.sleep(0.1)
    finally:
        first.terminate()
        first.wait(15)
        xvfb.terminate()
        xvfb.wait(5)
    print(f"second launch with a URL, {options.runs} runs each, medians (min-max):")
    for name, (reach, own) in results.items():
        print(f"  {name:15} to the page {statistics.median(reach):6.1f} ms ({min(reach):.1f}-{max(reach):.1f})"
              f"   process {statistics.median(own):6.1f} ms")
    base = statistics.median(results["tessarin-shell"][0])
    ours = statistics.median(results["tessarin"][0])
    print(f"  launcher / shell-only hand-over: {ours / base:.2f} (goal: launcher under 150 ms to the page)")
    print(f"  load average: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")


if __name__ == "__main__":
    main()
