"""What the phone book's window looks like from outside: its captions, where each control stands,
and the user's actions on it (select a tab, press a button, type into a box)."""

from __future__ import annotations

import time

import x11session

TITLE = "Qalvenor"
TWIPS_PER_PIXEL = 15
CLIENT_SIZE = (480, 321)

RECORD_TAB = "اضافة"
SEARCH_TAB = "بحث"

NAME_LABEL = "الاسم"
PHONE_LABEL = "الهاتف"
ADDRESS_LABEL = "العنوان"
BOX_LABELS = (NAME_LABEL, PHONE_LABEL, ADDRESS_LABEL)

FIRST = "الاول"
NEXT = "التالي"
PREVIOUS = "السابق"
LAST = "الاخير"
DELETE = "حذف"
ADD = "اضافة"
EDIT = "تعديل"
REFRESH = "تنشيط"

# Place of each control in twips: (left, top, width, height) relative to its container.
TAB_CONTROL = (0, 120, 7215, 2895)  # in the client area
FRAME = (120, 3120, 6975, 1455)  # in the client area
BOXES = {  # relative to the tab control's top-left corner, the same on both tabs
    NAME_LABEL: (120, 600, 6015, 495),
    PHONE_LABEL: (120, 1320, 6015, 495),
    ADDRESS_LABEL: (120, 2040, 6015, 495),
}
LABELS = {  # relative to the tab control's top-left corner: (label, place), in tab order
    RECORD_TAB: [(NAME_LABEL, (6240, 720, 855, 375)), (PHONE_LABEL, (6240, 1320, 855, 375)),
                 (ADDRESS_LABEL, (6240, 2040, 855, 375))],
    SEARCH_TAB: [(NAME_LABEL, (6120, 600, 975, 375)), (PHONE_LABEL, (6240, 1320, 855, 375)),
                 (ADDRESS_LABEL, (6120, 2040, 975, 375))],
}
BUTTONS = {  # relative to the frame's top-left corner, its border included
    FIRST: (720, 360, 1095, 375),
    NEXT: (2040, 360, 1095, 375),
    PREVIOUS: (3480, 360, 1095, 375),
    LAST: (4800, 360, 1095, 375),
    DELETE: (720, 840, 1095, 375),
    ADD: (2040, 840, 1095, 375),
    EDIT: (3480, 840, 1095, 375),
    REFRESH: (4800, 840, 1095, 375),
}


