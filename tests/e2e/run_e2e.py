#!/usr/bin/env python3
"""Runs the real shell on a test bundle under a private Xvfb and checks its native log.

    run_e2e.py --shell build/app/tessarin --bundle DIR --expect FILE [--work DIR] [--keep]

The expectations file is described in tests/e2e/README.md. Exit status 0 when every run met its
expectations; the shell's log is printed for a failing run.
"""
import argparse
import os
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import queue
import re
import time
import urllib.error
import urllib.parse
import urllib.request

DEFAULT_TIMEOUT = 40.0
GRACE_SECONDS = 0.5  # after the last awaited line, for lines that must not appear
# A sanitizer's shadow memory and quarantine make every process bigger: memory limits grow by these factors.
SANITIZER_MEMORY_FACTOR = {"address": 2, "thread": 3}
# How GLib prints a critical message from any process of the shell ("GStreamer-CRITICAL **: ...").
CRITICAL_MARK = "CRITICAL **"
x_display = None  # the private X server's display, once started
SUPPORT_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support")
common_servers = []  # the servers of the common section, running for the whole file
servers = {}  # name -> LoopbackServer running now; "{server.NAME}" reads its address


class Run:
    def __init__(self):
        self.args = []
        self.must = []
        self.never = []
        self.create = []
        self.absent = []
        self.exists = []
        self.png = []
        self.pixels = []  # (path, x, y, (r, g, b))
        self.copy = []
        self.sized = []  # (path, bytes)
        self.max_rss = []  # (text, megabytes)
        self.write = []  # (path, text)
        self.env = {}
        self.bundle = None
        self.timeout = None
        self.exit = None
        self.triggers = []  # (text, action, argument): done once, after a line containing text
        self.servers = []  # (name, command, folder): started before the run, stopped after it
        self.served = []  # (name, text): a request-log line of that server must contain text
        self.unserved = []  # (name, text): no request-log line may contain text


