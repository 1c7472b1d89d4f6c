"""Start-up of the built program as a user starts it: copied into a directory of its own with its
phone book beside it and started from another working directory; and its report when the phone
book is missing or is not one."""

import hashlib
import os
import shutil

import phonebook_window as pw
import x11session as xs


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def has_arabic(text):
    return any("\u0600" <= ch <= "\u06ff" for ch in text)


def opens_on_first_entry(s):
    with s.step("window-opens"):
        made = os.path.join(s.make_dir("made"), "db1.mdb")
        s.make_sample_phone_book(made)
        app = s.make_dir("app")
        program_path = s.install_program(app)
        db = os.path.join(app, "db1.mdb")
        shutil.copy2(made, db)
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


# A phone book that start-up must refuse: (case, bytes of db1.mdb or None for no file).
REFUSED = [
    ("missing", None),
    ("not-a-database", b"This is not a phone book.\n" * 40),
]


def report_box(window):
    """The texts of the message box on screen, once it is there."""
    def texts():
        tree = window.tree()
        if not any(n.showing and n.role in ("alert", "dialog") for n in tree):
            return None
        return [n.name for n in tree if n.showing and n.role == "label" and n.name]
    return window.session.wait_until(texts, 20, "the report box appeared")


def reports_start_up_failure(s):
    for case, content in REFUSED:
        with s.step("%s-report-shown" % case):
            app = s.make_dir("app-" + case)
            program_path = s.install_program(app)
            db = os.path.join(app, "db1.mdb")
            if content is not None:
                with open(db, "wb") as f:
                    f.write(content)
            expected_files = xs.files_under(app)
            elsewhere = s.make_dir("elsewhere-" + case)

            program = s.launch(program_path, elsewhere)
            s.wait_until(lambda: s.visible_windows(program.pid), 20, "a window appeared")
            s.wait_accessible(program)
            wid = s.visible_windows(program.pid)[0]
            window = pw.Window(s, program, wid)
            texts = report_box(window)
            report = "\n".join(texts)
            assert has_arabic(report), "the report has no Arabic summary: %r" % report
            assert "db1.mdb" in report, "the report does not name the file: %r" % report
            assert len(s.visible_windows(program.pid)) == 1, "more than the report is shown"
            assert not window.nodes("push button", pw.NEXT), "the main window is shown"
            detail = [t for t in texts if "db1.mdb" in t]
            s.wait_until(lambda: program.stderr().strip(), 10, "the failure went to stderr")
            assert any(line.strip() in program.stderr() for t in detail
                       for line in t.splitlines() if "db1.mdb" in line), (
                "standard error %r lacks the report's line %r" % (program.stderr(), detail))

        with s.step("%s-report-closed" % case):
            buttons = window.nodes("push button")
            assert len(buttons) == 1, "the report has %d buttons" % len(buttons)
            s.activate(wid)
            s.click_screen(*buttons[0].center())
            status = program.wait_exit(15)
            assert status != 0, "the program ended with status 0 after a failed start-up"
            assert xs.files_under(app) == expected_files, "files beside the program: %r" % (
                xs.files_under(app))
            assert xs.files_under(elsewhere) == [], "files in the working directory: %r" % (
                xs.files_under(elsewhere))
            if content is not None:
                with open(db, "rb") as f:
                    assert f.read() == content, "the refused file was changed"


if __name__ == "__main__":
    xs.run({"opens": opens_on_first_entry, "refused": reports_start_up_failure})