def to_pixels(twips, origin=(0, 0)):
    """A place in twips, relative to a container at `origin` (pixels), as client-area pixels."""
    left, top, width, height = (v // TWIPS_PER_PIXEL for v in twips)
    return (origin[0] + left, origin[1] + top, width, height)


TAB_CONTROL_PX = to_pixels(TAB_CONTROL)
FRAME_PX = to_pixels(FRAME)


def box_px(label):
    return to_pixels(BOXES[label], TAB_CONTROL_PX[:2])


def label_px(twips):
    return to_pixels(twips, TAB_CONTROL_PX[:2])


def button_px(caption):
    return to_pixels(BUTTONS[caption], FRAME_PX[:2])


def center(rect):
    return rect[0] + rect[2] // 2, rect[1] + rect[3] // 2


REPORT_ROLES = ("alert", "dialog")


class Window:
    """The program's main window, driven with real X input and read through AT-SPI."""

    def __init__(self, session, program, wid):
        self.session = session
        self.program = program
        self.wid = wid

    def client(self):
        return self.session.client_geometry(self.wid)

    def tree(self):
        return self.session.tree(self.program)

    def nodes(self, role, name=None, showing=True, tree=None):
        return [n for n in (tree or self.tree())
                if n.role == role and (name is None or n.name == name)
                and (not showing or n.showing)]

    def node(self, role, name, tree=None):
        found = self.nodes(role, name, tree=tree)
        if len(found) != 1:
            raise AssertionError("expected one %s named %r on screen, found %d" %
                                 (role, name, len(found)))
        return found[0]

    def top(self, tree=None):
        """The node of the main window itself (the message boxes are windows of their own)."""
        tops = [n for n in (tree or self.tree())
                if n.depth == 1 and n.showing and n.role not in REPORT_ROLES]
        if len(tops) != 1:
            raise AssertionError("expected one main window on the accessibility bus, found %d" %
                                 len(tops))
        return tops[0]

    def place(self, node, tree=None):
        """The node's place in the client area."""
        return node.rect_in(self.top(tree))

    def boxes(self):
        """The texts of the three boxes of the selected tab, by the names of their labels."""
        found = {}
        for node in self.nodes("text"):
            if node.name in found:
                raise AssertionError("two text boxes named %r on screen" % node.name)
            found[node.name] = node.text
        return found

    def wait_boxes(self, expected, what, timeout=10):
        """Waits until the selected tab's boxes show `expected` (label -> text)."""
        def shows():
            boxes = self.boxes()
            return boxes if all(boxes.get(k) == v for k, v in expected.items()) else None
        try:
            return self.session.wait_until(shows, timeout, what)
        except AssertionError:
            raise AssertionError("%s: expected %r, the boxes show %r" % (what, expected,
                                                                           self.boxes()))

    def hold_boxes(self, expected, what, seconds=0.5):
        """Checks that the boxes show `expected` and still do a moment later, for a step that
        must change nothing on screen."""
        self.wait_boxes(expected, what)
        time.sleep(seconds)
        boxes = self.boxes()
        if boxes != expected:
            raise AssertionError("%s: the boxes changed to %r" % (what, boxes))

    def caret(self, label):
        """Where the caret stands in the selected tab's box, in characters."""
        return self.node("text", label).acc.queryText().caretOffset

    def selected_tab(self):
        """The heading of the selected tab: the selected page tab, or where the toolkit marks no
        tab selected, the name of the heading row, which is the current tab's heading."""
        pyatspi = x11session.atspi()
        tree = self.tree()
        for node in self.nodes("page tab", tree=tree):
            if node.acc.getState().contains(pyatspi.STATE_SELECTED):
                return node.name
        return self.node("page tab list", None, tree).name

    def open_tab(self, caption):
        """Clicks the tab's heading where the screen reader says it stands."""
        tree = self.tree()
        x, y = center(self.place(self.node("page tab", caption, tree), tree))
        self.session.click_at(self.wid, x, y)
        self.session.wait_until(lambda: self.selected_tab() == caption, 10,
                                "the tab %r was selected" % caption)

    def press(self, caption):
        """Clicks the button at the place that the layout gives it."""
        x, y = center(button_px(caption))
        self.session.click_at(self.wid, x, y)

    def retype_box(self, label, text):
        """Clicks into the selected tab's box, selects all of its text and types `text` over it."""
        x, y = center(box_px(label))
        self.session.click_at(self.wid, x, y)
        self.session.keys("ctrl+a", "BackSpace")
        self.session.wait_until(lambda: self.boxes().get(label) == "", 10,
                                "the box %r was emptied" % label)
        self.type_into(label, text)

    def type_into(self, label, text):
        """Types `text` into the box that has the focus, one key at a time, each key seen in the
        box before the next. A character that the keyboard map lacks is typed through a key code
        that xdotool remaps for it, and a busy machine can lose or change such a key: it is taken
        back and typed again (at most twice), which the output notes."""
        typed = ""
        for ch in text:
            for attempt in range(3):
                self.session.type_text(ch)
                try:
                    self.session.wait_until(lambda: self.boxes().get(label) == typed + ch, 3,
                                            "the box %r showed %r" % (label, typed + ch),
                                            interval=0.02)
                    break
                except AssertionError:
                    now = self.boxes().get(label) or ""
                    if attempt == 2 or not now.startswith(typed):
                        raise
                    print("typing %r into %r gave %r; typing it again" % (ch, label, now),
                          flush=True)
                    if len(now) > len(typed):
                        self.session.keys(*["BackSpace"] * (len(now) - len(typed)))
                    self.session.wait_until(lambda: self.boxes().get(label) == typed, 3,
                                            "the box %r was back to %r" % (label, typed))
            typed += ch


class Copy:
    """One running copy of the program, its window on the record tab. `wrapper` runs it as for
    Session.launch; `name`, where given, tells the copy apart in screenshots and failures (the
    computer it runs on)."""

    def __init__(self, s, program_path, cwd, wrapper=(), name=None):
        self.s = s
        self.name = name
        self.program = s.launch(program_path, cwd, wrapper=wrapper)
        self.wid = s.wait_window(self.program, TITLE)
        s.wait_accessible(self.program)
        self.window = Window(s, self.program, self.wid)
        self.activate()
        self.window.open_tab(RECORD_TAB)

    def activate(self):
        self.s.current = self.program
        self.s.activate(self.wid)

    def press(self, caption):
        self.activate()
        self.window.press(caption)

    def retype(self, label, text):
        self.activate()
        self.window.retype_box(label, text)

    def type_entry(self, entry):
        for label, text in zip(BOX_LABELS, entry):
            self.retype(label, text)

    def wait_boxes(self, entry, what):
        self.activate()
        self.window.wait_boxes(shown(entry), what)

    def report(self, timeout=20):
        """The texts of the message box that the copy shows, once closed with the mouse."""
        _, _, texts = report_shown(self.s, self.program, timeout)
        named = "%s-" % self.name if self.name else ""
        self.s.screenshot("%02d-report-of-%s%d" % (self.s.step_number, named, self.program.pid))
        close_report(self.s, self.program, self.wid)
        return "\n".join(texts)

    def no_report(self):
        boxes = [n.describe() for n in self.window.tree()
                 if n.depth == 1 and n.showing and n.role in REPORT_ROLES]
        assert not boxes, "%s shows a message box: %r" % (self.name or "the program", boxes)

    def close(self):
        self.activate()
        self.s.keys("alt+F4")
        status = self.program.wait_exit(15)
        where = " on %s" % self.name if self.name else ""
        assert status == 0, "the program%s ended with status %d" % (where, status)


def report_shown(session, program, timeout=20):
    """The message box of `program` on screen, with its texts, once it is there."""
    def box():
        tree = session.tree(program)
        boxes = [n for n in tree if n.depth == 1 and n.showing and n.role in REPORT_ROLES]
        return (boxes[0], tree) if len(boxes) == 1 else None
    box_node, tree = session.wait_until(box, timeout, "a message box appeared")
    below = subtree(tree, box_node)
    texts = [n.name for n in below if n.role == "label" and n.name]
    return box_node, below, texts


def subtree(tree, root):
    start = tree.index(root)
    end = start + 1
    while end < len(tree) and tree[end].depth > root.depth:
        end += 1
    return tree[start:end]


def close_report(session, program, main_wid=None):
    """Presses the message box's default button with the mouse, as a user closes it."""
    box_node, below, _ = report_shown(session, program)
    buttons = [n for n in below if n.role == "push button" and n.showing]
    is_default = x11session.atspi().STATE_IS_DEFAULT
    defaults = [b for b in buttons if b.acc.getState().contains(is_default)]
    if len(buttons) != 1 and len(defaults) != 1:
        raise AssertionError("the message box has the buttons %r, none of them the default" %
                             [b.name for b in buttons])
    buttons = defaults or buttons
    windows = [w for w in session.visible_windows(program.pid) if w != main_wid]
    if len(windows) != 1:
        raise AssertionError("expected one message box window, found %d" % len(windows))
    session.activate(windows[0])
    x, y = center(buttons[0].rect_in(box_node))
    session.click_at(windows[0], x, y)
    def closed():
        if program.proc.poll() is not None:
            return True
        return not [n for n in session.tree(program)
                    if n.depth == 1 and n.showing and n.role in REPORT_ROLES]
    session.wait_until(closed, 10, "the message box closed")


def has_arabic(text):
    return any("\u0600" <= ch <= "\u06ff" for ch in text)


def shown(entry):
    """The three box texts that show an entry (name, phone, address); a null shows empty."""
    return {label: value or "" for label, value in zip(BOX_LABELS, entry)}
