#!/usr/bin/env python3
"""The in-app browser against a bare WebKitGTK view with its own context and session (bare_webkit
--browser), in the same run: the time from open to loadstop of a small loopback page, cold (first) and
warm (after a close), sequential injectScriptCode round trips per second against evaluate-and-post round
trips, and the memory (PSS of every process) with the browser open.

    ninja -C build tessarin bare_webkit
    bench/inappbrowser/iab_bench.py [--build build] [--rounds 3] [--loads 5]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "shell"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
from shell_bench import descendants, pss_kib, start_xvfb, sandbox_works  # noqa: E402


def start_server():
    code = ("import sys; sys.path.insert(0, %r)\n"
            "from loopback_http import RecordingHandler, serve\n"
            "class H(RecordingHandler):\n"
            "    def record(self): pass\n"
            "    def do_GET(self): self.reply(200, '<!doctype html><title>p</title><p>small page</p>', 'text/html')\n"
            "serve(H)\n") % os.path.join(HERE, "..", "..", "tests", "support")
    server = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    address = server.stdout.readline().split()[-1]
    return server, address


def run(command, env, timeout=120):
    """Runs one program, reading its BENCH lines; PSS of the whole tree at 'BENCH mark' lines."""
    process = subprocess.Popen(command, env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
    figures = {"loads": [], "pss": {}}
    deadline = time.time() + timeout
    for line in process.stderr:
        line = line.strip()
        if line.startswith("BENCH mark "):
            figures["pss"][line.split()[-1]] = sum(pss_kib(p) for p in descendants(process.pid)) / 1024
        elif line.startswith("BENCH load "):
            figures["loads"].append(float(line.split()[3]))
        elif line.startswith("BENCH inject "):
            figures["inject"] = float(line.split()[2].rstrip("/s"))
        elif line.startswith("BENCH done") or time.time() > deadline:
            break
    # The helper processes (network, cached content processes) may write the data folder a moment
    # longer: the folder goes once they have gone.
    helpers = list(descendants(process.pid))
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
    deadline = time.time() + 5
    while time.time() < deadline and any(os.path.exists(f"/proc/{pid}") for pid in helpers):
        time.sleep(0.05)
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--loads", type=int, default=5)
    options = parser.parse_args()
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, GSK_RENDERER="cairo", GTK_A11Y="none")
    if not sandbox_works():
        env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
    server, address = start_server()
    shell = os.path.join(options.build, "app", "tessarin")
    bare = os.path.join(options.build, "bench", "shell", "bare_webkit")
    results = {"bare": [], "shell": []}
    try:
        for round_ in range(options.rounds):
            order = ["bare", "shell"] if round_ % 2 == 0 else ["shell", "bare"]
            for name in order:
                with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as data:
                    if name == "bare":
                        command = [bare, "--browser", address + "/page", str(options.loads), data]
                    else:
                        command = [shell, "--data-dir", data, "--open-url",
                                   f"iabbench://start?server={address}&loads={options.loads}",
                                   os.path.join(HERE, "bundle")]
                    results[name].append(run(command, env))
    finally:
        server.terminate()
        xvfb.terminate()

    def med(name, pick):
        values = [pick(r) for r in results[name] if pick(r) is not None]
        return statistics.median(values) if values else float("nan")

    cold = lambda r: r["loads"][0] if r["loads"] else None  # noqa: E731
    warm = lambda r: statistics.median(r["loads"][1:]) if len(r["loads"]) > 1 else None  # noqa: E731
    inject = lambda r: r.get("inject")  # noqa: E731
    memory = lambda r: r["pss"].get("loaded", 0) - r["pss"].get("start", 0) if r["pss"] else None  # noqa: E731
    print(f"{options.rounds} rounds, {options.loads} loads each (medians)")
    print("| figure | bare | shell | shell/bare |")
    print("|---|---|---|---|")
    for label, pick in (("open to loadstop, cold (ms)", cold), ("open to loadstop, warm (ms)", warm),
                        ("round trips per second", inject), ("memory with the browser open (MiB PSS, all processes, over start)", memory)):
        b, s = med("bare", pick), med("shell", pick)
        print(f"| {label} | {b:.1f} | {s:.1f} | {s / b:.2f} |")


if __name__ == "__main__":
    main()
