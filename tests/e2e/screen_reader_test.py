"""The window as a blind user hears it through Orca: driven with the keyboard alone, each key press
followed by what Orca said after it.

With QALVENOR_SCREEN_READER_RECORD=1 a failed check is printed and the walk goes on, to record
what Orca says at every step."""

import os

import phonebook_window as pw
import screen_reader
import x11session as xs

RECORD = os.environ.get("QALVENOR_SCREEN_READER_RECORD") == "1"

FOUND = 15  # row of the entry that the search finds, counted from 0
ABSENT_NAME = "زيد"
NO_SUCH_NAME = "لا يوجد سجل بهذا الاسم"
# The start-up report's details: the toolkit's button that shows them, their box's name and the
# words they begin with.
DETAILS_BUTTON = "أظهر"
DETAILS_NAME = "التفاصيل"
DETAILS_FIRST_WORDS = "ما حدث: تعذر فتح دفتر الهاتف"
# What an editing command did, said before the entry it landed on.
DONE = {
    pw.ADD: "تمت إضافة السجل",
    pw.EDIT: "تم حفظ السجل",
    pw.DELETE: "تم حذف السجل",
    pw.REFRESH: "تمت إعادة قراءة دفتر الهاتف",
}


def check(condition, message):
    if condition:
        return
    if RECORD:
        print("CHECK FAILED: %s" % message, flush=True)
        return
    raise AssertionError(message)


class Listener:
    """Presses keys in the window and tells what Orca said after them."""

    def __init__(self, s, reader):
        self.s = s
        self.reader = reader

    def after(self, action, until=None):
        mark = self.reader.mark()
        action()
        try:
            spoken = self.reader.settle(mark, until=until if not RECORD else None,
                                        quiet=1.5 if RECORD else 0.5)
        except AssertionError:
            if not RECORD:
                raise
            spoken = self.reader.said(mark)
        print("  Orca said: %s" % " | ".join(spoken).replace("\n", " / "), flush=True)
        return spoken

    def keys(self, *names, until=None):
        return self.after(lambda: self.s.keys(*names), until=until)


def said_anywhere(spoken, text):
    return any(text in line for line in spoken)


def last_says_whole(spoken, text):
    """The last thing said of a box's text has all of it, up to the last character: the words
    said last are what a user remembers."""
    told = [line for line in spoken if text[:-1] in line]
    return bool(told) and text in told[-1]


def entry_said(spoken, entry, done=None):
    """One utterance with what the command did (when given), then the entry's name, then its
    phone."""
    for line in spoken:
        at = line.find(done) if done else 0
        name = line.find(entry[1], at) if at >= 0 else -1
        if name >= 0 and line.find(entry[2], name + len(entry[1])) >= 0:
            return True
    return False


def screen_reader_walk(s):
    program_path, db = s.install_with_sample()
    entries = xs.phone_book(db)
    found = entries[FOUND]
    assert all(e[1] != ABSENT_NAME for e in entries)
    reader = screen_reader.ScreenReader(s)
    os.environ.update(LANG=screen_reader.ARABIC_LOCALE, LC_ALL=screen_reader.ARABIC_LOCALE)
    try:
        walk(s, reader, program_path, entries, found)
    finally:
        reader.stop()


