#!/usr/bin/env python3
"""Runs the sharing bench in rounds (each baseline next to its resolver run in every round) and prints the
medians: wall and process CPU time per share, their ratios to the baselines, the worst main-loop figures,
and the load average before and after.
    bench/sharing/rounds.py [build/bench/sharing/sharing_bench] [--rounds N]"""
import argparse, json, os, statistics, subprocess

NAMES = ["IdleMainLoop", "BareBase64DecodeAndWrite", "ResolverDataUri", "ResolverDataUriSameThread",
         "BareLibcurlDownload", "ResolverDownload"]
BASELINE = {"ResolverDataUri": "BareBase64DecodeAndWrite", "ResolverDataUriSameThread": "BareBase64DecodeAndWrite",
            "ResolverDownload": "BareLibcurlDownload"}

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bench", nargs="?", default="build/bench/sharing/sharing_bench")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--min-time", default="0.5")
    args = parser.parse_args()
    load_before = os.getloadavg()
    wall = {n: [] for n in NAMES}
    cpu = {n: [] for n in NAMES}
    gap = {n: 0.0 for n in NAMES}
    turn = {n: 0.0 for n in NAMES}
    # One process per round runs every benchmark in turn, each baseline next to its resolver run.
    for _ in range(args.rounds):
        out = subprocess.run([args.bench, f"--benchmark_min_time={args.min_time}", "--benchmark_format=json"],
                             capture_output=True, text=True, check=True).stdout
        for run in json.loads(out)["benchmarks"]:
            name = run["name"].split("/")[0]
            wall[name].append(run["real_time"])
            cpu[name].append(run["cpu_time"])
            gap[name] = max(gap[name], run.get("main_gap_ms", 0))
            turn[name] = max(turn[name], run.get("main_turn_cpu_ms", 0))
    load_after = os.getloadavg()
    print(f"load average before {load_before[0]:.1f} {load_before[1]:.1f} {load_before[2]:.1f}, "
          f"after {load_after[0]:.1f} {load_after[1]:.1f} {load_after[2]:.1f}; {args.rounds} rounds")
    print(f"{'':28} {'wall ms':>8} {'ratio':>6} {'cpu ms':>8} {'ratio':>6} {'wall min-max':>14} {'gap ms':>7} {'turn ms':>7}")
    for name in NAMES:
        w, c = statistics.median(wall[name]), statistics.median(cpu[name])
        base = BASELINE.get(name)
        wr = statistics.median(wall[base]) / w if base else 1
        cr = statistics.median(cpu[base]) / c if base else 1
        spread = f"{min(wall[name]):.1f}-{max(wall[name]):.1f}"
        extra = f"{gap[name]:7.1f} {turn[name]:7.2f}" if name in ("IdleMainLoop", "ResolverDataUri", "ResolverDownload") else ""
        print(f"{name:28} {w:8.1f} {wr:5.2f}x {c:8.1f} {cr:5.2f}x {spread:>14} {extra}")

main()
