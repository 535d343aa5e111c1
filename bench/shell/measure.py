#!/usr/bin/python3
"""Memory and start-up of the window shell beside a bare WebKitGTK window on the same page.

Each program is started by WebKitWebDriver (the same way for both), alternating, ROUNDS times.
Time to first paint: from the program's process start to the page's first contentful paint,
split at the page's time origin (its navigation start) into the program's own start-up and the
page's part (loading, the first commands it awaits, rendering).
Memory: PSS of the program and every process below it (web and network processes), read a few
seconds after the first paint, when the interface has loaded.

usage: measure.py KAVELO BARE_WINDOW UI_DIST [ROUNDS]   (inside Xvfb and a D-Bus session)"""
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

KAVELO, BARE, UI_DIST = sys.argv[1:4]
ROUNDS = int(sys.argv[4]) if len(sys.argv) > 4 else 3
SETTLE_SECONDS = 3  # the interface's first catalog load and rendering are done by then
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def call(method, url, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=60) as reply:
        return json.loads(reply.read() or b"null")


def boot_time():
    with open("/proc/stat") as f:
        for line in f:
            if line.startswith("btime"):
                return int(line.split()[1])


def start_epoch(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return boot_time() + int(fields[19]) / CLOCK_TICKS


def children():
    tree = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                tree.setdefault(ppid, []).append(int(name))
            except OSError:
                pass
    return tree


def descendants(pid):
    tree, out, todo = children(), [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(tree.get(p, []))
    return out


def pss_kb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        return 0
    return 0


def measure(binary, args):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    base = f"http://127.0.0.1:{port}"
    try:
        for _ in range(100):
            try:
                call("GET", base + "/status")
                break
            except Exception:
                time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": binary, "args": args}}}}
        session = call("POST", base + "/session", caps)["value"]["sessionId"]
        url = f"{base}/session/{session}/execute/sync"
        paint = None
        for _ in range(300):
            paint = call("POST", url, {"script": """
                const p = performance.getEntriesByName('first-contentful-paint')[0];
                return p ? [performance.timeOrigin, p.startTime] : null;""", "args": []})["value"]
            if paint:
                break
            time.sleep(0.05)
        if not paint:
            raise SystemExit("no first paint in " + binary + ": " + json.dumps(call("POST", url, {
                "script": "return [location.href, document.body && document.body.innerHTML.slice(0, 300)]",
                "args": []})["value"]))
        program = [p for p in descendants(driver.pid)
                   if os.path.realpath(f"/proc/{p}/exe") == os.path.realpath(binary)][0]
        origin, page_ms = paint
        first_paint_ms = origin + page_ms - start_epoch(program) * 1000
        time.sleep(SETTLE_SECONDS)
        total_kb = sum(pss_kb(p) for p in descendants(program))
        try:
            call("DELETE", f"{base}/session/{session}")
        except Exception:
            pass
        return total_kb / 1024, first_paint_ms, first_paint_ms - page_ms, page_ms
    finally:
        started = descendants(driver.pid)
        driver.terminate()
        driver.wait()
        for pid in started[1:]:
            try:
                os.kill(pid, 15)
            except OSError:
                pass


def main():
    home = tempfile.mkdtemp(prefix="kavelo-bench-home-")
    for var, sub in [("HOME", ""), ("XDG_DATA_HOME", "share"), ("XDG_CONFIG_HOME", "config"),
                     ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "run")]:
        os.makedirs(os.path.join(home, sub), mode=0o700, exist_ok=True)
        os.environ[var] = os.path.join(home, sub)
    os.environ["NO_AT_BRIDGE"] = "1"
    ours, bare = [], []
    for _ in range(ROUNDS):
        ours.append(measure(KAVELO, ["--automation"]))
        bare.append(measure(BARE, [UI_DIST, "--automation"]))
    med = lambda rows, i: statistics.median(r[i] for r in rows)
    print(f"PSS after load (MB): kavelo {med(ours, 0):.1f}, bare WebKitGTK window "
          f"{med(bare, 0):.1f}, ratio {med(ours, 0) / med(bare, 0):.3f}")
    print(f"start to first paint (ms, median of {ROUNDS}): kavelo {med(ours, 1):.0f}, bare window "
          f"{med(bare, 1):.0f}, ratio {med(ours, 1) / med(bare, 1):.3f}; median of the pair "
          f"ratios {statistics.median(a[1] / b[1] for a, b in zip(ours, bare)):.3f}")
    print(f"  of which start-up to navigation: kavelo {med(ours, 2):.0f}, bare {med(bare, 2):.0f}; "
          f"page to first paint: kavelo {med(ours, 3):.0f}, bare {med(bare, 3):.0f}")


main()
