"""Two copies of the built program on one phone book, as two users on one machine use them, with
real X input; the file is checked with a connection of its own after every step. And what the
window shows while another program holds the lock, what a screen reader reads, and the keyboard."""

import ctypes
import hashlib
import sqlite3
import threading
import time

import phonebook_window as pw
import x11session as xs

RENAMED = "اسم غيّره البرنامج الأول"
NEW_PHONE = "0559876543"
OTHER_PHONE = "0501112222"


def expect_file(db, expected, what):
    actual = xs.phone_book(db)
    assert actual == expected, "%s: the file holds %r, expected %r" % (what, actual, expected)


def two_copies(s):
    program_path, db = s.install_with_sample()
    entries = xs.phone_book(db)
    first = entries[0]
    elsewhere = s.make_dir("elsewhere")

    with s.step("both-open"):
        a = pw.Copy(s, program_path, elsewhere)
        b = pw.Copy(s, program_path, elsewhere)
        for copy in (a, b):
            copy.activate()
            copy.window.wait_boxes(pw.shown(first[1:]), "the record tab shows the first entry")

    with s.step("a-renames"):
        a.retype(pw.NAME_LABEL, RENAMED)
        a.press(pw.EDIT)
        entries[0] = (first[0], RENAMED, first[2], first[3])
        s.wait_until(lambda: xs.phone_book(db) == entries, 10, "A's rename was stored")

    with s.step("b-changes-only-the-phone"):
        b.retype(pw.PHONE_LABEL, NEW_PHONE)
        b.press(pw.EDIT)
        report = b.report()
        assert pw.has_arabic(report), "the report is not in Arabic: %r" % report
        assert RENAMED in report, "the report does not name the stored name: %r" % report
        expect_file(db, entries, "a conflicting edit writes nothing")
        b.activate()
        b.window.wait_boxes({pw.NAME_LABEL: RENAMED, pw.PHONE_LABEL: NEW_PHONE,
                             pw.ADDRESS_LABEL: first[3] or ""},
                            "the untouched name box took the stored name, the phone kept B's")

    with s.step("b-presses-edit-again"):
        b.press(pw.EDIT)
        entries[0] = (first[0], RENAMED, NEW_PHONE, first[3])
        s.wait_until(lambda: xs.phone_book(db) == entries, 10, "B's phone was stored")
        time.sleep(0.5)
        expect_file(db, entries, "the second press: A's name and B's phone")

    last = entries[-1]
    with s.step("a-deletes-what-b-edits"):
        b.press(pw.LAST)
        b.window.wait_boxes(pw.shown(last[1:]), "B shows the last entry")
        a.press(pw.LAST)
        a.window.wait_boxes(pw.shown(last[1:]), "A shows the last entry")
        a.press(pw.DELETE)
        entries.pop()
        s.wait_until(lambda: xs.phone_book(db) == entries, 10, "A's delete was stored")
        b.retype(pw.PHONE_LABEL, OTHER_PHONE)
        b.press(pw.EDIT)
        report = b.report()
        assert pw.has_arabic(report), "the report is not in Arabic: %r" % report
        time.sleep(0.5)
        expect_file(db, entries, "an edit of a deleted entry writes nothing")
        typed = pw.shown(last[1:])
        typed[pw.PHONE_LABEL] = OTHER_PHONE
        b.activate()
        b.window.hold_boxes(typed, "the boxes keep what B typed")

    with s.step("b-edit-again-points-to-add"):
        b.press(pw.DELETE)
        report = b.report()
        assert pw.ADD in report, "the report does not point to %r: %r" % (pw.ADD, report)
        expect_file(db, entries, "a delete with the boxes standing for no entry deletes nothing")

    with s.step("b-last-no-longer-shows-it"):
        b.press(pw.LAST)
        b.window.hold_boxes(pw.shown(entries[-1][1:]), "Last shows the last entry left")
        expect_file(db, entries, "moving")

    with s.step("closed"):
        a.close()
        b.close()
        assert xs.integrity(db) == ["ok"], "integrity check: %r" % xs.integrity(db)


# ---------------------------------------------------------------------------------------------
# The pointer's cursor, as the X server shows it


class XFixesCursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort),
                ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


