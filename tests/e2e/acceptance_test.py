"""The built program used as a person uses it: real X input under a real window manager, the window
read back through the accessibility bus as a screen reader reads it, and the phone book file
checked with a connection of its own after every step."""

import os
import shutil
import time

import phonebook_window as pw
import x11session as xs

NEW_ENTRY = ("ريم عبد الله", "0551234567", "شارع الملك فهد، الرياض")
NEW_PHONE = "0559876543"
ABSENT_NAME = "اسم غير موجود"
CHANGED_ELSEWHERE = "0112223333"  # a phone number that another program writes


class PhoneBookUnderTest:
    def __init__(self, s):
        self.s = s
        made = os.path.join(s.make_dir("made"), "db1.mdb")
        s.make_sample_phone_book(made)
        self.app = s.make_dir("app")
        self.program_path = s.install_program(self.app)
        self.db = os.path.join(self.app, "db1.mdb")
        shutil.copy2(made, self.db)
        self.entries = xs.phone_book(self.db)  # what the file should hold; kept up to date
        self.window = None

    def expect_file(self, what):
        actual = xs.phone_book(self.db)
        assert actual == self.entries, "%s: the file holds %r, expected %r" % (
            what, actual, self.entries)

    def entry(self, index):
        return self.entries[index][1:]

    def save_window_shot(self, name):
        """The window alone, with its frame, for the README."""
        self.s.screenshot_window(self.window.wid, os.path.join(self.s.screens, name))


def check_layout(window):
    """Every control found by its caption or label name, at the place that the layout gives it."""
    client = window.client()
    assert client[2:] == pw.CLIENT_SIZE, "client area %r, expected %r" % (client[2:],
                                                                         pw.CLIENT_SIZE)
    tree = window.tree()
    top = window.top(tree)
    assert top.rect[2:] == pw.CLIENT_SIZE, "the window's node is %r" % (top.rect,)
    wrong = []

    def expect(node_rect, expected, what):
        if node_rect != expected:
            wrong.append("%s at %r, expected %r" % (what, node_rect, expected))

    for caption in pw.BUTTONS:
        node = window.node("push button", caption, tree)
        expect(node.rect_in(top), pw.button_px(caption), "button %r" % caption)
    for tab in (pw.RECORD_TAB, pw.SEARCH_TAB):
        window.node("page tab", tab, tree)
    tab = window.selected_tab()
    for label, twips in pw.LABELS[tab]:
        node = window.node("label", label, tree)
        expect(node.rect_in(top), pw.label_px(twips), "label %r" % label)
        box = window.node("text", label, tree)
        expect(box.rect_in(top), pw.box_px(label), "box named %r" % label)
    rects = {n.rect_in(top) for n in tree if n.showing}
    for rect, what in ((pw.TAB_CONTROL_PX, "the tab control"), (pw.FRAME_PX, "the frame")):
        if rect not in rects:
            wrong.append("no control at %r for %s" % (rect, what))
    assert not wrong, "; ".join(wrong)


def check_hints(s, wid):
    actions = s.window_property(wid, "_NET_WM_ALLOWED_ACTIONS")
    assert "_NET_WM_ACTION_MINIMIZE" in actions, "no minimize action: %s" % actions
    assert "_NET_WM_ACTION_MAXIMIZE" not in actions, "a maximize action: %s" % actions
    assert "_NET_WM_ACTION_RESIZE" in actions, "not resizable: %s" % actions
    hints = s.window_property(wid, "WM_NORMAL_HINTS")
    sizes = {}
    for line in hints.splitlines():
        for kind in ("minimum", "maximum"):
            if "%s size:" % kind in line:
                w, _, h = line.split(":", 1)[1].split()
                sizes[kind] = (int(w), int(h))
    assert "maximum" not in sizes or sizes["maximum"] != sizes.get("minimum"), (
        "a fixed size: %s" % hints)


