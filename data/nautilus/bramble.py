# Bramble's actions in GNOME Files (Nautilus), loaded by nautilus-python:
#   "Add to KEL" / "Add to DUN" on one folder or file, "Extract here" on archives Bramble opens.
# The installed programs are started with the paths as arguments, never through a shell, and an
# action is only offered while its program can be found.
import os
import shutil
import subprocess
import threading

import gi

try:
    gi.require_version("Nautilus", "4.0")
except ValueError:
    gi.require_version("Nautilus", "3.0")
from gi.repository import GObject, Nautilus  # noqa: E402

# Every kind Bramble opens, as its desktop entry lists them.
ARCHIVE_TYPES = frozenset("""
application/x-bramble-kel application/x-bramble-dun application/zip application/x-tar
application/gzip application/x-compressed-tar application/vnd.rar application/x-rar
application/x-arj application/x-lha application/x-lzh-compressed application/x-arc
application/vnd.ms-cab-compressed application/x-cd-image application/x-iso9660-image
application/x-cpio application/x-archive application/vnd.debian.binary-package application/x-rpm
application/x-xar application/x-7z-compressed application/vnd.squashfs application/x-bzip2
application/x-bzip application/x-xz application/x-lzma application/x-lzip application/zstd
application/x-lz4 application/x-compress application/x-bzip-compressed-tar
application/x-bzip2-compressed-tar application/x-xz-compressed-tar
application/x-lzma-compressed-tar application/x-lzip-compressed-tar
application/x-zstd-compressed-tar application/x-lz4-compressed-tar application/x-tarz
""".split())


def local_path(info):
    """The item's path, or None when it is not a local file."""
    location = info.get_location()
    return location.get_path() if location is not None else None


def start(argv, folder):
    """Starts a program without waiting; a thread collects it when it ends."""
    try:
        child = subprocess.Popen(argv, cwd=folder, stdin=subprocess.DEVNULL, start_new_session=True)
    except OSError:
        return
    threading.Thread(target=child.wait, daemon=True).start()


class BrambleMenu(GObject.GObject, Nautilus.MenuProvider):
    def get_file_items(self, *args):
        # Nautilus 43 passes the selection alone; older versions pass the window first.
        files = args[-1]
        paths = [local_path(info) for info in files]
        if not paths or None in paths:
            return []
        items = []
        gui, cli = shutil.which("bramble"), shutil.which("bramble-cli")
        if len(files) == 1:
            path = paths[0]
            folder = os.path.dirname(path) or "/"
            for kind in ("KEL", "DUN"):
                suffix = "." + kind.lower()
                if files[0].is_directory():
                    # The window packs a folder, asking what it asks for every new archive.
                    argv = [gui, "/A" if kind == "KEL" else "/B", path] if gui else None
                else:
                    argv = [cli, "create", path + suffix, path] if cli else None
                if argv:
                    items.append(self._item("Bramble::Add" + kind, "Add to " + kind,
                                            "Pack into a %s archive with Bramble" % kind, argv, folder))
        if cli and all(not info.is_directory() and info.get_mime_type() in ARCHIVE_TYPES for info in files):
            items.append(self._item("Bramble::ExtractHere", "Extract here",
                                    "Extract beside the archive, into a folder named after it when it holds several items",
                                    [cli, "extract", "--here", "--no"] + paths, os.path.dirname(paths[0]) or "/"))
        return items

    def get_background_items(self, *args):
        return []

    @staticmethod
    def _item(name, label, tip, argv, folder):
        item = Nautilus.MenuItem(name=name, label=label, tip=tip)
        item.connect("activate", lambda _item: start(argv, folder))
        return item