class CursorWatcher:
    """Reads the image of the cursor the pointer shows, through a display connection of its own."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xfixes = ctypes.CDLL("libXfixes.so.3")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        self.xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(XFixesCursorImage)
        self.xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
        self.xfixes.XFixesQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                                     ctypes.POINTER(ctypes.c_int)]
        self.display = self.x11.XOpenDisplay(None)
        assert self.display, "cannot open the X display"
        event, error = ctypes.c_int(), ctypes.c_int()
        assert self.xfixes.XFixesQueryExtension(self.display, ctypes.byref(event),
                                                ctypes.byref(error)), "no XFIXES extension"

    def image(self):
        """A digest of the cursor's picture."""
        image = self.xfixes.XFixesGetCursorImage(self.display)
        assert image, "XFixesGetCursorImage failed"
        c = image.contents
        pixels = [c.pixels[i] & 0xffffffff for i in range(c.width * c.height)]
        digest = hashlib.sha256(repr((c.width, c.height, c.xhot, c.yhot, pixels)).encode())
        self.x11.XFree(image)
        return digest.hexdigest()

    def close(self):
        self.x11.XCloseDisplay(self.display)


def keyboard_reader_and_waiting(s):
    program_path, db = s.install_with_sample()
    entries = xs.phone_book(db)
    pyatspi = xs.atspi()

    with s.step("screen-reader-reads-a-frame-and-two-tabs"):
        copy = pw.Copy(s, program_path, s.make_dir("elsewhere"))
        tree = copy.window.tree()
        top = copy.window.top(tree)
        assert (top.role, top.name) == ("frame", pw.TITLE), (
            "the window reads as %s %r" % (top.role, top.name))
        rows = copy.window.nodes("page tab list", tree=tree)
        assert len(rows) == 1, "%d heading rows" % len(rows)
        below = pw.subtree(tree, rows[0])[1:]
        assert [(n.role, n.name) for n in below] == [("page tab", pw.RECORD_TAB),
                                                     ("page tab", pw.SEARCH_TAB)], (
            "the heading row holds %r" % [n.describe() for n in below])
        selected = [n.name for n in below if n.acc.getState().contains(pyatspi.STATE_SELECTED)]
        assert selected == [pw.RECORD_TAB], "selected tabs: %r" % selected

    with s.step("enter-on-the-focused-next"):
        copy.window.wait_boxes(pw.shown(entries[0][1:]), "the record tab shows the first entry")
        # The heading row has the focus after its click; Tab passes the three boxes and First.
        copy.activate()
        s.keys(*["Tab"] * 5)
        s.wait_until(lambda: copy.window.node("push button", pw.NEXT).acc.getState().contains(
            pyatspi.STATE_FOCUSED), 10, "the focus is on %r" % pw.NEXT)
        s.keys("Return")
        copy.window.wait_boxes(pw.shown(entries[1][1:]), "Enter on Next shows the second entry")
        s.keys("KP_Enter")
        copy.window.wait_boxes(pw.shown(entries[2][1:]), "keypad Enter shows the third entry")
        expect_file(db, entries, "moving")

    with s.step("busy-cursor-while-another-program-holds-the-lock"):
        watcher = CursorWatcher()
        try:
            copy.retype(pw.PHONE_LABEL, NEW_PHONE)
            x, y = pw.center(pw.button_px(pw.EDIT))
            s.command(["xdotool", "mousemove", "--window", str(copy.wid), str(x), str(y)])
            time.sleep(0.3)
            normal = watcher.image()
            other = sqlite3.connect(db, isolation_level=None, check_same_thread=False)
            other.execute("BEGIN EXCLUSIVE")
            released = threading.Timer(2.5, lambda: other.execute("ROLLBACK"))
            released.start()
            try:
                copy.window.press(pw.EDIT)
                s.wait_until(lambda: watcher.image() != normal, 2,
                             "the cursor changed while the edit waits for the lock")
            finally:
                released.join()
                other.close()
            entries[2] = (entries[2][0], entries[2][1], NEW_PHONE, entries[2][3])
            s.wait_until(lambda: xs.phone_book(db) == entries, 10,
                         "the edit was stored once the lock was free")
            s.wait_until(lambda: watcher.image() == normal, 5, "the normal cursor came back")
        finally:
            watcher.close()

    with s.step("closed"):
        copy.close()


if __name__ == "__main__":
    xs.run({"two-copies": two_copies, "keyboard-reader-waiting": keyboard_reader_and_waiting})
