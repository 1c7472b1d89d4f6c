"""The built program on a phone book on a shared folder, as people on several computers use it:
one folder served by a server of the test's own and mounted once per computer
(tests/reliability/with-sshfs or with-smb starts both). The program and its db1.mdb lie on the
folder; each computer starts the program through its own mount, with a host name of its own (a UTS
namespace). In the scenario "shared-folder", pc-1 runs two copies, pc-2 one, and pc-3 holds the
phone book from outside and reads it. In the scenario "writers", the windows of pc-1 and pc-2 add
entries through their buttons while `qalvenor-db import` runs one after another on pc-3 and on the
served folder itself (the computer "server"); the file on the served folder is read directly only
to see when an Add has landed, and checked whole once every window is closed.

The windows are driven with real X input and read back through the accessibility bus, as in
two_copies_test.py. While the windows run, the file is read only through a mount, with
`qalvenor-db export` on pc-3, which takes the hold like every other computer: the computer that
serves the folder must not open the file while others use it. Once every window is closed, the
file is read on the served folder itself.

The X display and the session bus are reached the same way from inside the UTS namespace: Xvfb
runs without an authority file (x11session starts it without -auth and clears XAUTHORITY), so no
cookie tied to a host name is looked up, and both servers are reached through local sockets, which
a host name of its own does not change.
"""

import csv
import os
import select
import shutil
import subprocess
import sys
import threading
import time

import phonebook_window as pw
import x11session as xs

PC1, PC2, PC3 = "pc-1", "pc-2", "pc-3"
SERVER = "server"  # the computer that serves the folder, on its own disk

# How many entries each window adds in the writers scenario.
WINDOW_ROUNDS = 4

ADDED_BY_A1 = ("سالم الشهري", "0561230001", "الدمام")
RENAMED_BY_B = "نورة"
PHONE_OF_A2 = "0577000002"
ADDRESS_OF_B = "جدة 12"
ADDRESS_WHILE_HELD = "مكة 7"
ADDED_BY_B = ("ريم", "0588000003", "تبوك")

# Seconds a window's write waits for another computer's hold before it is refused as busy: as long
# as a hold that stopped being renewed needs to be taken over with the shipped 30 s stale time (the
# stale time and a second, a quarter more, and 2 s).
HOLD_WAIT = 40.5


def shared_folder():
    """The served folder and one mount per computer, from with-sshfs; None outside it."""
    served = os.environ.get("QALVENOR_SHARED_FOLDER")
    mounts = [m for m in os.environ.get("QALVENOR_SHARED_MOUNTS", "").split(":") if m]
    if not served or len(mounts) < 3:
        return None
    return served, mounts


class Copy(pw.Copy):
    """One running copy of the program on a computer, its window on the record tab."""

    def __init__(self, s, computer, program_path, cwd):
        self.computer = computer
        super().__init__(s, program_path, cwd, wrapper=[s.args.worker, "as-computer", computer],
                         name=computer)

    def host_name(self):
        """The host name that the running program sees."""
        return self.s.command(["nsenter", "--target", str(self.program.pid), "--uts",
                               "hostname"]).strip()


