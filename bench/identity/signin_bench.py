#!/usr/bin/env python3
"""The sign-in sheet against a bare WebKitGTK window on the same provider page, in one run.

    bench/identity/signin_bench.py [--build build] [--rounds 5]

Starts the fake provider (tests/support/fake_identity.py, consent pages that wait) and a private Xvfb.
Shell: from the "Starting login" line (the page called FacebookConnectPlugin.login) to the sheet's
"page painted" line (the first frame after the provider's page loaded). Bare: bench/identity's
bare_signin_page from "start" (before it makes its window) to "painted" on the same page. The rounds
alternate; prints the medians and their ratio (goal: at most 1.25).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from run_e2e import start_xvfb, sandbox_works  # noqa: E402


def timed(command, env, first, last, timeout=60):
    """Seconds between the output lines containing `first` and `last`."""
    process = subprocess.Popen(command, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, env=env, text=True)
    start = None
    deadline = time.monotonic() + timeout
    try:
        for line in process.stderr:
            now = time.monotonic()
            if start is None and first in line:
                start = now
            elif start is not None and last in line:
                return now - start
            if now > deadline:
                break
        raise RuntimeError(f"no '{last}' line from {command[0]}")
    finally:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--rounds", type=int, default=5)
    options = parser.parse_args()
    work = tempfile.mkdtemp(prefix="signin-bench-")
    provider = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests", "support", "fake_identity.py")],
                                stdout=subprocess.PIPE, text=True,
                                env=dict(os.environ, PYTHONPATH=os.path.join(ROOT, "tests", "support")))
    origin = provider.stdout.readline().split()[1]
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, GDK_BACKEND="x11", GSK_RENDERER="cairo", GTK_A11Y="none",
               NO_AT_BRIDGE="1", XDG_DATA_HOME=os.path.join(work, "xdg"), XDG_RUNTIME_DIR=work)
    if not sandbox_works():
        env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
    bundle = os.path.join(work, "bundle")
    shutil.copytree(os.path.join(HERE, "bundle"), bundle)
    with open(os.path.join(bundle, "config.xml"), "w") as f:
        f.write(f'''<?xml version="1.0" encoding="utf-8"?><widget id="org.tessarin.bench.signin" version="1.0.0">
<content src="index.html"/><feature name="Console"><param name="ios-package" value="VLMLogger"/></feature>
<feature name="FacebookConnectPlugin"><param name="ios-package" value="FacebookConnectPlugin"/></feature>
<preference name="FacebookDialogBaseURL" value="{origin}/facebook/dialog"/>
<preference name="FacebookGraphBaseURL" value="{origin}/facebook"/></widget>''')
    page = (f"{origin}/facebook/dialog/oauth?client_id=1234567890&redirect_uri="
            "https%3A%2F%2Fwww.facebook.com%2Fconnect%2Flogin_success.html&state=bench&scope=email&response_type=token")
    shell, bare = [], []
    try:
        for round_ in range(options.rounds):
            data = os.path.join(work, f"shell-{round_}")
            shell.append(timed([os.path.join(options.build, "app", "tessarin"), "--data-dir", data, bundle], env,
                               "Starting login", "GtkSignInSheet: page painted"))
            bare.append(timed([os.path.join(options.build, "bench", "identity", "bare_signin_page"), page,
                               os.path.join(work, f"bare-{round_}")], env, "start", "painted"))
            print(f"round {round_ + 1}: shell {shell[-1] * 1000:.0f} ms, bare {bare[-1] * 1000:.0f} ms", flush=True)
    finally:
        provider.terminate()
        xvfb.terminate()
        shutil.rmtree(work, ignore_errors=True)
    s, b = statistics.median(shell), statistics.median(bare)
    print(f"median: login to provider page painted {s * 1000:.0f} ms; bare window {b * 1000:.0f} ms; "
          f"ratio {s / b:.2f} (goal at most 1.25)")


if __name__ == "__main__":
    main()
