"""Start-up of the built program as a user starts it: copied into a directory of its own with its
phone book beside it and started from another working directory; its name search while a large
phone book is still being read behind the shown window; and its report when the phone book is
missing, is not one, or breaks while its entries are read behind the shown window."""

import hashlib
import os
import shutil

import phonebook_window as pw
import x11session as xs


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def opens_on_first_entry(s):
    with s.step("window-opens"):
        program_path, db = s.install_with_sample()
        app = os.path.dirname(db)
        elsewhere = s.make_dir("elsewhere")
        entries = xs.phone_book(db)
        assert entries, "the sample phone book has no entry"
        before = digest(db)

        program = s.launch(program_path, elsewhere)
        wid = s.wait_window(program, pw.TITLE)
        s.wait_accessible(program)
        window = pw.Window(s, program, wid)
        s.wait_until(lambda: window.selected_tab() == pw.SEARCH_TAB, 10,
                     "the search tab was selected")
        window.wait_boxes({label: "" for label in pw.BOX_LABELS}, "the search tab opens empty")

    with s.step("record-tab-shows-first-entry"):
        window.open_tab(pw.RECORD_TAB)
        window.wait_boxes(pw.shown(entries[0][1:]), "the record tab shows the first entry")

    with s.step("closed"):
        s.activate(wid)
        s.keys("alt+F4")
        status = program.wait_exit(15)
        assert status == 0, "the program ended with status %d" % status
        assert digest(db) == before, "opening and closing changed the phone book"
        names = sorted(["db1.mdb", os.path.basename(program_path)])
        assert xs.files_under(app) == names, "files beside the program: %r" % xs.files_under(app)
        assert xs.files_under(elsewhere) == [], "files in the working directory: %r" % (
            xs.files_under(elsewhere))


def large_phone_book(db, count):
    """A phone book that the program reads for a while behind its shown window: the second entry
    is named "b", the last one "z", the others "name N"."""
    xs.sqlite_exec(db, 'CREATE TABLE "PHON" ("ID" INTEGER PRIMARY KEY, "Name" TEXT, "phon" TEXT, '
                   '"ADDERSS" TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 '
                   'FROM n WHERE i < %d) INSERT INTO "PHON" ("Name", "phon", "ADDERSS") '
                   "SELECT CASE i WHEN 2 THEN 'b' WHEN %d THEN 'z' ELSE 'name ' || i END, "
                   "'0' || i, 'street ' || i FROM n" % (count, count))


def answers_while_reading(s):
    count = 600000
    found = lambda name, i: {pw.NAME_LABEL: name, pw.PHONE_LABEL: "0%d" % i,
                             pw.ADDRESS_LABEL: "street %d" % i}
    with s.step("early-answer"):
        app = s.make_dir("app")
        program_path = s.install_program(app)
        db = os.path.join(app, "db1.mdb")
        large_phone_book(db, count)
        before = digest(db)
        program = s.launch(program_path, app)
        wid = s.wait_window(program, pw.TITLE)
        s.activate(wid)
        # Into the name box right away: the last entry's name, then the second one's, which was
        # read before the window showed and is the answer while the rest is read.
        s.keys("Tab", "z", "BackSpace", "b")
        s.wait_accessible(program)
        window = pw.Window(s, program, wid)
        window.wait_boxes(found("b", 2), "the second entry is found")

    with s.step("late-answer"):
        s.keys("BackSpace", "z")
        window.wait_boxes(found("z", count), "the last entry is found", timeout=30)
        s.keys("BackSpace", "q")
        window.wait_boxes({pw.NAME_LABEL: "q", pw.PHONE_LABEL: "", pw.ADDRESS_LABEL: ""},
                          "a missing name finds nothing")

    with s.step("closed"):
        s.keys("alt+F4")
        status = program.wait_exit(15)
        assert status == 0, "the program ended with status %d" % status
        assert digest(db) == before, "searching changed the phone book"


def write_bytes(content):
    def make(db):
        with open(db, "wb") as f:
            f.write(content)
    return make


def make_sqlite(sql):
    return lambda db: xs.sqlite_exec(db, sql)


