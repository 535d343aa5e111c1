#!/usr/bin/python3
"""Installs the launcher into a temporary prefix (not /usr/local, with a space in its path) and
checks what the desktop reads there: the desktop entry and the AppStream metainfo pass their
validators, and the entry starts the installed program.

The window shell's install rules run as `cmake --install` runs them, through the script CMake
generates for its folder; unlike `cmake --install` that writes no manifest into the build
folder, which the test's user may not be allowed to change.

usage: desktop_files_test.py CMAKE INSTALL_SCRIPT"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

CMAKE, INSTALL_SCRIPT = sys.argv[1:3]
APP_ID = "cz.kavelo.launcher"


class InstalledDesktopFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="kavelo install ")
        cls.prefix = os.path.join(cls.root, "pre fix")
        subprocess.run([CMAKE, "-DCMAKE_INSTALL_PREFIX=" + cls.prefix, "-P", INSTALL_SCRIPT],
                       check=True, stdout=subprocess.DEVNULL)
        cls.entry = os.path.join(cls.prefix, "share", "applications", APP_ID + ".desktop")
        cls.metainfo = os.path.join(cls.prefix, "share", "metainfo", APP_ID + ".metainfo.xml")
        # The validators keep caches under the home folder.
        cls.env = dict(os.environ, HOME=cls.root, XDG_CACHE_HOME=os.path.join(cls.root, "cache"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def validate(self, *command):
        run = subprocess.run(command, env=self.env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
        self.assertEqual(run.returncode, 0, run.stdout)
        return run.stdout

    def test_validators_pass(self):
        output = self.validate("desktop-file-validate", self.entry)
        self.assertNotIn("error", output)
        # Offline: nothing here may depend on the network.
        self.validate("appstreamcli", "validate", "--no-net", self.metainfo)
        self.validate("appstreamcli", "validate-tree", "--no-net", self.prefix)

    def test_the_entry_starts_the_installed_program_with_the_link(self):
        info = Gio.DesktopAppInfo.new_from_filename(self.entry)
        self.assertIsNotNone(info)
        program = os.path.join(self.prefix, "bin", "kavelo")
        # Read as GLib reads it to start the program: the entry's string value, then its
        # quoted arguments.
        _ok, argv = GLib.shell_parse_argv(info.get_string("Exec"))
        self.assertEqual(argv, [program, "%u"])
        self.assertTrue(os.access(program, os.X_OK))
        self.assertEqual(os.path.realpath(program),
                         os.path.realpath(os.path.join(self.prefix, "lib", "kavelo", "kavelo")))
        self.assertIn("x-scheme-handler/kavelo", info.get_supported_types())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
