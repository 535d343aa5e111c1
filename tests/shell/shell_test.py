#!/usr/bin/python3
"""Drives the real `kavelo` window through WebKitWebDriver, its menus through GTK's D-Bus menu
export and its tray through the StatusNotifierItem's dbusmenu. Run inside Xvfb and a private
D-Bus session (see run_shell_tests.sh).

usage: shell_test.py KAVELO TEST_SERVER KAVELO_SIGN DEV_KEY MAKE_ORIGIN OUTPUT_DIR"""
import base64
import functools
import http.server as http_server
import json
import os
import shutil
import socket
import subprocess
import ssl
import sys
import tarfile
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

import dbus

KAVELO, TEST_SERVER, SIGN, DEV_KEY, MAKE_ORIGIN, OUTPUT = sys.argv[1:7]
HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
APP_ID = "cz.kavelo.launcher"
APP_PATH = "/cz/kavelo/launcher"
OPEN_CS = "Otev\u0159\u00edt KAVELO"
QUIT_CS = "Ukon\u010dit KAVELO"


def wait_for(check, what, timeout=20.0):
    # Start-up of WebKit's processes under Xvfb takes a few seconds on a loaded machine.
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.1)


def without_session_bus(env):
    # An address nobody serves: with the variable merely unset, GLib would start a bus of its
    # own for the display (dbus-launch --autolaunch).
    return dict(env, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/kavelo-test-bus")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http(method, url, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=60) as reply:
            return json.loads(reply.read() or b"null")
    except urllib.error.HTTPError as e:
        raise AssertionError(f"{method} {url}: {e.code} {e.read()[:500]!r}")


class Driver:
    """A WebDriver session whose browser is the launcher itself."""

    def __init__(self, env, args):
        self.port = free_port()
        self.process = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        wait_for(self._up, "WebKitWebDriver")
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": KAVELO, "args": ["--automation"] + args}}}}
        self.session = http("POST", self.base + "/session", caps)["value"]["sessionId"]
        self.url = f"{self.base}/session/{self.session}"

    def _up(self):
        try:
            http("GET", self.base + "/status")
            return True
        except Exception:
            return False

    def run(self, script, *args):
        """Runs an async function body; `done` is its last argument."""
        return http("POST", self.url + "/execute/async",
                    {"script": script, "args": list(args)})["value"]

    def value(self, expression):
        return http("POST", self.url + "/execute/sync",
                    {"script": "return " + expression, "args": []})["value"]

    def screenshot(self, path):
        data = http("GET", self.url + "/screenshot")["value"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            http("DELETE", self.url)
        except Exception:
            pass
        self.process.terminate()
        self.process.wait(10)


INVOKE = """
const [cmd, args, done] = arguments;
window.kaveloTransport.invoke(cmd, args).then(
  (value) => done({ok: true, value}), (value) => done({ok: false, value}));
"""

RECORD_EVENTS = """
const done = arguments[0];
window.__seen = [];
window.kaveloTransport.listen((event, payload) => window.__seen.push([event, payload]));
done(true);
"""


class Quiet(http_server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class UpdateOrigin:
    """The launcher's update files over HTTPS with the tests' certificate."""

    def __init__(self, root):
        self.root = root
        handler = functools.partial(Quiet, directory=root)
        self.server = http_server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(TESTS, "tls", "server.pem"),
                                os.path.join(TESTS, "tls", "server.key"))
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.url = f"https://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def offer(self, package, signature):
        manifest = {"version": "0.12.0", "notes": "New launcher.", "platforms": {
            "darwin-aarch64": {"url": self.url + "/" + os.path.basename(package),
                               "signature": base64.b64encode(signature).decode()}}}
        with open(os.path.join(self.root, "launcher-stable.json"), "w") as f:
            json.dump(manifest, f)

    def close(self):
        self.server.shutdown()


class ShellTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="kavelo-shell-")
        origin = os.path.join(cls.root, "origin")
        subprocess.run([MAKE_ORIGIN, SIGN, DEV_KEY, origin], check=True,
                       stdout=subprocess.DEVNULL)
        cls.server = subprocess.Popen([TEST_SERVER, "--origin", origin], stdout=subprocess.PIPE,
                                      text=True)
        cls.server_url = "http://127.0.0.1:" + cls.server.stdout.readline().strip()
        cls.desktop_log = os.path.join(cls.root, "desktop.jsonl")
        cls.desktop = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "fake_desktop.py"),
                                        cls.desktop_log], stdout=subprocess.PIPE, text=True)
        assert cls.desktop.stdout.readline().strip() == "ready"
        cls.bus = dbus.SessionBus()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.terminate()
        cls.server.terminate()
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        home = tempfile.mkdtemp(dir=self.root)
        self.env = dict(os.environ)
        for name, sub in [("HOME", ""), ("XDG_DATA_HOME", "share"), ("XDG_CONFIG_HOME", "config"),
                          ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "run")]:
            path = os.path.join(home, sub)
            os.makedirs(path, mode=0o700, exist_ok=True)
            self.env[name] = path
        self.env["NO_AT_BRIDGE"] = "1"
        self.env["KAVELO_CATALOG"] = self.server_url
        self.env["KAVELO_API"] = self.server_url
        self.data_dir = os.path.join(self.env["XDG_DATA_HOME"], "KAVELO")
        http("POST", self.server_url + "/__reset")
        open(self.desktop_log, "w").close()
        self.drivers = []

    def tearDown(self):
        if self.launcher_running():
            self.activate("system", "quit")
        for driver in self.drivers:
            driver.close()
        wait_for(lambda: not self.launcher_running(), "the launcher to end")

    # --- helpers -------------------------------------------------------------------------

    def start(self, *args):
        driver = Driver(self.env, list(args))
        self.drivers.append(driver)
        wait_for(lambda: driver.value("document.readyState") == "complete", "the page")
        return driver

    def launcher_running(self):
        return bool(self.bus.name_has_owner(APP_ID))

    def invoke(self, driver, cmd, args=None):
        return driver.run(INVOKE, cmd, args or {})

    def visible(self, driver):
        return driver.value("document.visibilityState") == "visible"

    def activate(self, action, target):
        actions = dbus.Interface(self.bus.get_object(APP_ID, APP_PATH), "org.gtk.Actions")
        actions.Activate(action, [dbus.String(target)], {})

    def menubar_labels(self):
        menus = dbus.Interface(self.bus.get_object(APP_ID, APP_PATH + "/menus/menubar"),
                               "org.gtk.Menus")
        groups = menus.Start(list(range(64)))
        menus.End(list(range(64)))
        return [str(item["label"]) for (_group, _menu, items) in groups for item in items
                if "label" in item]

    def tray(self):
        def registered():
            with open(self.desktop_log) as f:
                items = [json.loads(l) for l in f if '"tray"' in l]
            return items[-1] if items else None
        item = wait_for(registered, "the tray icon")
        props = dbus.Interface(self.bus.get_object(item["bus_name"], item["path"]),
                               dbus.PROPERTIES_IFACE)
        menu_path = props.Get("org.kde.StatusNotifierItem", "Menu")
        return dbus.Interface(self.bus.get_object(item["bus_name"], menu_path),
                              "com.canonical.dbusmenu")

    def tray_items(self):
        _revision, layout = self.tray().GetLayout(0, -1, ["label"])
        return {str(child[1]["label"]).replace("_", ""): int(child[0]) for child in layout[2]}

    def click_tray(self, label):
        menu = self.tray()
        _revision, layout = menu.GetLayout(0, -1, ["label"])
        for child in layout[2]:
            if str(child[1].get("label", "")).replace("_", "") == label:
                menu.Event(child[0], "clicked", dbus.Int32(0), dbus.UInt32(0))
                return
        raise AssertionError("no tray item " + label)

    def launch_again(self, *args, env=None):
        return subprocess.run([KAVELO, *args], env=env or self.env, timeout=60,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def events(self, driver):
        return driver.value("window.__seen")

    def set_settings(self, driver, **changes):
        settings = self.invoke(driver, "get_settings")["value"]
        settings.update(changes)
        reply = self.invoke(driver, "set_settings", {"settings": settings})
        self.assertTrue(reply["ok"], reply)

    # --- tests ---------------------------------------------------------------------------

    def test_window_shows_the_interface_with_the_demo_catalog(self):
        driver = self.start()
        self.assertEqual(driver.value("document.title"), "KAVELO")
        self.assertTrue(self.visible(driver))
        wait_for(lambda: "Studio" in driver.value("document.body.innerText"), "the catalog")
        requests = http("GET", self.server_url + "/__requests")
        self.assertIn("/catalog.json", [r.get("path") for r in requests])
        size = driver.value("[window.innerWidth, window.innerHeight]")
        self.assertGreaterEqual(size[0], 980)
        os.makedirs(OUTPUT, exist_ok=True)
        driver.screenshot(os.path.join(OUTPUT, "kavelo-window.png"))

    def test_bridge_replies_are_data_and_the_channel_needs_the_page(self):
        driver = self.start()
        hostile = "</script><img src=x onerror=\"window.__pwned=1\">'\"`${1}\u2028\\"
        reply = self.invoke(driver, hostile)
        self.assertEqual(reply, {"ok": False, "value": f"Command {hostile} not found"})
        self.assertIsNone(driver.value("window.__pwned"))
        session = self.invoke(driver, "session")
        self.assertTrue(session["ok"])
        self.assertEqual(session["value"]["launcher_version"], "0.11.0")
        # A caller without the page's token is another window as far as the launcher knows.
        forged = driver.run("""const done = arguments[0];
            window.webkit.messageHandlers.kavelo.postMessage({cmd: 'session', args: {}})
              .then(done, (e) => done(String(e)));""")
        self.assertEqual(forged, {"ok": False, "value": "Command session not allowed by ACL"})

    def test_notifications_reach_the_desktop(self):
        driver = self.start()
        reply = self.invoke(driver, "notify", {"title": "KAVELO", "body": "Studio 2.4.1"})
        self.assertEqual(reply, {"ok": True, "value": None})

        def shown():
            with open(self.desktop_log) as f:
                return [json.loads(l) for l in f if '"notification"' in l]
        notes = wait_for(shown, "the notification")
        self.assertEqual((notes[0]["title"], notes[0]["body"]), ("KAVELO", "Studio 2.4.1"))

    def test_content_security_policy_keeps_the_page_off_the_network(self):
        driver = self.start()
        outcome = driver.run("""const [url, done] = arguments;
            fetch(url).then(() => done('fetched'), () => done('blocked'));""",
                             self.server_url + "/from-page")
        self.assertEqual(outcome, "blocked")
        paths = [r.get("path") for r in http("GET", self.server_url + "/__requests")]
        self.assertNotIn("/from-page", paths)
        # Navigation away from the launcher's own pages is refused.
        driver.run("const done = arguments[0]; location.href = 'file:///etc/passwd'; "
                   "setTimeout(() => done(true), 500);")
        self.assertTrue(driver.value("location.href").startswith("kavelo-ui://localhost/"))

    def test_hidden_start_shows_only_the_tray_until_open(self):
        driver = self.start("--hidden")
        wait_for(lambda: not self.visible(driver), "the window to hide")
        self.assertEqual(set(self.tray_items()), {OPEN_CS, QUIT_CS})
        self.click_tray(OPEN_CS)
        wait_for(lambda: self.visible(driver), "the window to show")

    def test_only_the_exact_hidden_argument_hides(self):
        driver = self.start("-hidden", "--HIDDEN")
        time.sleep(1)
        self.assertTrue(self.visible(driver))
        self.activate("system", "quit")
        wait_for(lambda: not self.launcher_running(), "the launcher to end")
        driver = self.start("kavelo://open/x", "--hidden")
        wait_for(lambda: not self.visible(driver), "the window to hide")

    def test_second_launch_hands_its_link_to_the_first(self):
        driver = self.start("--hidden")
        driver.run(RECORD_EVENTS)
        wait_for(lambda: not self.visible(driver), "the window to hide")
        second = self.launch_again("kavelo://app/studio")
        self.assertEqual(second.returncode, 0, second.stdout)
        wait_for(lambda: self.events(driver), "the deeplink event")
        self.assertEqual(self.events(driver), [["deeplink", {"action": "app", "id": "studio"}]])
        self.assertTrue(self.visible(driver))
        # A link the launcher does not accept has no effect; a plain second launch reopens.
        self.activate("system", "hide")
        wait_for(lambda: not self.visible(driver), "the window to hide")
        self.launch_again("kavelo://app/../../etc")
        time.sleep(1)
        self.assertFalse(self.visible(driver))
        self.assertEqual(len(self.events(driver)), 1)
        self.launch_again()
        wait_for(lambda: self.visible(driver), "the window to reopen")
        # The scheme may come in any letter case.
        self.launch_again("KAVELO://update/studio")
        wait_for(lambda: len(self.events(driver)) == 2, "the second deeplink event")
        self.assertEqual(self.events(driver)[1], ["deeplink", {"action": "update", "id": "studio"}])

    def test_start_up_link_reaches_the_interface(self):
        # The interface's own listener takes the event and opens the updates view.
        driver = self.start("kavelo://update/notes///")
        wait_for(lambda: driver.value("document.querySelector('h1')?.innerText") == "Aktualizace",
                 "the updates view")

    def test_close_hides_in_background_and_ends_otherwise(self):
        driver = self.start()
        self.activate("system", "close-window")
        wait_for(lambda: not self.visible(driver), "the window to hide")
        self.assertTrue(self.launcher_running())
        self.click_tray(OPEN_CS)
        wait_for(lambda: self.visible(driver), "the window to show")
        self.set_settings(driver, run_in_background=False)
        self.activate("system", "close-window")
        wait_for(lambda: not self.launcher_running(), "the launcher to end")

    def test_tray_quit_ends_the_launcher_in_background_mode(self):
        self.start()
        self.click_tray(QUIT_CS)
        wait_for(lambda: not self.launcher_running(), "the launcher to end")

    def test_menus_follow_the_language_and_reach_the_interface(self):
        driver = self.start()
        driver.run(RECORD_EVENTS)
        # Czech is the default language.
        self.assertIn("Nastaven\u00ed\u2026", self.menubar_labels())
        self.set_settings(driver, language="en")
        wait_for(lambda: "Settings\u2026" in self.menubar_labels(), "English menus")
        labels = self.menubar_labels()
        for text in ["About KAVELO", "Check for Updates", "Edit", "Window", "Quit KAVELO"]:
            self.assertIn(text, labels)
        self.assertNotIn("Okno", labels)
        self.assertEqual(set(self.tray_items()), {"Open KAVELO", "Quit KAVELO"})
        self.activate("system", "hide")
        wait_for(lambda: not self.visible(driver), "the window to hide")
        self.activate("menu", "check")
        wait_for(lambda: self.events(driver), "the menu event")
        self.assertEqual(self.events(driver), [["menu", "check"]])
        self.assertTrue(self.visible(driver))

    def test_without_a_session_bus_one_launcher_still_runs(self):
        env = self.env = without_session_bus(self.env)
        driver = self.start()
        driver.run(RECORD_EVENTS)
        self.assertFalse(self.launcher_running())  # not on the bus
        second = self.launch_again("kavelo://app/sketch", env=env)
        self.assertEqual(second.returncode, 0, second.stdout)
        wait_for(lambda: self.events(driver), "the deeplink event")
        self.assertEqual(self.events(driver), [["deeplink", {"action": "app", "id": "sketch"}]])
        driver.close()
        self.drivers.clear()



    def test_without_a_display_the_launcher_says_why(self):
        env = {k: v for k, v in self.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        run = self.launch_again(env=env)
        self.assertEqual(run.returncode, 1, run.stdout)
        self.assertEqual(run.stdout, "error while running KAVELO: no display to open "
                                     "(neither DISPLAY nor WAYLAND_DISPLAY is set)\n")

    def test_the_page_gets_its_sizes_below_the_menu_bar(self):
        driver = self.start()
        page = "[window.innerWidth, window.innerHeight]"
        self.assertEqual(driver.value(page), [1240, 800])
        # The menu bar is in the window, which is taller by it.
        self.assertGreater(http("GET", driver.url + "/window/rect")["value"]["height"], 800)
        # Shrunk below its minimum, the window keeps the page at the minimum size.
        http("POST", driver.url + "/window/rect", {"width": 400, "height": 300})
        wait_for(lambda: driver.value(page) == [980, 640], "the minimum page size")

    def test_a_second_launch_with_an_argument_that_is_not_text_reopens(self):
        for bus in [True, False]:
            with self.subTest(session_bus=bus):
                env = self.env = self.env if bus else without_session_bus(self.env)
                driver = self.start("--hidden")
                wait_for(lambda: not self.visible(driver), "the window to hide")
                second = self.launch_again(b"\xff\xfe", env=env)
                self.assertEqual(second.returncode, 0, second.stdout)
                wait_for(lambda: self.visible(driver), "the window to reopen")
                if bus:
                    self.activate("system", "quit")
                    wait_for(lambda: not self.launcher_running(), "the launcher to end")
                for d in self.drivers:
                    d.close()
                self.drivers.clear()

    def test_a_slow_later_launch_does_not_hold_the_window(self):
        env = self.env = without_session_bus(self.env)
        driver = self.start()
        driver.run(RECORD_EVENTS)
        stop = threading.Event()

        def trickle():
            # A peer that is still writing its message, a byte at a time, for longer than the
            # requests below may take.
            with socket.socket(socket.AF_UNIX) as peer:
                peer.connect(os.path.join(env["XDG_RUNTIME_DIR"], "kavelo", "instance.sock"))
                deadline = time.monotonic() + 90
                while not stop.is_set() and time.monotonic() < deadline:
                    try:
                        peer.send(b" ")
                    except OSError:
                        return
                    time.sleep(0.2)
        slow = threading.Thread(target=trickle)
        slow.start()
        try:
            time.sleep(1)
            self.assertTrue(self.invoke(driver, "session")["ok"])
            second = self.launch_again("kavelo://app/sketch", env=env)
            self.assertEqual(second.returncode, 0, second.stdout)
            wait_for(lambda: self.events(driver), "the deeplink event")
            self.assertEqual(self.events(driver), [["deeplink", {"action": "app", "id": "sketch"}]])
        finally:
            stop.set()
            slow.join()
        driver.close()
        self.drivers.clear()

    def test_signed_update_installs_and_restarts_with_the_same_arguments(self):
        # The launcher runs from an install folder of its own, marked as `cmake --install`
        # marks it, which the update replaces.
        global KAVELO
        folder = os.path.join(self.root, "lib", "kavelo")
        os.makedirs(folder)
        shutil.copy2(KAVELO, os.path.join(folder, "kavelo"))
        with open(os.path.join(folder, ".kavelo-launcher"), "w") as f:
            f.write("KAVELO launcher install folder\n")
        built, KAVELO = KAVELO, os.path.join(folder, "kavelo")
        files = tempfile.mkdtemp(dir=self.root)
        origin = UpdateOrigin(files)
        try:
            self.env["KAVELO_CATALOG"] = origin.url
            started = os.path.join(self.root, "restarted-with")
            # The new launcher records how it was started, whole: the name appears only once
            # the arguments are in it.
            new = os.path.join(self.root, "new", "kavelo")
            os.makedirs(new)
            with open(os.path.join(new, "kavelo"), "w") as f:
                f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" > {started}.part\n'
                        f'mv {started}.part {started}\n')
            os.chmod(os.path.join(new, "kavelo"), 0o755)
            package = os.path.join(files, "kavelo-0.12.0.tar.gz")
            with tarfile.open(package, "w:gz") as tar:
                tar.add(new, arcname="kavelo")
            subprocess.run(["minisign", "-S", "-s", os.path.join(TESTS, "keys", "update.key"),
                            "-m", package, "-x", package + ".minisig"], check=True,
                           stdout=subprocess.DEVNULL)
            with open(package + ".minisig", "rb") as f:
                signature = f.read()

            # A tampered package is refused and nothing is replaced.
            with open(package, "rb") as f:
                good = f.read()
            with open(package, "wb") as f:
                f.write(good[:-40] + bytes(40))
            origin.offer(package, signature)
            driver = self.start("--hidden")
            self.assertEqual(self.invoke(driver, "launcher_update_check"),
                             {"ok": True, "value": {"notes": "New launcher.", "version": "0.12.0"}})
            refused = self.invoke(driver, "launcher_update_install")
            self.assertFalse(refused["ok"])
            self.assertEqual(refused["value"]["message"],
                             "Launcher update failed: signature does not match the package")
            with open(KAVELO, "rb") as f, open(built, "rb") as g:
                self.assertEqual(f.read(), g.read())

            with open(package, "wb") as f:
                f.write(good)
            driver.run("const done = arguments[0]; window.kaveloTransport"
                       ".invoke('launcher_update_install', {}); done(true);")
            wait_for(lambda: os.path.exists(started), "the restarted launcher", timeout=60)
            with open(started) as f:
                self.assertEqual(f.read().split("\n")[:-1], ["--automation", "--hidden"])
            self.assertEqual(sorted(os.listdir(os.path.dirname(folder))), ["kavelo"])
        finally:
            KAVELO = built
            origin.close()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[7:], verbosity=2)