def parse_expectations(path):
    common = Run()
    runs = []
    current = common
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            word, _, rest = line.strip().partition(" ")
            rest = rest.strip()
            if word == "run":
                current = Run()
                runs.append(current)
            elif word == "args":
                current.args += shlex.split(rest)
            elif word in ("must", "never", "create", "absent", "exists", "png"):
                if not rest:
                    sys.exit(f"{path}:{number}: '{word}' needs a text")
                getattr(current, word).append(rest)
            elif word == "signal":
                name, _, text = rest.partition(" ")
                if not text or not hasattr(signal, "SIG" + name):
                    sys.exit(f"{path}:{number}: 'signal NAME TEXT' with NAME like USR1")
                current.triggers.append((text.strip(), "signal", getattr(signal, "SIG" + name)))
            elif word == "sized":
                parts = rest.split()
                if len(parts) != 2 or not parts[1].isdigit():
                    sys.exit(f"{path}:{number}: 'sized PATH BYTES'")
                current.sized.append((parts[0], int(parts[1])))
            elif word == "max-rss":
                megabytes, _, text = rest.partition(" ")
                if not megabytes.isdigit() or not text.strip():
                    sys.exit(f"{path}:{number}: 'max-rss MEGABYTES TEXT'")
                current.max_rss.append((text.strip(), int(megabytes)))
            elif word in ("launch", "command"):
                text, sep, command = rest.partition(" :: ")
                if not sep or not text.strip() or not command.strip():
                    sys.exit(f"{path}:{number}: '{word} TEXT :: ARGS'")
                current.triggers.append((text.strip(), word, shlex.split(command)))
            elif word == "server":
                name, sep, command = rest.partition(" :: ")
                if not sep or not name.strip() or not command.strip():
                    sys.exit(f"{path}:{number}: 'server NAME :: COMMAND'")
                current.servers.append((name.strip(), shlex.split(command),
                                        os.path.dirname(os.path.abspath(path))))
            elif word in ("served", "unserved"):
                name, _, text = rest.partition(" ")
                if not text.strip():
                    sys.exit(f"{path}:{number}: '{word} NAME TEXT'")
                getattr(current, word).append((name, text.strip()))
            elif word == "env":
                name, sep, value = rest.partition("=")
                if not sep or not name:
                    sys.exit(f"{path}:{number}: 'env NAME=VALUE'")
                current.env[name] = value
            elif word == "browse":
                if not rest:
                    sys.exit(f"{path}:{number}: 'browse' needs a text")
                current.triggers.append((rest, "browse", None))
            elif word == "pixel":
                parts = rest.split()
                colour = parts[3] if len(parts) == 4 else ""
                if len(parts) != 4 or not parts[1].isdigit() or not parts[2].isdigit() or len(colour) != 7 \
                        or colour[0] != "#":
                    sys.exit(f"{path}:{number}: 'pixel PATH X Y #RRGGBB'")
                rgb = tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))
                current.pixels.append((parts[0], int(parts[1]), int(parts[2]), rgb))
            elif word == "scroll":
                if not rest:
                    sys.exit(f"{path}:{number}: 'scroll' needs a text")
                current.triggers.append((rest, "scroll", None))
            elif word == "kill-web-process":
                if not rest:
                    sys.exit(f"{path}:{number}: 'kill-web-process' needs a text")
                current.triggers.append((rest, "kill-web-process", None))
            elif word == "copy":
                parts = shlex.split(rest)
                if len(parts) != 2:
                    sys.exit(f"{path}:{number}: 'copy' needs a source and a destination")
                current.copy.append((os.path.join(os.path.dirname(os.path.abspath(path)), parts[0]), parts[1]))
            elif word == "write":
                target, _, text = rest.partition(" ")
                if not target:
                    sys.exit(f"{path}:{number}: 'write' needs a path")
                current.write.append((target, text))
            elif word == "bundle":
                if not rest:
                    sys.exit(f"{path}:{number}: 'bundle' needs a folder")
                current.bundle = rest if rest.startswith("{") else os.path.join(
                    os.path.dirname(os.path.abspath(path)), rest)
            elif word == "timeout":
                current.timeout = float(rest)
            elif word == "exit":
                current.exit = int(rest)
            else:
                sys.exit(f"{path}:{number}: unknown directive '{word}'")
    if not runs:
        runs.append(Run())
    global common_servers
    common_servers = common.servers
    merged = []
    for run in runs:
        m = Run()
        m.args = common.args + run.args
        for name in ("must", "never", "create", "absent", "exists", "png", "pixels", "triggers", "copy", "write",
                     "sized", "max_rss", "served", "unserved"):
            setattr(m, name, getattr(common, name) + getattr(run, name))
        m.servers = run.servers  # the common section's servers run for the whole file (main)
        m.env = {**common.env, **run.env}
        m.bundle = run.bundle or common.bundle
        m.timeout = run.timeout or common.timeout or DEFAULT_TIMEOUT
        m.exit = run.exit if run.exit is not None else (common.exit if common.exit is not None else 0)
        merged.append(m)
    return merged


