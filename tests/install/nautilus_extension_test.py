"""The Nautilus extension, loaded as nautilus-python loads it, against a stand-in for
gi.repository.Nautilus: the items it offers for each selection, and what their activation runs.
usage: nautilus_extension_test.py SOURCE_DIR"""
import importlib.util
import os
import sys
import tempfile
import textwrap
import time
import unittest

SOURCE = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
EXTENSION = os.path.join(SOURCE, "data", "nautilus", "bramble.py")

FAKE_GI = {
    "gi/__init__.py": """
        asked = []
        def require_version(name, version):
            asked.append((name, version))
    """,
    "gi/repository/__init__.py": """
        from . import GObject, Nautilus
    """,
    "gi/repository/GObject.py": """
        class GObject:
            pass
    """,
    "gi/repository/Nautilus.py": """
        class MenuProvider:
            pass
        class MenuItem:
            def __init__(self, name, label, tip=''):
                self.name, self.label, self.tip, self.handlers = name, label, tip, []
            def connect(self, signal, handler, *data):
                self.handlers.append((signal, handler, data))
            def activate(self):
                for signal, handler, data in self.handlers:
                    if signal == 'activate':
                        handler(self, *data)
    """,
}

# A program that writes its arguments, one a line, and its folder to $RECORD.
RECORDER = """#!/bin/sh
{ printf 'cwd=%s\\n' "$PWD"; printf '%s\\n' "$(basename "$0")" "$@"; } > "$RECORD.tmp" && mv "$RECORD.tmp" "$RECORD"
"""


class Location:
    def __init__(self, path):
        self.path = path

    def get_path(self):
        return self.path


class Info:
    def __init__(self, path, mime="text/plain", folder=False):
        self.path, self.mime, self.folder = path, mime, folder

    def get_location(self):
        return Location(self.path)

    def is_directory(self):
        return self.folder

    def get_mime_type(self):
        return self.mime


