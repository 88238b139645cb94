#!/usr/bin/env python3
"""Builds the demo's Debian package, checks it, installs it into a scratch root, runs the installed
launcher under a private Xvfb (a screenshot) and removes it again.

    package_test.py --shell build/app/tessarin --bundle examples/demo [--keep]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_e2e  # noqa: E402  (the X server, bus and environment of the end-to-end tests)


def run(command, **kwargs):
    print("--- " + " ".join(command), flush=True)
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)
    if done.returncode != 0:
        sys.exit(f"FAILED ({done.returncode}): {' '.join(command)}\n{done.stdout}")
    return done.stdout


def main():
    run_e2e.use_private_bus()
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--shell", required=True)
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--keep", action="store_true")
    options = parser.parse_args()
    work = tempfile.mkdtemp(prefix="tessarin-package-")
    failures = []
    try:
        out = run([options.shell, "package", options.bundle, "--out", work])
        print(out)
        debs = [f for f in os.listdir(work) if f.endswith(".deb")]
        if len(debs) != 1:
            sys.exit(f"FAILED: expected one package in {work}, found {debs}")
        deb = os.path.join(work, debs[0])

        info = run(["dpkg-deb", "--info", deb])
        fields = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line and
                      line.startswith(" ") and not line.startswith("  "))
        expected = {"Package": "org.tessarin.demo", "Version": "1.0.0-1"}
        for name, value in expected.items():
            if fields.get(name) != value:
                failures.append(f"control {name}: {fields.get(name)!r}, expected {value!r}")
        # Computed from the shell's libraries, not listed by hand.
        for library in ("libwebkitgtk-6.0-4", "libgtk-4-1", "libc6", "libsqlite3-0"):
            if library not in fields.get("Depends", ""):
                failures.append(f"Depends lacks {library}: {fields.get('Depends')!r}")

        contents = run(["dpkg-deb", "--contents", deb])
        for path in ("./usr/bin/TessarinDemo", "./usr/lib/org.tessarin.demo/tessarin",
                     "./usr/lib/org.tessarin.demo/tessarin-shell", "./usr/share/org.tessarin.demo/Info.plist",
                     "./usr/share/org.tessarin.demo/www/index.html",
                     "./usr/share/applications/org.tessarin.demo.desktop",
                     "./usr/share/metainfo/org.tessarin.demo.metainfo.xml",
                     "./usr/share/icons/hicolor/48x48/apps/org.tessarin.demo.png",
                     "./usr/share/icons/hicolor/128x128/apps/org.tessarin.demo.png",
                     "./usr/share/icons/hicolor/256x256/apps/org.tessarin.demo.png"):
            if path not in contents:
                failures.append(f"package lacks {path}")

        # Installed into a scratch root whose package database is a copy of this machine's, so the
        # dependencies are checked against what is really installed.
        root = os.path.join(work, "root")
        admin = os.path.join(root, "var/lib/dpkg")
        for sub in ("updates", "info"):
            os.makedirs(os.path.join(admin, sub))
        shutil.copy("/var/lib/dpkg/status", admin)
        dpkg = ["dpkg", "--instdir=" + root, "--admindir=" + admin, "--log=/dev/null"]
        if os.getuid() != 0:
            dpkg.append("--force-not-root")
        run(dpkg + ["-i", deb])
        apps = os.path.join(root, "usr/share/applications/org.tessarin.demo.desktop")
        desktop = open(apps).read()
        for line in ("MimeType=x-scheme-handler/tessarin-demo;x-scheme-handler/tessarindemo;",
                     "Exec=TessarinDemo %u", "Icon=org.tessarin.demo", "StartupWMClass=org.tessarin.demo"):
            if line not in desktop:
                failures.append(f"desktop entry lacks {line}")
        run(["desktop-file-validate", apps])
        run(["appstreamcli", "validate", "--no-net", os.path.join(root, "usr/share/metainfo/org.tessarin.demo.metainfo.xml")])

        # The installed launcher runs the installed shell on the installed bundle.
        xvfb, display = run_e2e.start_xvfb()
        try:
            runtime = os.path.join(work, "runtime")
            os.makedirs(runtime, mode=0o700)
            env = run_e2e.shell_environment(display, runtime)
            shot = os.path.join(work, "shot.png")
            log = run([os.path.join(root, "usr/bin/TessarinDemo"), "--data-dir", os.path.join(work, "data"),
                       "--screenshot", shot], env=env, timeout=120)
            ok, what = run_e2e.is_png(shot)
            print(f"--- screenshot: {what}")
            if not ok:
                failures.append(f"screenshot: {what}")
            if f"bundle {os.path.join(root, 'usr/share/org.tessarin.demo')}" not in log:
                failures.append("the launcher did not run the installed bundle:\n" + log)
        finally:
            xvfb.terminate()
            xvfb.wait(5)

        run(dpkg + ["-r", "org.tessarin.demo"])
        for left in ("usr/bin/TessarinDemo", "usr/lib/org.tessarin.demo", "usr/share/org.tessarin.demo",
                     "usr/share/applications/org.tessarin.demo.desktop"):
            if os.path.lexists(os.path.join(root, left)):
                failures.append(f"{left} is still there after removal")
    finally:
        if not options.keep:
            shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAILED: " + failure)
    print("--- package test " + ("FAILED" if failures else "passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