def start_xvfb():
    """Starts Xvfb on a free display it picks itself; returns (process, display)."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x900x24", "-nolisten", "tcp", "-noreset"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 20
    while not number.endswith(b"\n"):
        left = deadline - time.monotonic()
        ready, _, _ = select.select([read_end], [], [], max(0, left))
        if not ready:
            xvfb.kill()
            sys.exit("Xvfb did not start within 20 s")
        chunk = os.read(read_end, 16)
        if not chunk:
            sys.exit("Xvfb exited before reporting its display")
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


def sandbox_works():
    """Whether bubblewrap can make the namespaces WebKit's sandbox uses."""
    if os.environ.get("TESSARIN_E2E_SANDBOX") in ("0", "1"):
        return os.environ["TESSARIN_E2E_SANDBOX"] == "1"
    bwrap = shutil.which("bwrap")
    if not bwrap:
        return False
    probe = [bwrap, "--ro-bind", "/", "/", "--unshare-pid", "--unshare-ipc", "--unshare-net", "--unshare-uts",
             "--dev", "/dev", "--proc", "/proc", "true"]
    return subprocess.run(probe, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def is_png(path):
    try:
        with open(path, "rb") as f:
            head = f.read(24)
    except OSError:
        return False, "missing"
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return False, "not a PNG"
    width, height = struct.unpack(">II", head[16:24])
    if width == 0 or height == 0:
        return False, f"empty image {width}x{height}"
    return True, f"{width}x{height}"


def png_pixel(path, x, y):
    """The (red, green, blue) of one pixel of an 8-bit RGB or RGBA PNG, or an error text."""
    import zlib
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return "missing"
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return "not a PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour_type = header[:4]
    if depth != 8 or colour_type not in (2, 6):
        return f"unsupported PNG (depth {depth}, colour type {colour_type})"
    if not (0 <= x < width and 0 <= y < height):
        return f"({x}, {y}) is outside the {width}x{height} image"
    channels = 4 if colour_type == 6 else 3
    stride = width * channels
    raw = zlib.decompress(idat)
    previous = bytearray(stride)
    for row in range(y + 1):
        kind = raw[row * (stride + 1)]
        line = bytearray(raw[row * (stride + 1) + 1:(row + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        previous = line
    return tuple(previous[x * channels:x * channels + 3])


def child_processes(pid):
    """Every process below pid, with its command name."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                head, _, tail = f.read().rpartition(")")
            children.setdefault(int(tail.split()[1]), []).append((int(entry), head.partition("(")[2]))
        except OSError:
            pass
    out, todo = [], [pid]
    while todo:
        for child, name in children.get(todo.pop(), []):
            out.append((child, name))
            todo.append(child)
    return out


def make_sized(path, size):
    """A sparse file of `size` bytes; a ".wav" one starts with the header of 16-bit stereo 48 kHz PCM, so
    that the rest plays as silence."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        if path.endswith(".wav"):
            data = size - 44
            f.write(b"RIFF" + struct.pack("<I", size - 8) + b"WAVEfmt " +
                    struct.pack("<IHHIIHH", 16, 1, 2, 48000, 48000 * 4, 4, 16) + b"data" + struct.pack("<I", data))
        f.truncate(size)


def peak_rss_megabytes(pid):
    """The process's peak resident size so far (VmHWM), in MiB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0


def scroll_wheel(display, clicks=10):
    """Turns the mouse wheel down over the window (at the screen's top left, where the window sits on a
    bare X server) through the XTEST extension, as a user would."""
    import ctypes
    import ctypes.util
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    for function in (x11.XFlush, x11.XCloseDisplay):
        function.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                          ctypes.c_ulong]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    handle = x11.XOpenDisplay(display.encode())
    if not handle:
        sys.exit(f"cannot open display {display}")
    xtst.XTestFakeMotionEvent(handle, -1, 200, 300, 0)
    x11.XFlush(handle)
    time.sleep(0.1)
    for _ in range(clicks):
        xtst.XTestFakeButtonEvent(handle, 5, 1, 0)  # button 5: wheel down
        xtst.XTestFakeButtonEvent(handle, 5, 0, 0)
        x11.XFlush(handle)
        time.sleep(0.02)
    x11.XCloseDisplay(handle)


class Actions:
    """Programs a run starts (launch, command), one at a time in order, on a thread of their own, so the
    shell's log keeps being read while they run (a shell blocked on a full pipe would stall them)."""

    def __init__(self):
        self.todo = queue.Queue()
        self.done = queue.Queue()
        self.busy = 0
        threading.Thread(target=self._work, daemon=True).start()

    def _work(self):
        while True:
            task = self.todo.get()
            self.done.put(task())

    def add(self, task):
        self.busy += 1
        self.todo.put(task)

    def results(self):
        out = []
        while True:
            try:
                out.append(self.done.get_nowait())
            except queue.Empty:
                return out
            self.busy -= 1


def run_program(action, command, env):
    """A launch or command: its failures and its log lines."""
    print(f"    {action}: {shlex.join(command)}", flush=True)
    started = time.monotonic()
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, timeout=30)
    except subprocess.TimeoutExpired:
        return [f"{action} did not end within 30 s: {shlex.join(command)}"], []
    print(f"    {action} exited {done.returncode} after {time.monotonic() - started:.2f} s", flush=True)
    lines = [f"[{action}] " + line for line in done.stdout.decode("utf-8", "replace").splitlines()]
    failures = [] if done.returncode == 0 else [f"{action} exit code {done.returncode}: {shlex.join(command)}"]
    return failures, lines


def browse(url):
    """Fetches a URL the shell handed to the desktop, following redirects as a browser would."""
    host = urllib.parse.urlsplit(url).hostname
    if host not in ("127.0.0.1", "localhost"):
        return [f"browse: refusing a URL off this machine: {url}"], []
    print(f"    browse: {url}", flush=True)
    try:
        with urllib.request.urlopen(url, timeout=20) as answer:
            return [], [f"[browse] {answer.status} {answer.read(300).decode('utf-8', 'replace')}"]
    except urllib.error.HTTPError as error:
        return [], [f"[browse] {error.code} {error.read(300).decode('utf-8', 'replace')}"]
    except (urllib.error.URLError, OSError) as error:
        return [f"browse: {url}: {error}"], []


def fire(trigger, process, context):
    """Does a trigger's action (launch and command: queued on context["actions"])."""
    _, action, argument = trigger
    if action in ("launch", "command"):
        # launch: the shell once more (a second instance); command: any program. Either must exit 0.
        words = [substitute(a.replace("{shell}", context["shell"]), **context["places"]) for a in argument]
        command = [context["shell"]] + words if action == "launch" else words
        context["actions"].add(lambda: run_program(action, command, context["env"]))
        return
    if action == "browse":
        # The desktop's browser: follows the first URL of the line (loopback addresses only).
        found = re.search(r"https?://\S+", context.get("line", ""))
        url = found.group(0) if found else ""
        context["actions"].add(lambda: browse(url))
        return
    if action == "signal":
        print(f"    sending {signal.Signals(argument).name}", flush=True)
        process.send_signal(argument)
    elif action == "scroll":
        print("    turning the mouse wheel", flush=True)
        scroll_wheel(x_display)
    elif action == "kill-web-process":
        for child, name in child_processes(process.pid):
            if name.startswith("WebKitWebProces"):
                print(f"    killing web process {child}", flush=True)
                os.kill(child, signal.SIGKILL)


def substitute(text, data, work, bundle=""):
    for name, server in servers.items():
        text = text.replace("{server." + name + "}", server.url)
    return text.replace("{data}", data).replace("{work}", work).replace("{bundle}", bundle).replace(
        "{support}", SUPPORT_DIR)


class LoopbackServer:
    """A test's HTTP server (see tests/support/loopback_http.py): its address and its request log."""

    def __init__(self, name, command, folder, env):
        self.name = name
        self.lines = []
        self.lock = threading.Lock()
        env = dict(env, PYTHONPATH=os.pathsep.join(filter(None, [SUPPORT_DIR, env.get("PYTHONPATH")])))
        self.process = subprocess.Popen(command, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        env=env, text=True, bufsize=1)
        self.url = None
        ready, _, _ = select.select([self.process.stdout], [], [], 10)
        first = self.process.stdout.readline() if ready else ""
        if not first.startswith("listening "):
            self.stop()
            sys.exit(f"server {name} did not start: {first.strip() or 'no output in 10 s'}")
        self.url = first.split(None, 1)[1].strip()
        print(f"--- server {name} at {self.url}", flush=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def log(self, since=0):
        with self.lock:
            return self.lines[since:]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()


def start_servers(declared, env):
    started = []
    for name, command, folder in declared:
        words = [w.replace("{support}", SUPPORT_DIR) for w in command]
        servers[name] = LoopbackServer(name, words, folder, env)
        started.append(name)
    return started


def stop_servers(names):
    for name in names:
        servers.pop(name).stop()


def check_served(run, marks):
    """The served/unserved directives against what each server logged during the run."""
    failures = []
    deadline = time.monotonic() + 2  # a request may be logged a moment after the shell's line
    for name, text in run.served:
        if name not in servers:
            failures.append(f"served: no server named {name}")
            continue
        while not any(text in line for line in servers[name].log(marks.get(name, 0))) and time.monotonic() < deadline:
            time.sleep(0.05)
        if not any(text in line for line in servers[name].log(marks.get(name, 0))):
            failures.append(f"server {name} logged no request with: {text}")
    for name, text in run.unserved:
        for line in servers[name].log(marks.get(name, 0)) if name in servers else []:
            if text in line:
                failures.append(f"server {name} logged an unwanted request: {line}")
    return failures


def run_once(index, run, shell, bundle, data, work, env):
    started = start_servers(run.servers, env)
    try:
        return run_with_servers(index, run, shell, bundle, data, work, env)
    finally:
        stop_servers(started)


def run_with_servers(index, run, shell, bundle, data, work, env):
    failures = []
    marks = {name: len(server.log()) for name, server in servers.items()}
    for rel in run.create:
        path = os.path.join(data, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("left by the test runner\n")
    for rel, text in run.write:
        path = os.path.join(data, substitute(rel, data, work))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(substitute(text, data, work) + "\n")
    for source, rel in run.copy:
        target = os.path.join(data, substitute(rel, data, work))
        if os.path.isdir(source):
            shutil.copytree(source, target, symlinks=True, dirs_exist_ok=True)
        else:
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(source, target)
    for rel, size in run.sized:
        make_sized(os.path.join(data, rel), size)
    if run.bundle:
        bundle = substitute(run.bundle, data, work)
    env = dict(env, **{k: substitute(v, data, work, bundle) for k, v in run.env.items()})
    set_activation_environment(env)
    actions = Actions()
    context = {"shell": shell, "env": env, "places": {"data": data, "work": work, "bundle": bundle},
               "actions": actions}
    args = [substitute(a, data, work, bundle) for a in run.args]
    command = [shell, "--data-dir", data] + args + [bundle]
    waits_for_exit = any(a in ("--quit-after", "--screenshot") for a in args)
    print(f"--- run {index}: {shlex.join(command)}", flush=True)

    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    lines = []
    pending = list(run.must)
    triggers = list(run.triggers)
    factor = SANITIZER_MEMORY_FACTOR.get(os.environ.get("TESSARIN_E2E_SANITIZER", ""), 1)
    max_rss = [(text, megabytes * factor) for text, megabytes in run.max_rss]
    buffer = b""
    deadline = time.monotonic() + run.timeout
    terminate_at = None
    armed = False  # the SIGTERM is scheduled once every awaited line was seen
    if not pending and not waits_for_exit:
        terminate_at = time.monotonic() + GRACE_SECONDS
        armed = True
    timed_out = False
    while True:
        now = time.monotonic()
        if terminate_at is not None and now >= terminate_at and process.poll() is None:
            process.send_signal(signal.SIGTERM)
            terminate_at = None
            deadline = min(deadline, now + 15)
        if now >= deadline:
            timed_out = True
            process.kill()
        for more_failures, more_lines in actions.results():
            failures += more_failures
            for extra in more_lines:
                lines.append(extra)
                pending = [m for m in pending if m not in extra]
        if not pending and not armed and not waits_for_exit and not actions.busy:
            terminate_at = time.monotonic() + GRACE_SECONDS
            armed = True
        wait = max(0.01, min(deadline - now, (terminate_at - now) if terminate_at else 1.0,
                             0.05 if actions.busy else 1.0))
        ready, _, _ = select.select([process.stdout], [], [], wait)
        if ready:
            chunk = os.read(process.stdout.fileno(), 65536)
            if not chunk:
                break
            buffer += chunk
            *complete, buffer = buffer.split(b"\n")
            for raw in complete:
                line = raw.decode("utf-8", "replace")
                lines.append(line)
                pending = [m for m in pending if m not in line]
                context["line"] = line
                for trigger in [t for t in triggers if t[0] in line]:
                    triggers.remove(trigger)
                    fire(trigger, process, context)
                for text, megabytes in [m for m in max_rss if m[0] in line]:
                    max_rss.remove((text, megabytes))
                    peak = peak_rss_megabytes(process.pid)
                    print(f"    peak resident size at '{text}': {peak:.0f} MiB", flush=True)
                    if peak > megabytes:
                        failures.append(f"peak resident size {peak:.0f} MiB at '{text}', allowed {megabytes} MiB")
            if not pending and not armed and not waits_for_exit and not actions.busy:
                terminate_at = time.monotonic() + GRACE_SECONDS
                armed = True
        elif process.poll() is not None and not ready:
            break
    if buffer:
        lines.append(buffer.decode("utf-8", "replace"))
    # Programs still running when the shell ended are waited for (they have their own time-out).
    while actions.busy:
        time.sleep(0.05)
        for more_failures, more_lines in actions.results():
            failures += more_failures
            lines += more_lines
            pending = [m for m in pending if not any(m in extra for extra in more_lines)]
    code = process.wait()

    if timed_out:
        failures.append(f"timed out after {run.timeout:.0f} s")
    for text in pending:
        failures.append(f"missing line: {text}")
    for text, _ in max_rss:
        failures.append(f"no line '{text}' to measure the resident size at")
    for line in lines:
        if CRITICAL_MARK in line:
            failures.append(f"critical message: {line}")
    for text in run.never:
        for line in lines:
            if text in line:
                failures.append(f"unwanted line: {line}")
    if not timed_out and code != run.exit:
        failures.append(f"exit code {code}, expected {run.exit}")
    for rel in run.absent:
        if os.path.lexists(os.path.join(data, rel)):
            failures.append(f"{rel} still exists in the data directory")
    for rel in run.exists:
        if not os.path.lexists(os.path.join(data, rel)):
            failures.append(f"{rel} is missing from the data directory")
    failures += check_served(run, marks)
    for name, server in servers.items():
        lines += [f"[server {name}] {line}" for line in server.log(marks.get(name, 0))]
    for rel in run.png:
        ok, what = is_png(os.path.join(work, substitute(rel, data, work, bundle)))
        if not ok:
            failures.append(f"{rel}: {what}")
        else:
            print(f"    {rel}: PNG {what}")
    for rel, x, y, expected in run.pixels:
        got = png_pixel(os.path.join(work, substitute(rel, data, work, bundle)), x, y)
        if isinstance(got, str):
            failures.append(f"{rel}: {got}")
        elif any(abs(a - b) > 8 for a, b in zip(got, expected)):
            failures.append(f"{rel} ({x}, {y}) is #{bytes(got).hex()}, expected #{bytes(expected).hex()}")
        else:
            print(f"    {rel} ({x}, {y}): #{bytes(got).hex()}")
    return failures, lines


PRIVATE_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


# The installed services a test uses for real: the haptics daemon (accessibility bundle).
MACHINE_SERVICES = ["org.sigxcpu.Feedback"]


def use_private_bus(work=None):
    """Re-runs this program under dbus-run-session unless it runs there already. Given the work directory,
    the bus has a configuration of its own: it starts only what the test put in its own
    $XDG_DATA_HOME/dbus-1/services (that folder is the test's from the start, as the shell's, so an
    application that writes its service file there can be started by the bus), and of the services
    installed on the machine only MACHINE_SERVICES: never, say, a desktop portal that would answer in place
    of the test's own."""
    if os.environ.get("TESSARIN_E2E_BUS") != "private" and shutil.which("dbus-run-session"):
        os.environ["TESSARIN_E2E_BUS"] = "private"
        config = []
        if work:
            os.environ.setdefault("XDG_DATA_HOME", os.path.join(work, "xdg-data"))
            services = os.path.join(os.environ["XDG_DATA_HOME"], "dbus-1", "services")
            os.makedirs(services, exist_ok=True)
            for name in MACHINE_SERVICES:
                installed = os.path.join("/usr/share/dbus-1/services", name + ".service")
                if os.path.exists(installed):
                    shutil.copy(installed, services)
            path = os.path.join(work, "session-bus.conf")
            with open(path, "w") as f:
                f.write(PRIVATE_BUS_CONFIG.format(services=services))
            config = ["--config-file", path]
        os.execvp("dbus-run-session", ["dbus-run-session", *config, "--", sys.executable,
                                       os.path.abspath(sys.argv[0])] + sys.argv[1:])


def bus_call(method, *args):
    """A method of the private bus itself (org.freedesktop.DBus), through gdbus; its printed answer."""
    done = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                           "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus." + method, *args],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=10)
    return done.stdout if done.returncode == 0 else ""


def set_activation_environment(env):
    """What the private bus gives the programs it starts (as a desktop session does): the run's
    environment, so that a shell the bus starts finds the display, the data folder and the sandbox choice."""
    if os.environ.get("TESSARIN_E2E_BUS") != "private" or not shutil.which("dbus-update-activation-environment"):
        return
    subprocess.run(["dbus-update-activation-environment"] + [f"{k}={v}" for k, v in env.items()],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)


def process_state(pid):
    """A process's state letter, or None once it is gone (a zombie counts as gone)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rpartition(")")[2].split()[0]
    except (OSError, IndexError):
        return None
    return None if state in ("Z", "X") else state


def signal_process(pid, number):
    try:
        os.kill(pid, number)
    except ProcessLookupError:
        pass


def end_bus_started(shell):
    """Ends what the private bus started and still runs (a shell it started for a message, services):
    SIGTERM, then SIGKILL after 10 s. The bus does not keep them as its children (they outlive it), so
    they are found as the bus's connections that are not this runner's own. Failures: a started shell
    that did not quit on SIGTERM, or any of its processes still running afterwards."""
    if os.environ.get("TESSARIN_E2E_BUS") != "private" or not shutil.which("gdbus"):
        return []
    ours = {os.getpid()} | {pid for pid, _ in child_processes(os.getpid())}
    daemon = re.findall(r"\d+", bus_call("GetConnectionUnixProcessID", "org.freedesktop.DBus").replace("uint32", ""))
    ours |= {int(pid) for pid in daemon}
    started = set()
    for name in re.findall(r"':\d+\.\d+'", bus_call("ListNames")):
        answer = bus_call("GetConnectionUnixProcessID", name.strip("'")).replace("uint32", "")
        started |= {int(pid) for pid in re.findall(r"\d+", answer)} - ours
    failures = []
    for pid in sorted(started):
        try:
            exe = os.readlink(f"/proc/{pid}/exe")
        except OSError:
            continue
        # The shell's executable sits beside the command the runner starts (which becomes it).
        is_shell = os.path.dirname(os.path.realpath(exe)) == os.path.dirname(os.path.realpath(shell))
        family = [pid] + [child for child, _ in child_processes(pid)]
        print(f"--- ending {pid} ({exe}), started by the bus, and {len(family) - 1} processes of its own", flush=True)
        signal_process(pid, signal.SIGTERM)
        deadline = time.monotonic() + 10
        while process_state(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        if process_state(pid):
            if is_shell:
                failures.append(f"the shell the bus started ({pid}) did not quit on SIGTERM within 10 s")
            signal_process(pid, signal.SIGKILL)
        deadline = time.monotonic() + 5
        while any(process_state(p) for p in family) and time.monotonic() < deadline:
            time.sleep(0.05)
        for left in [p for p in family if process_state(p)]:
            failures.append(f"process {left} of what the bus started is still running")
            signal_process(left, signal.SIGKILL)
    return failures


def shell_environment(display, runtime):
    """The environment the shell runs in: the given X display, the private bus when there is one."""
    private_bus = os.environ.get("TESSARIN_E2E_BUS") == "private"
    env = {k: v for k, v in os.environ.items()
           if k not in ("WAYLAND_DISPLAY",) + (() if private_bus else ("DBUS_SESSION_BUS_ADDRESS",))}
    env.update({
        "DISPLAY": display,
        "GDK_BACKEND": "x11",
        "GSK_RENDERER": "cairo",
        "GTK_A11Y": "none",
        "NO_AT_BRIDGE": "1",
        "TESSARIN_RECORD_LAUNCHES": "1",
        "GTK_USE_PORTAL": "0",
        "XDG_RUNTIME_DIR": runtime,
        "ASAN_OPTIONS": env.get("ASAN_OPTIONS", "") + ":detect_leaks=0",
        # A critical message of GLib, GTK, WebKit or GStreamer is a fault: the process stops there.
        "G_DEBUG": ",".join(filter(None, [env.get("G_DEBUG"), "fatal-criticals"])),
    })
    # Per-user stores outside the container (the keychain stand-in) stay inside the test's work directory.
    env.setdefault("XDG_DATA_HOME", os.path.join(os.path.dirname(runtime), "xdg-data"))
    if not sandbox_works():
        # Only for tests, where namespaces cannot be made (unprivileged containers).
        env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
        print("--- WebKit's sandbox cannot start here; running without it")
    return env


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--shell", required=True)
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--expect", required=True)
    parser.add_argument("--work", help="work directory (default: a new temporary one)")
    parser.add_argument("--keep", action="store_true", help="keep the work directory")
    options = parser.parse_args()

    # The work directory exists before the bus does (the bus reads service files from it); one this runner
    # made is passed on through the environment and removed at the end.
    made = os.environ.get("TESSARIN_E2E_WORK") if os.environ.get("TESSARIN_E2E_BUS") == "private" else None
    work = options.work or made or tempfile.mkdtemp(prefix="tessarin-e2e-")
    if not options.work:
        os.environ["TESSARIN_E2E_WORK"] = work
    # Every test gets a session bus of its own: one instance per application is per bus, and nothing
    # reaches the desktop the tests run on.
    use_private_bus(work)
    runs = parse_expectations(options.expect)
    os.makedirs(work, exist_ok=True)
    data = os.path.join(work, "data")
    os.makedirs(data, exist_ok=True)
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)

    global x_display
    xvfb, display = start_xvfb()
    x_display = display
    env = shell_environment(display, runtime)

    failed = False
    try:
        start_servers(common_servers, env)
        for index, run in enumerate(runs, 1):
            failures, lines = run_once(index, run, os.path.abspath(options.shell), os.path.abspath(options.bundle),
                                       data, work, env)
            if failures:
                failed = True
                print(f"--- run {index} FAILED:")
                for f in failures:
                    print(f"    {f}")
                print(f"--- native log of run {index}:")
                for line in lines:
                    print(f"    | {line}")
                break
            print(f"--- run {index} passed ({len(lines)} log lines)")
    finally:
        # Before the servers and the display go: what the bus started may still talk to them as it quits.
        ended = end_bus_started(os.path.abspath(options.shell))
        if ended:
            failed = True
            print("--- the end of the test FAILED:")
            for f in ended:
                print(f"    {f}")
        stop_servers(list(servers))
        xvfb.terminate()
        try:
            xvfb.wait(5)
        except subprocess.TimeoutExpired:
            xvfb.kill()
        if not options.keep and not options.work:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