class Holder:
    """A process of another computer that holds the phone book, as a write does, until let go."""

    def __init__(self, s, computer, db):
        self.proc = subprocess.Popen([s.args.worker, "as-computer", computer, s.args.worker,
                                      "hold", db], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        try:
            said = self.read_line(15)
            assert said == "held", "the holder said %r: %s" % (said, self.proc.stderr.read())
        except BaseException:
            xs.end_process(self.proc)
            raise

    def read_line(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        assert ready, "the holder said nothing within %.0f s" % timeout
        return self.proc.stdout.readline().decode().strip()

    def let_go(self):
        self.proc.stdin.write(b"\n")
        self.proc.stdin.flush()
        assert self.read_line(15) == "let go", "the holder did not let go"
        assert self.proc.wait(timeout=15) == 0, "the holder failed: %s" % self.proc.stderr.read()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            xs.end_process(self.proc)
        self.proc.stdin.close()
        self.proc.stdout.close()
        self.proc.stderr.close()


class SharedBook:
    """The entries the file must hold: (row id, name, phone, address), the row id None for an
    entry added during the run, whose row id the program chose."""

    def __init__(self, s, served_db, reader_db):
        self.s = s
        self.served_db = served_db
        self.reader_db = reader_db
        self.entries = xs.phone_book(served_db)
        self.exports = 0

    def through_mount(self):
        """The entries (name, phone, address) as pc-3 reads them through its mount, in table order;
        an export gives a null as an empty field, read here as an empty text."""
        self.exports += 1
        target = os.path.join(self.s.work, "export-%d.csv" % self.exports)
        self.s.command([self.s.args.worker, "as-computer", PC3, self.s.args.db_tool, "export",
                        self.reader_db, target])
        with open(target, encoding="utf-8-sig", newline="") as f:
            rows = list(csv.reader(f))
        os.remove(target)
        assert rows[0] == ["Name", "phon", "ADDERSS"], "the export's header is %r" % rows[0]
        return [tuple(r) for r in rows[1:]]

    def texts(self):
        return [tuple(v or "" for v in e[1:]) for e in self.entries]

    def wait_stored(self, what, timeout=15):
        self.s.wait_until(lambda: self.through_mount() == self.texts(), timeout, what)

    def expect(self, what):
        actual = self.through_mount()
        assert actual == self.texts(), "%s: pc-3 reads %r, expected %r" % (what, actual,
                                                                           self.texts())

    def expect_served_file(self):
        """Once no program has the file open: exactly the entries expected, on the served folder,
        each entry kept from the start under its row id (a new entry may take the row id of one
        deleted)."""
        actual = xs.phone_book(self.served_db)
        known = {e[0] for e in self.entries if e[0] is not None}
        kept = [e for e in actual if e[0] in known]
        added = [e[1:] for e in actual if e[0] not in known]
        assert kept == [e for e in self.entries if e[0] is not None], (
            "the file holds %r, expected %r" % (actual, self.entries))
        assert added == [e[1:] for e in self.entries if e[0] is None], (
            "the file holds the added entries %r, expected %r" % (added, self.entries))


def on_shared_folder(s):
    served, mounts = shared_folder()
    assert not os.listdir(served), "the shared folder is not empty: %r" % os.listdir(served)
    made = os.path.join(s.make_dir("made"), "db1.mdb")
    s.make_sample_phone_book(made)
    shutil.copy2(made, os.path.join(served, "db1.mdb"))
    installed = os.path.basename(s.install_program(served))
    db_on = {pc: os.path.join(mount, "db1.mdb") for pc, mount in zip((PC1, PC2, PC3), mounts)}
    program_on = {pc: os.path.join(mount, installed) for pc, mount in zip((PC1, PC2), mounts)}
    book = SharedBook(s, os.path.join(served, "db1.mdb"), db_on[PC3])
    first = book.entries[0]
    elsewhere = s.make_dir("elsewhere")

    with s.step("three-windows-on-two-computers"):
        a1 = Copy(s, PC1, program_on[PC1], elsewhere)
        a2 = Copy(s, PC1, program_on[PC1], elsewhere)
        b = Copy(s, PC2, program_on[PC2], elsewhere)
        for copy in (a1, a2, b):
            assert copy.host_name() == copy.computer, (
                "the program runs as %r, not %r" % (copy.host_name(), copy.computer))
            copy.wait_boxes(first[1:], "%s shows the first entry" % copy.computer)
        book.expect("opening the phone book in three windows")
        s.screenshot_window(b.wid, os.path.join(s.screens, "window-on-pc-2.png"))

    with s.step("pc-1-adds"):
        a1.type_entry(ADDED_BY_A1)
        a1.press(pw.ADD)
        book.entries.append((None,) + ADDED_BY_A1)
        book.wait_stored("pc-1's new entry was stored")
        a1.wait_boxes(ADDED_BY_A1, "pc-1 shows its new entry")

    with s.step("pc-2-renames-the-first"):
        b.retype(pw.NAME_LABEL, RENAMED_BY_B)
        b.press(pw.EDIT)
        book.entries[0] = (first[0], RENAMED_BY_B, first[2], first[3])
        book.wait_stored("pc-2's rename was stored")

    with s.step("pc-1-edit-of-the-same-entry-refused"):
        a2.retype(pw.PHONE_LABEL, PHONE_OF_A2)
        a2.press(pw.EDIT)
        report = a2.report()
        assert pw.has_arabic(report), "the report is not in Arabic: %r" % report
        assert RENAMED_BY_B in report, "the report does not name the stored name: %r" % report
        book.expect("an edit of an entry another computer changed writes nothing")
        a2.wait_boxes((RENAMED_BY_B, PHONE_OF_A2, first[3]),
                      "the untouched name took pc-2's name, the phone kept pc-1's")

    with s.step("pc-1-edits-again"):
        a2.press(pw.EDIT)
        book.entries[0] = (first[0], RENAMED_BY_B, PHONE_OF_A2, first[3])
        book.wait_stored("pc-2's name and pc-1's phone were stored")
        a2.no_report()

    added = ADDED_BY_A1
    with s.step("pc-2-rereads-and-edits-pc-1s-entry"):
        b.press(pw.REFRESH)
        b.wait_boxes(book.entries[0][1:], "pc-2 re-read the first entry with pc-1's phone")
        b.press(pw.LAST)
        b.wait_boxes(added, "pc-2 shows the entry pc-1 added")
        b.retype(pw.ADDRESS_LABEL, ADDRESS_OF_B)
        b.press(pw.EDIT)
        added = (added[0], added[1], ADDRESS_OF_B)
        book.entries[-1] = (None,) + added
        book.wait_stored("pc-2's edit of pc-1's entry was stored")

    with s.step("pc-1-delete-of-an-entry-changed-elsewhere-refused"):
        a1.press(pw.DELETE)
        report = a1.report()
        assert pw.has_arabic(report), "the report is not in Arabic: %r" % report
        book.expect("a delete of an entry another computer changed deletes nothing")
        a1.wait_boxes(added, "pc-1 shows the entry as pc-2 stored it")

    with s.step("pc-1-deletes"):
        a1.press(pw.DELETE)
        book.entries.pop()
        book.wait_stored("pc-1's second press deleted the entry")
        a1.no_report()

    with s.step("pc-1-write-refused-while-pc-3-holds"):
        a1.press(pw.REFRESH)
        a1.wait_boxes(book.entries[0][1:], "pc-1 re-read the first entry")
        typed = list(book.entries[0][1:])
        typed[2] = ADDRESS_WHILE_HELD
        a1.retype(pw.ADDRESS_LABEL, ADDRESS_WHILE_HELD)
        with Holder(s, PC3, db_on[PC3]) as holder:
            a1.press(pw.EDIT)
            pressed = time.monotonic()
            # While it waits, a notice names the computer that holds the phone book (found by its
            # window title: the program cannot answer accessibility calls while it waits).
            notice = s.wait_until(
                lambda: [t for t in map(s.window_title, s.visible_windows(a1.program.pid))
                         if PC3 in t],
                15, "a notice named the computer that holds the phone book")
            assert pw.has_arabic(notice[0]), "the notice is not in Arabic: %r" % notice
            s.screenshot("%02d-notice-while-pc-3-holds" % s.step_number)
            report = a1.report(timeout=HOLD_WAIT + 20)
            waited = time.monotonic() - pressed
            assert pw.has_arabic(report), "the report is not in Arabic: %r" % report
            assert PC3 in report, "the report does not name the computer holding it: %r" % report
            assert waited >= HOLD_WAIT - 0.5, "refused after %.1f s, before the wait" % waited
            with open(book.served_db + ".lock", "rb") as f:
                lock = f.read()
            assert b"host=%s\n" % PC3.encode() in lock, "the lock file reads %r" % lock
            a1.activate()
            a1.window.hold_boxes(pw.shown(typed), "pc-1's boxes keep what was typed")
            holder.let_go()
        book.expect("a write refused as busy stores nothing")

    with s.step("pc-1-writes-once-let-go"):
        a1.press(pw.EDIT)
        book.entries[0] = (book.entries[0][0],) + tuple(typed)
        book.wait_stored("pc-1's edit was stored once pc-3 let go")
        a1.no_report()

    last = book.entries[-1]
    with s.step("pc-1-and-pc-2-write-while-pc-3-holds-and-both-land"):
        b.type_entry(ADDED_BY_B)
        a2.press(pw.REFRESH)
        a2.wait_boxes(book.entries[0][1:], "pc-1's second window re-read the first entry")
        a2.press(pw.LAST)
        a2.wait_boxes(last[1:], "pc-1's second window shows the last entry")
        with Holder(s, PC3, db_on[PC3]) as holder:
            b.press(pw.ADD)
            pressed = time.monotonic()
            a2.press(pw.DELETE)
            time.sleep(max(0.0, 1.0 - (time.monotonic() - pressed)))
            with open(book.served_db + ".lock", "rb") as f:
                lock = f.read()
            assert b"host=%s\n" % PC3.encode() in lock, "the lock file reads %r" % lock
            holder.let_go()
        book.entries.remove(last)
        book.entries.append((None,) + ADDED_BY_B)
        book.wait_stored("both writes made while pc-3 held the phone book were stored")
        b.wait_boxes(ADDED_BY_B, "pc-2 shows its new entry")
        a2.wait_boxes(book.entries[0][1:], "pc-1's second window shows the first entry")
        for copy in (b, a2):
            copy.no_report()

    with s.step("all-closed"):
        for copy in (a1, a2, b):
            copy.no_report()
            copy.close()
        left = sorted(os.listdir(served))
        assert left == sorted(["db1.mdb", installed]), "the shared folder holds %r" % left
        assert xs.integrity(book.served_db) == ["ok"], (
            "integrity check: %r" % xs.integrity(book.served_db))
        book.expect_served_file()


class ImportLoop(threading.Thread):
    """`qalvenor-db import` runs of one-entry CSV files, one after another, on a computer until
    stopped: the names it got acknowledged and those it was refused."""

    def __init__(self, s, computer, db):
        super().__init__(daemon=True)
        self.s, self.computer, self.db = s, computer, db
        self.acknowledged, self.refused, self.refusals = [], [], []
        self.stopping = threading.Event()

    def run(self):
        n = 0
        while not self.stopping.is_set():
            n += 1
            name = "import-%s-%d" % (self.computer, n)
            source = os.path.join(self.s.work, name + ".csv")
            with open(source, "w", encoding="utf-8", newline="") as f:
                csv.writer(f).writerows([["Name", "phon", "ADDERSS"],
                                         [name, "06%08d" % n, self.computer]])
            result = subprocess.run([self.s.args.worker, "as-computer", self.computer,
                                     self.s.args.db_tool, "import", source, self.db],
                                    capture_output=True, text=True, timeout=120)
            os.remove(source)
            if result.returncode == 0:
                self.acknowledged.append(name)
            else:
                self.refused.append(name)
                self.refusals.append((result.stdout + result.stderr).strip()[:300])
            time.sleep(0.05)

    def stop(self):
        self.stopping.set()
        self.join(150)


def stored_names(db):
    """The names in the file as it stands on the served folder; None while it cannot be read."""
    try:
        return {e[1] for e in xs.phone_book(db)}
    except AssertionError:
        return None


def add_outcome(s, copy, name, served_db, timeout=60):
    """After Add was pressed: "stored" once the name is in the file and no report came, or the
    report's text when the window reported the Add as failed."""
    def outcome():
        reports = [n for n in copy.window.tree()
                   if n.depth == 1 and n.showing and n.role in pw.REPORT_ROLES]
        if reports:
            return "report"
        names = stored_names(served_db)
        return "stored" if names and name in names else None
    if s.wait_until(outcome, timeout, "%s's Add of %s was stored or reported" % (
            copy.computer, name)) == "report":
        return copy.report()
    time.sleep(0.5)
    copy.no_report()
    return "stored"


def writers_on_shared_folder(s):
    """Two windows on two computers add entries through their buttons while `qalvenor-db import`
    loops run on a third computer and on the served folder itself: every Add and import that was
    not reported as failed is in the file, none that was reported is, the file is sound and
    nothing is left beside it."""
    served, mounts = shared_folder()
    kind = os.environ.get("QALVENOR_SHARE_KIND", "sshfs")
    assert not os.listdir(served), "the shared folder is not empty: %r" % os.listdir(served)
    made = os.path.join(s.make_dir("made"), "db1.mdb")
    s.make_sample_phone_book(made)
    served_db = os.path.join(served, "db1.mdb")
    shutil.copy2(made, served_db)
    before = stored_names(served_db)
    installed = os.path.basename(s.install_program(served))
    elsewhere = s.make_dir("elsewhere")
    loops = [ImportLoop(s, PC3, os.path.join(mounts[2], "db1.mdb")),
             ImportLoop(s, SERVER, served_db)]

    with s.step("two-windows-on-two-computers"):
        copies = [Copy(s, pc, os.path.join(mount, installed), elsewhere)
                  for pc, mount in zip((PC1, PC2), mounts)]
    window_stored, window_refused, reports = [], [], []
    began = time.monotonic()
    try:
        for loop in loops:
            loop.start()
        with s.step("windows-add-while-imports-run"):
            for n in range(WINDOW_ROUNDS):
                for copy in copies:
                    name = "%s-%d" % (copy.computer, n)
                    if n == 0:
                        copy.type_entry((name, "0500000000", copy.computer))
                    else:
                        # The phone and address boxes keep what the first round typed: typing,
                        # one key at a time, is most of a round's time.
                        copy.retype(pw.NAME_LABEL, name)
                    copy.press(pw.ADD)
                    said = add_outcome(s, copy, name, served_db)
                    if said == "stored":
                        window_stored.append(name)
                    else:
                        assert pw.has_arabic(said), "the report is not in Arabic: %r" % said
                        window_refused.append(name)
                        reports.append(said)
    finally:
        for loop in loops:
            loop.stop()
    seconds = time.monotonic() - began

    with s.step("all-closed-and-checked"):
        for copy in copies:
            copy.close()
        left = sorted(os.listdir(served))
        names = stored_names(served_db)
        acknowledged = window_stored + [n for loop in loops for n in loop.acknowledged]
        refused = window_refused + [n for loop in loops for n in loop.refused]
        lost = sorted(set(acknowledged) - (names or set()))
        stored_refused = sorted(set(refused) & (names or set()))
        unexpected = sorted((names or set()) - set(acknowledged) - set(refused) - before)
        print("FIGURE e2e shared-folder %s writers: 2 windows on 2 computers (%d Adds pressed "
              "each) + qalvenor-db import loops on a third computer and on the server's own disk, "
              "%.0f s: window Adds %d stored, %d reported; imports %s; %d acknowledged writes "
              "lost, %d refused stored, %d unexpected; integrity %s; left beside it: %r" % (
                  kind, WINDOW_ROUNDS, seconds, len(window_stored), len(window_refused),
                  ", ".join("%s %d acknowledged %d refused" % (loop.computer,
                                                               len(loop.acknowledged),
                                                               len(loop.refused))
                            for loop in loops),
                  len(lost), len(stored_refused), len(unexpected), xs.integrity(served_db),
                  [f for f in left if f not in ("db1.mdb", installed)]), flush=True)
        for said in reports[:2] + [r for loop in loops for r in loop.refusals[:1]]:
            print("a refusal: %s" % said.replace("\n", " / "), flush=True)
        assert names is not None, "the phone book cannot be read"
        assert not lost, "acknowledged writes are not in the file: %r" % lost
        assert not stored_refused, "writes reported as failed are in the file: %r" % stored_refused
        assert not unexpected, "the file holds entries nobody wrote: %r" % unexpected
        assert xs.integrity(served_db) == ["ok"], "integrity: %r" % xs.integrity(served_db)
        assert left == sorted(["db1.mdb", installed]), "the shared folder holds %r" % left
        for loop in loops:
            assert loop.acknowledged, "no import on %s got through: %r" % (loop.computer,
                                                                           loop.refusals[:1])
        assert window_stored, "no window's Add got through: %r" % reports[:1]


def main():
    if shared_folder() is None and os.environ.get(xs.DRIVER_FLAG) != "1":
        print("no shared mounts: run through tests/reliability/with-sshfs 3 or with-smb 3",
              flush=True)
        sys.exit(1 if os.environ.get("CI") else 77)
    xs.run({"shared-folder": on_shared_folder, "writers": writers_on_shared_folder})


if __name__ == "__main__":
    main()