def damaged_behind_the_first_entries(db):
    """A phone book whose first entries read well and whose last table page is damaged: the
    program reads it behind its shown window, and the read breaks there."""
    xs.sqlite_exec(db, 'CREATE TABLE "PHON" ("ID" INTEGER PRIMARY KEY, "Name" TEXT, "phon" TEXT, '
                   '"ADDERSS" TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 '
                   'FROM n WHERE i < 20000) INSERT INTO "PHON" ("Name", "phon", "ADDERSS") '
                   "SELECT 'name ' || i, '0' || i, 'street ' || i FROM n")
    with open(db, "rb") as f:
        content = bytearray(f.read())
    page = int.from_bytes(content[16:18], "big")
    page = 65536 if page == 1 else page
    # The last leaf page of a table (type 13); page 1 holds the schema.
    leaves = [n for n in range(1, len(content) // page) if content[n * page] == 13]
    assert leaves, "the phone book has no table leaf page past the first"
    at = leaves[-1] * page
    content[at:at + page] = bytes((n * 37 + 11) % 251 for n in range(page))
    with open(db, "wb") as f:
        f.write(bytes(content))


# A phone book that start-up must refuse: (case, what makes db1.mdb or None for no file, a word
# of the next step that the report must show). The folder's name holds what a shell would expand.
REFUSED = [
    ("missing", None, "create"),
    ("not-a-database", write_bytes(b"This is not a phone book.\n" * 40), "qalvenor-db import"),
    ("folder", os.mkdir, "db1.mdb"),
    ("damaged", write_bytes(b"SQLite format 3\x00" + b"\x01" * 100), "check"),
    ("no-table", make_sqlite('CREATE TABLE "OTHER" ("Name" TEXT)'), "db1.mdb"),
    ("damaged-behind", damaged_behind_the_first_entries, "check"),
]
# The cases whose failure comes once the window is shown: its first entries read well.
SHOWN_FIRST = {"damaged-behind"}


def tree_digest(path):
    if os.path.isdir(path):
        return sorted(os.listdir(path))
    return digest(path)


def reports_start_up_failure(s):
    for case, make, next_step in REFUSED:
        with s.step("%s-report-shown" % case):
            app = s.make_dir("app %s it's a \"$HOME\" `folder`" % case)
            program_path = s.install_program(app)
            db = os.path.join(app, "db1.mdb")
            if make is not None:
                make(db)
            before = tree_digest(db) if make is not None else None
            expected_files = xs.files_under(app)
            elsewhere = s.make_dir("elsewhere-" + case)

            program = s.launch(program_path, elsewhere)
            s.wait_until(lambda: s.visible_windows(program.pid), 20, "a window appeared")
            s.wait_accessible(program)
            _, _, texts = pw.report_shown(s, program)
            report = "\n".join(texts)
            assert pw.has_arabic(report), "the report has no Arabic summary: %r" % report
            assert db in report, "the report does not name the file: %r" % report
            assert next_step in report, "the report lacks its next step %r: %r" % (next_step,
                                                                               report)
            assert "failed" not in report, "the store's English shows: %r" % report
            s.wait_until(lambda: len(s.visible_windows(program.pid)) == 1, 10,
                         "the report alone is shown")
            if case not in SHOWN_FIRST:
                window = pw.Window(s, program, None)
                assert not window.nodes("push button", pw.NEXT), "the main window is shown"
            s.wait_until(lambda: program.stderr().strip(), 10, "the failure went to stderr")
            lines = [line.strip() for t in texts for line in t.splitlines() if "db1.mdb" in line]
            assert any(line in program.stderr() for line in lines), (
                "standard error %r lacks the report's line %r" % (program.stderr(), lines))

        with s.step("%s-report-closed" % case):
            pw.close_report(s, program)
            status = program.wait_exit(15)
            assert status != 0, "the program ended with status 0 after a failed start-up"
            assert xs.files_under(app) == expected_files, "files beside the program: %r" % (
                xs.files_under(app))
            assert xs.files_under(elsewhere) == [], "files in the working directory: %r" % (
                xs.files_under(elsewhere))
            if make is not None:
                assert tree_digest(db) == before, "the refused file was changed"

        if case == "missing":
            with s.step("missing-the-command-shown-makes-the-phone-book"):
                commands = [line for line in report.splitlines() if "qalvenor-db' create" in line]
                assert len(commands) == 1, "no create command in %r" % report
                # The program's folder holds the companion, as an installed program's does.
                shutil.copy2(s.args.db_tool, os.path.join(app, "qalvenor-db"))
                s.command(["/bin/sh", "-c", commands[0]], timeout=30)
                assert os.path.isfile(db), "the command made no phone book"
                program = s.launch(program_path, elsewhere)
                wid = s.wait_window(program, pw.TITLE)
                s.activate(wid)
                s.keys("alt+F4")
                assert program.wait_exit(15) == 0, "the program did not open the new phone book"


if __name__ == "__main__":
    xs.run({"opens": opens_on_first_entry, "refused": reports_start_up_failure,
            "reading": answers_while_reading})