def try_to_maximize(s, wid):
    """The window manager's maximize key and a double click on the title bar leave the size."""
    x, y, _, _ = s.client_geometry(wid)
    _, _, top, _ = s.frame_extents(wid)
    s.activate(wid)
    s.keys("alt+F10")
    s.command(["xdotool", "mousemove", str(x + pw.CLIENT_SIZE[0] // 2), str(y - top // 2),
               "click", "--repeat", "2", "--delay", "80", "1"])
    time.sleep(0.5)
    size = s.client_geometry(wid)[2:]
    assert size == pw.CLIENT_SIZE, "the window was maximized to %r" % (size,)


def acceptance(s):
    book = PhoneBookUnderTest(s)
    elsewhere = s.make_dir("elsewhere")
    assert len(book.entries) >= 4, "the sample phone book has too few entries to walk through"
    assert all(e[1] != NEW_ENTRY[0] and e[1] != ABSENT_NAME for e in book.entries)

    step = s.step
    with step("opened"):
        program = s.launch(book.program_path, elsewhere)
        wid = s.wait_window(program, pw.TITLE)
        s.wait_accessible(program)
        window = book.window = pw.Window(s, program, wid)
        s.wait_until(lambda: window.selected_tab() == pw.SEARCH_TAB, 10,
                     "the search tab was selected")
        window.wait_boxes(pw.shown((None, None, None)), "the search tab opens empty")
        tree = window.tree()
        focused = [n for n in tree if n.acc.getState().contains(xs.atspi().STATE_FOCUSED)
                   and n.role != "page tab"]
        assert focused and all(window.place(n, tree)[:2] == pw.TAB_CONTROL_PX[:2]
                               for n in focused), (
            "the focus is not on the tab control: %r" % [n.describe() for n in focused])
        check_hints(s, wid)
        check_layout(window)
        try_to_maximize(s, wid)
        book.expect_file("start-up")

    with step("record-tab"):
        window.open_tab(pw.RECORD_TAB)
        window.wait_boxes(pw.shown(book.entry(0)), "the record tab shows the first entry")
        check_layout(window)
        book.expect_file("selecting the record tab")
        book.save_window_shot("window-record.png")

    last = len(book.entries) - 1
    for name, button, index in (("next", pw.NEXT, 1), ("last", pw.LAST, last),
                                ("previous", pw.PREVIOUS, last - 1), ("first", pw.FIRST, 0),
                                ("previous-on-first", pw.PREVIOUS, 0)):
        with step(name):
            window.press(button)
            window.hold_boxes(pw.shown(book.entry(index)), "%s shows entry %d" % (name, index))
            book.expect_file(name)

    with step("add"):
        for label, text in zip(pw.BOX_LABELS, NEW_ENTRY):
            window.retype_box(label, text)
        book.expect_file("typing into the record tab")
        window.press(pw.ADD)
        s.wait_until(lambda: len(xs.phone_book(book.db)) == len(book.entries) + 1, 10,
                     "the new entry was stored")
        new_id = xs.phone_book(book.db)[-1][0]
        book.entries.append((new_id,) + NEW_ENTRY)
        book.expect_file("add")
        window.wait_boxes(pw.shown(NEW_ENTRY), "the record tab shows the new entry")

    with step("search-finds-new-entry"):
        window.open_tab(pw.SEARCH_TAB)
        window.retype_box(pw.NAME_LABEL, NEW_ENTRY[0])
        window.wait_boxes(pw.shown(NEW_ENTRY), "the search shows the new entry")
        caret = window.caret(pw.NAME_LABEL)
        assert caret == len(NEW_ENTRY[0]), "the caret moved to %d after the match" % caret
        book.expect_file("search")
        book.save_window_shot("window-search.png")

    with step("edit"):
        window.open_tab(pw.RECORD_TAB)
        window.wait_boxes(pw.shown(NEW_ENTRY), "the record tab shows the found entry")
        window.retype_box(pw.PHONE_LABEL, NEW_PHONE)
        window.press(pw.EDIT)
        edited = (new_id, NEW_ENTRY[0], NEW_PHONE, NEW_ENTRY[2])
        s.wait_until(lambda: xs.phone_book(book.db)[-1] == edited, 10, "the edit was stored")
        book.entries[-1] = edited
        book.expect_file("edit")
        window.wait_boxes(pw.shown(edited[1:]), "the record tab shows the entry as stored")

    with step("delete"):
        window.press(pw.DELETE)
        s.wait_until(lambda: len(xs.phone_book(book.db)) == len(book.entries) - 1, 10,
                     "the entry was deleted")
        book.entries.pop()
        book.expect_file("delete")
        window.wait_boxes(pw.shown(book.entry(0)), "the record tab shows the first entry")

    with step("search-finds-nothing"):
        window.open_tab(pw.SEARCH_TAB)
        window.wait_boxes(pw.shown(NEW_ENTRY), "the search tab keeps the last result")
        window.retype_box(pw.NAME_LABEL, ABSENT_NAME)
        window.wait_boxes({pw.NAME_LABEL: ABSENT_NAME, pw.PHONE_LABEL: "", pw.ADDRESS_LABEL: ""},
                          "a name that matches nothing empties the phone and address")
        book.expect_file("a search that found nothing")

    with step("delete-without-entry-reported"):
        window.open_tab(pw.RECORD_TAB)
        window.wait_boxes(pw.shown(book.entry(0)), "the record tab keeps the entry it showed")
        window.press(pw.DELETE)
        _, _, texts = pw.report_shown(s, program)
        assert pw.has_arabic("".join(texts)), "the report is not in Arabic: %r" % texts
        s.screenshot("%02d-report-box" % s.step_number)
        pw.close_report(s, program, wid)
        book.expect_file("a delete with no current entry")
        window.hold_boxes(pw.shown(book.entry(0)), "the record tab is unchanged")

    with step("refresh-shows-change-made-elsewhere"):
        first_id = book.entries[0][0]
        xs.sqlite_exec(book.db, "UPDATE \"PHON\" SET \"phon\" = '%s' WHERE rowid = %d" % (
            CHANGED_ELSEWHERE, first_id))
        book.entries[0] = (first_id, book.entries[0][1], CHANGED_ELSEWHERE, book.entries[0][3])
        window.press(pw.REFRESH)
        window.wait_boxes(pw.shown(book.entry(0)), "the record tab shows the re-read entry")
        book.expect_file("refresh")

    with step("made-smaller"):
        def places():
            return {n.name: window.place(n) for n in window.nodes("push button", showing=False)
                    if n.name in pw.BUTTONS}
        before = places()
        s.command(["xdotool", "windowsize", "--sync", str(wid), "300", "200"])
        assert window.client()[2:] == (300, 200), "the window is %r" % (window.client()[2:],)
        s.wait_until(lambda: window.top().rect[2:] == (300, 200), 10, "the window was resized")
        assert places() == before, "the buttons moved: %r, were %r" % (places(), before)

    with step("closed-by-window-manager"):
        s.activate(wid)
        s.keys("alt+F4")
        status = program.wait_exit(15)
        assert status == 0, "the program ended with status %d" % status
        assert xs.integrity(book.db) == ["ok"], "integrity check: %r" % xs.integrity(book.db)
        book.expect_file("after closing")
        assert xs.files_under(elsewhere) == [], "files in the working directory: %r" % (
            xs.files_under(elsewhere))


if __name__ == "__main__":
    xs.run({"acceptance": acceptance})