def walk(s, reader, program_path, entries, found):
    hear = Listener(s, reader)
    step = s.step
    with step("orca-started"):
        reader.start()

    with step("window-opened"):
        mark = reader.mark()
        program = s.launch(program_path, os.path.dirname(program_path))
        wid = s.wait_window(program, pw.TITLE)
        s.wait_accessible(program)
        window = pw.Window(s, program, wid)
        s.activate(wid)
        spoken = reader.settle(mark, until=lambda said: said_anywhere(said, pw.TITLE))
        print("  Orca said: %s" % " | ".join(spoken).replace("\n", " / "), flush=True)

    with step("search-name-box"):
        spoken = hear.keys("Tab", until=lambda said: said_anywhere(said, pw.NAME_LABEL))
        check(said_anywhere(spoken, pw.NAME_LABEL), "the name box was not named")

    with step("search-finds"):
        def type_found():
            window.type_into(pw.NAME_LABEL, found[1])
        spoken = hear.after(type_found, until=lambda said: said_anywhere(said, found[2]))
        check(any(found[2] in line and found[3] in line for line in spoken),
              "the found phone %r and address %r were not said" % (found[2], found[3]))

    for label, text in ((pw.PHONE_LABEL, found[2]), (pw.ADDRESS_LABEL, found[3])):
        with step("search-%s-box" % ("phone" if label == pw.PHONE_LABEL else "address")):
            spoken = hear.keys("Tab", until=lambda said, t=text: last_says_whole(said, t))
            check(last_says_whole(spoken, text), "the box's text %r was not said last" % text)

    with step("search-misses"):
        hear.keys("shift+Tab", "shift+Tab", until=lambda said: said_anywhere(said,
                                                                            pw.NAME_LABEL))
        hear.keys("ctrl+a", "BackSpace")

        def type_absent():
            window.type_into(pw.NAME_LABEL, ABSENT_NAME)
        spoken = hear.after(type_absent, until=lambda said: said_anywhere(said, NO_SUCH_NAME))
        check(said_anywhere(spoken, NO_SUCH_NAME), "the miss was not said")

    with step("record-tab"):
        spoken = hear.keys("shift+Tab", "Right", until=lambda said: said_anywhere(said,
                                                                                 pw.RECORD_TAB))
        check(said_anywhere(spoken, pw.RECORD_TAB), "the record tab was not said")

    for label, index in ((pw.NAME_LABEL, 1), (pw.PHONE_LABEL, 2), (pw.ADDRESS_LABEL, 3)):
        with step("record-box-%d" % index):
            spoken = hear.keys("Tab", until=lambda said, t=found[index]: last_says_whole(said, t))
            check(last_says_whole(spoken, found[index]),
                  "the box's text %r was not said last" % found[index])

    # Each button from the first on, in tab order, and the entry it lands on.
    presses = [
        (pw.FIRST, entries[0]),
        (pw.NEXT, entries[1]),
        (pw.PREVIOUS, entries[0]),
        (pw.LAST, entries[-1]),
        (pw.DELETE, entries[0]),  # the last entry goes; the first shows
        (pw.ADD, entries[0]),  # a copy of the first is added; the first shows
        (pw.EDIT, entries[0]),  # nothing changed: the entry is re-read
        (pw.REFRESH, entries[0]),
    ]
    for caption, entry in presses:
        with step("button-%s" % caption):
            spoken = hear.keys("Tab", until=lambda said, c=caption: said_anywhere(said, c))
            check(said_anywhere(spoken, caption), "the button %r was not said" % caption)
            done = DONE.get(caption)

            def landed(said, e=entry, d=done):
                return entry_said(said, e, d)
            spoken = hear.keys("space", until=landed)
            check(landed(spoken), "%sthe entry %r was not said" % (
                "%r and " % done if done else "", entry[1:3]))

    with step("closed"):
        s.keys("alt+F4")
        status = program.wait_exit(15)
        assert status == 0, "the program ended with status %d" % status
    start_up_failure_details(s, hear, program_path)
    print("the synthesizer was given %d utterances" % len(reader.spoken_by_synthesizer()),
          flush=True)


def start_up_failure_details(s, hear, program_path):
    """The start-up report, its phone book missing: its details are reached with Tab and said in
    Arabic, with the store's own words under them."""
    os.remove(os.path.join(os.path.dirname(program_path), "db1.mdb"))
    with s.step("start-up-report"):
        def start():
            s.wait_accessible(s.launch(program_path, os.path.dirname(program_path)))
            pw.report_shown(s, s.current)
        spoken = hear.after(start, until=lambda said: said_anywhere(said, "تعذر فتح دفتر الهاتف"))
        check(said_anywhere(spoken, "تعذر فتح دفتر الهاتف"), "the report was not said")

    with s.step("details-button"):
        spoken = hear.keys("Tab", until=lambda said: said_anywhere(said, DETAILS_BUTTON))
        check(said_anywhere(spoken, DETAILS_BUTTON), "the details button was not said")
        hear.keys("space")

    with s.step("details-read"):
        spoken = []
        for _ in range(3):  # from the details button round to the details
            spoken = hear.keys("Tab", until=lambda said: said_anywhere(said, DETAILS_NAME))
            if said_anywhere(spoken, DETAILS_NAME):
                break
        check(said_anywhere(spoken, DETAILS_NAME), "the details box was not reached")
        check(said_anywhere(spoken, DETAILS_FIRST_WORDS), "the details were not said in Arabic")

    with s.step("report-closed"):
        s.keys("Escape")
        status = s.current.wait_exit(15)
        assert status != 0, "a failed start-up ended with status 0"


if __name__ == "__main__":
    xs.run({"screen-reader": screen_reader_walk})