class NautilusExtension(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        root = cls.work.name
        for name, text in FAKE_GI.items():
            os.makedirs(os.path.dirname(os.path.join(root, "fake", name)), exist_ok=True)
            with open(os.path.join(root, "fake", name), "w") as f:
                f.write(textwrap.dedent(text))
        sys.path.insert(0, os.path.join(root, "fake"))
        cls.bin = os.path.join(root, "bin")
        os.makedirs(cls.bin)
        for program in ("bramble", "bramble-cli"):
            with open(os.path.join(cls.bin, program), "w") as f:
                f.write(RECORDER)
            os.chmod(os.path.join(cls.bin, program), 0o755)
        spec = importlib.util.spec_from_file_location("bramble_nautilus", EXTENSION)
        cls.module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(cls.module)
        cls.files = os.path.join(root, "files")
        os.makedirs(os.path.join(cls.files, "docs"))

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def setUp(self):
        self.record = os.path.join(self.work.name, "record")
        if os.path.exists(self.record):
            os.remove(self.record)
        os.environ["RECORD"] = self.record
        os.environ["PATH"] = self.bin + os.pathsep + "/usr/bin:/bin"

    def items(self, *infos):
        return {item.label: item for item in self.module.BrambleMenu().get_file_items(list(infos))}

    def ran(self, item):
        """What the item's activation started: its folder and its arguments."""
        item.activate()
        for _ in range(500):
            if os.path.exists(self.record):
                with open(self.record) as f:
                    lines = f.read().splitlines()
                return lines[0][len("cwd="):], lines[1:]
            time.sleep(0.02)
        self.fail("%s started nothing" % item.label)

    def test_asks_for_the_api_of_nautilus_43(self):
        import gi
        self.assertIn(("Nautilus", "4.0"), gi.asked)

    def test_a_folder_is_added_by_the_window(self):
        folder = os.path.join(self.files, "docs")
        items = self.items(Info(folder, "inode/directory", folder=True))
        self.assertEqual(sorted(items), ["Add to DUN", "Add to KEL"])
        self.assertEqual(self.ran(items["Add to KEL"]), (self.files, ["bramble", "/A", folder]))
        os.remove(self.record)
        self.assertEqual(self.ran(items["Add to DUN"]), (self.files, ["bramble", "/B", folder]))

    def test_a_file_is_packed_beside_itself_whatever_its_name(self):
        # Quotes, blanks and shell syntax reach the program as they are: nothing is a shell.
        path = os.path.join(self.files, "it's a $(touch x); `y` file.txt")
        items = self.items(Info(path))
        self.assertEqual(sorted(items), ["Add to DUN", "Add to KEL"])
        self.assertEqual(self.ran(items["Add to KEL"]), (self.files, ["bramble-cli", "create", path + ".kel", path]))
        self.assertFalse(os.path.exists(os.path.join(self.files, "x")))

    def test_extract_here_for_every_kind_the_desktop_entry_opens(self):
        with open(os.path.join(SOURCE, "data", "bramble.desktop")) as f:
            types = next(line for line in f if line.startswith("MimeType=")).strip()[len("MimeType="):]
        kinds = [t for t in types.split(";") if t]
        self.assertEqual(set(kinds), self.module.ARCHIVE_TYPES)
        for mime in kinds:
            with self.subTest(mime=mime):
                self.assertIn("Extract here", self.items(Info(os.path.join(self.files, "a"), mime)))

    def test_extract_here_takes_every_selected_archive(self):
        one, two = os.path.join(self.files, "one.zip"), os.path.join(self.files, "two words.tar.gz")
        items = self.items(Info(one, "application/zip"), Info(two, "application/x-compressed-tar"))
        self.assertEqual(list(items), ["Extract here"])
        self.assertEqual(self.ran(items["Extract here"]),
                         (self.files, ["bramble-cli", "extract", "--here", "--no", one, two]))

    def test_what_is_not_offered(self):
        archive = Info(os.path.join(self.files, "a.zip"), "application/zip")
        text = Info(os.path.join(self.files, "a.txt"))
        folder = Info(os.path.join(self.files, "docs"), "inode/directory", folder=True)
        # A selection that holds anything but archives is not extracted; several items are not added.
        self.assertEqual(self.items(archive, text), {})
        self.assertEqual(self.items(archive, folder), {})
        self.assertEqual(self.items(text, folder), {})
        # Items that are not local files (a path Nautilus cannot give).
        self.assertEqual(self.items(Info(None, "application/zip")), {})
        self.assertEqual(self.items(), {})
        self.assertEqual(self.module.BrambleMenu().get_background_items(folder), [])

    def test_older_nautilus_passes_the_window_first(self):
        path = os.path.join(self.files, "a.zip")
        items = self.module.BrambleMenu().get_file_items(object(), [Info(path, "application/zip")])
        self.assertIn("Extract here", [item.label for item in items])

    def test_nothing_is_offered_without_the_programs(self):
        os.environ["PATH"] = os.path.join(self.work.name, "empty")
        self.assertEqual(self.items(Info(os.path.join(self.files, "a.zip"), "application/zip")), {})
        self.assertEqual(self.items(Info(os.path.join(self.files, "docs"), "inode/directory", folder=True)), {})
        # Only the program that is there.
        only = os.path.join(self.work.name, "only-cli")
        os.makedirs(only, exist_ok=True)
        if not os.path.exists(os.path.join(only, "bramble-cli")):
            os.symlink(os.path.join(self.bin, "bramble-cli"), os.path.join(only, "bramble-cli"))
        os.environ["PATH"] = only
        self.assertEqual(self.items(Info(os.path.join(self.files, "docs"), "inode/directory", folder=True)), {})
        self.assertEqual(sorted(self.items(Info(os.path.join(self.files, "a.zip"), "application/zip"))),
                         ["Add to DUN", "Add to KEL", "Extract here"])


if __name__ == "__main__":
    unittest.main()
