"""Times 8 MB written and read back through the bridge in the real shell, as the page measures it.

    python3 bench/file/page/run_page_bench.py build/app/tessarin

Prints the page's "BENCH" lines: each round, the best MB/s, and where the time goes.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "e2e"))
from run_e2e import sandbox_works, start_xvfb  # noqa: E402


def main():
    shell = sys.argv[1] if len(sys.argv) > 1 else "build/app/tessarin"
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, GSK_RENDERER="cairo", GTK_A11Y="none")
    if not sandbox_works():
        env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
    try:
        with tempfile.TemporaryDirectory() as data:
            process = subprocess.Popen([shell, "--data-dir", data, "--quit-after", "240", HERE],
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True)
            for line in process.stdout:
                if "BENCH" in line:
                    print(line.rstrip(), flush=True)
                if "BENCH done" in line or "BENCH failed" in line:
                    process.terminate()
            process.wait()
    finally:
        xvfb.kill()


if __name__ == "__main__":
    main()
