# `morvane -sim -no-open` started for a shell benchmark: a free port, a state folder of its own,
# its standard error in a file, and a stop on SIGTERM (SIGKILL if it hangs) however the run ends.
# Or `morvane -usb-only -no-open` pointed at a `morvane-devsim` the benchmark started itself.
import json
import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Devsim:
    """morvane-devsim with `flags`; its usbmux address and control port from its ready line."""

    def __init__(self, bindir, flags=(), limit=15):
        argv = [os.path.join(bindir, "morvane-devsim"), *flags]
        self.process = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.process.stdout], [], [], limit)
        line = self.process.stdout.readline() if ready else ""
        found = re.match(r"devsim listo: usbmux (\S+) control http://127\.0\.0\.1:(\d+)/", line)
        if not found:
            stop(self.process)
            sys.exit(f"morvane-devsim {' '.join(flags)} did not start: {line!r}")
        self.usbmux, self.control_port = found.group(1), int(found.group(2))

    def __enter__(self):
        return self

    def __exit__(self, *_):
        stop(self.process)


class SimApp:
    def __init__(self, bindir, verbose=False, usbmux=None):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        self._dir = tempfile.TemporaryDirectory()
        self.log_path = os.path.join(self._dir.name, "log")
        env = dict(os.environ, MORVANE_STATE_DIR=os.path.join(self._dir.name, "state"))
        # The same as -sim, with the benchmark's own simulator.
        argv = [os.path.join(bindir, "morvane"), "-usb-only" if usbmux else "-sim", "-no-open", "-port", str(self.port)]
        if usbmux:
            env["USBMUXD_SOCKET_ADDRESS"] = usbmux
        if verbose:
            argv.append("-v")
        with open(self.log_path, "w") as log:
            self.process = subprocess.Popen(argv, stderr=log, env=env)
        self.pid = self.process.pid

    def __enter__(self):
        return self

    def __exit__(self, *_):
        stop(self.process)
        self._dir.cleanup()

    def log(self):
        return read(self.log_path)

    def wait_connected(self, limit=20):
        # The log is a file another process writes: read until the line is there.
        deadline = time.monotonic() + limit
        while "msg=conectado" not in self.log():
            if time.monotonic() > deadline or self.process.poll() is not None:
                sys.exit("the simulated iPhone never connected\n" + self.log()[-2000:])
            time.sleep(0.1)


def call(method, port, path, body=None, limit=60):
    """(status, answer as JSON or text, milliseconds); status 0 when no answer came."""
    data = json.dumps(body).encode() if body is not None else (b"" if method == "POST" else None)
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method)
    req.add_header("Content-Type", "application/json")
    start = time.monotonic()
    try:
        with urllib.request.urlopen(req, timeout=limit) as r:
            status, text = r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        status, text = e.code, e.read().decode()
    except OSError as e:
        status, text = 0, str(e)
    ms = (time.monotonic() - start) * 1000
    try:
        return status, json.loads(text), ms
    except ValueError:
        return status, text, ms
