"""Runs the built program in a private X session and drives it from outside, as a user and a screen
reader would.

A test script calls `run(scenarios)`. The first process (the supervisor) makes a temporary
directory, starts Xvfb on a free display and re-runs the script under `dbus-run-session`, so the
program and the accessibility bus share a private session bus. The second process (the driver)
starts icewm, runs the scenario and stops what it started. The supervisor then ends the whole
process group of the session (the bus and the accessibility services it started included) and
Xvfb, by their own process ids, also when the driver failed or hung.

Every step of a scenario saves a screenshot; a failing step prints its name, what the window showed
(the texts read through the accessibility bus) and the screenshot's path.
"""

from __future__ import annotations

import argparse
import contextlib
import dataclasses
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

DRIVER_FLAG = "QALVENOR_E2E_DRIVER"
WORK_DIR_VAR = "QALVENOR_E2E_WORK"
# Reliable typing of characters that the keyboard map lacks: xdotool remaps a spare key code for
# each one, and the program must read the new map before the key arrives.
TYPING_DELAY_MS = 50


class StepFailed(Exception):
    pass


def parse_args(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="the built qalvenor executable")
    parser.add_argument("--db-tool", required=True, help="the built qalvenor-db executable")
    parser.add_argument("--screens", required=True, help="directory for the step screenshots")
    parser.add_argument("--scenario", default="", help="which scenario of the script to run")
    parser.add_argument("--timeout", type=float, default=240, help="seconds for the whole run")
    parser.add_argument("--worker", default=None,
                        help="the built reliability-worker, for scripts that need a host name of "
                             "their own or a hold from outside")
    return parser.parse_args(argv)


def run(scenarios):
    """Entry point of a test script: `scenarios` maps a scenario name to a function(Session)."""
    args = parse_args(sys.argv[1:])
    if os.environ.get(DRIVER_FLAG) == "1":
        sys.exit(drive(scenarios, args))
    sys.exit(supervise(args))


# ---------------------------------------------------------------------------------------------
# Processes


def end_process_group(proc, grace=3.0):
    """Ends the process group that `proc` leads (it was started in a session of its own): every
    member gets SIGTERM, and SIGKILL if the group is still there after `grace` seconds."""
    for sig, wait_for in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            break
        if wait_group_gone(proc, wait_for):
            break
    if proc.poll() is None:
        proc.wait(timeout=5)


def wait_group_gone(proc, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        proc.poll()  # reaps the leader, whose zombie would keep the group
        try:
            os.killpg(proc.pid, 0)
        except ProcessLookupError:
            return True
        time.sleep(0.05)
    return False


def end_process(proc, grace=3.0):
    """Ends one process that the driver started, by its own pid."""
    if proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=5)


def read_display_number(fd, timeout):
    deadline = time.monotonic() + timeout
    data = b""
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0:
            raise RuntimeError("Xvfb did not report its display within %.0f s" % timeout)
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            chunk = os.read(fd, 64)
            if not chunk:
                raise RuntimeError("Xvfb exited before reporting its display")
            data += chunk
    return int(data.strip())


def start_xvfb(work):
    read_end, write_end = os.pipe()
    log = open(os.path.join(work, "xvfb.log"), "wb")
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x600x24", "-dpi", "96",
         "-nolisten", "tcp", "-noreset"],
        pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
        start_new_session=True)
    os.close(write_end)
    try:
        number = read_display_number(read_end, 20)
    except Exception:
        end_process_group(proc)
        with open(os.path.join(work, "xvfb.log"), errors="replace") as f:
            print("Xvfb's output:\n" + f.read(), flush=True)
        raise
    finally:
        os.close(read_end)
        log.close()
    return proc, ":%d" % number


def session_environment(work, display):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("DBUS_", "QT_", "XDG_", "WAYLAND_")) and k not in (
               "DISPLAY", "XAUTHORITY", "NO_AT_BRIDGE", "SESSION_MANAGER", "LANGUAGE")}
    home = os.path.join(work, "home")
    runtime = os.path.join(work, "runtime")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    env.update({
        "DISPLAY": display,
        "HOME": home,
        "XDG_RUNTIME_DIR": runtime,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "LC_ALL": "C.UTF-8",
        "LANG": "C.UTF-8",
        "QT_QPA_PLATFORM": "xcb",
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        "QT_ACCESSIBILITY": "1",
        WORK_DIR_VAR: work,
        DRIVER_FLAG: "1",
    })
    return env


def supervise(args):
    started = time.monotonic()
    work = tempfile.mkdtemp(prefix="qalvenor-e2e-")
    xvfb = driver = None
    status = 1
    try:
        xvfb, display = start_xvfb(work)
        env = session_environment(work, display)
        driver = subprocess.Popen(
            ["dbus-run-session", "--", sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:],
            env=env, stdin=subprocess.DEVNULL, start_new_session=True)
        try:
            status = driver.wait(timeout=args.timeout)
        except subprocess.TimeoutExpired:
            print("FAILED: the run did not finish within %.0f s; ending it" % args.timeout,
                  flush=True)
            status = 1
    finally:
        if driver is not None:
            end_process_group(driver)
        if xvfb is not None:
            end_process_group(xvfb)
        shutil.rmtree(work, ignore_errors=True)
    print("run time: %.1f s" % (time.monotonic() - started), flush=True)
    return status


def drive(scenarios, args):
    if args.scenario not in scenarios:
        print("unknown scenario %r; known: %s" % (args.scenario, ", ".join(scenarios)))
        return 2
    # The driver's own deadline comes before the supervisor's, so the step that hung is reported
    # with what the window showed.
    def out_of_time(signum, frame):
        raise TimeoutError("the run's time ran out")
    signal.signal(signal.SIGALRM, out_of_time)
    signal.alarm(max(1, int(args.timeout) - 15))
    session = Session(args)
    try:
        session.start_window_manager()
        scenarios[args.scenario](session)
    except StepFailed:
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    finally:
        session.close()
    print("PASSED: %s" % (args.scenario or "all steps"), flush=True)
    return 0


# ---------------------------------------------------------------------------------------------
# The accessibility tree, as a screen reader reads it


@dataclasses.dataclass
class Node:
    role: str
    name: str
    text: str | None
    rect: tuple[int, int, int, int]  # x, y, width, height on the screen
    showing: bool
    depth: int
    acc: object = dataclasses.field(repr=False)

    def rect_in(self, window):
        """The node's place relative to the top-left corner of its window's node.

        Places are taken relative to the window as the toolkit knows it: its idea of where the
        window stands on the screen can lag behind the window manager's placement.
        """
        return (self.rect[0] - window.rect[0], self.rect[1] - window.rect[1], self.rect[2],
                self.rect[3])

    def describe(self):
        text = "" if self.text is None else " text=%r" % self.text
        state = "" if self.showing else " (hidden)"
        return "%s%s %r at %s%s%s" % ("  " * self.depth, self.role, self.name, self.rect, text,
                                      state)


def atspi():
    import pyatspi  # imported late: it joins the session bus that the supervisor set up
    return pyatspi


def application_of(pid):
    pyatspi = atspi()
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def read_tree(root):
    """Every node under `root` in document order, with its role, name, text and place."""
    pyatspi = atspi()
    nodes = []

    def visit(acc, depth):
        try:
            role = acc.getRoleName()
            name = acc.name or ""
            states = acc.getState()
            showing = states.contains(pyatspi.STATE_SHOWING)
        except Exception:
            return
        text = None
        try:
            text = acc.queryText().getText(0, -1)
        except Exception:
            pass
        rect = (0, 0, 0, 0)
        try:
            e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            rect = (e.x, e.y, e.width, e.height)
        except Exception:
            pass
        nodes.append(Node(role, name, text, rect, showing, depth, acc))
        for i in range(acc.childCount):
            child = acc.getChildAtIndex(i)
            if child is not None:
                visit(child, depth + 1)

    visit(root, 0)
    return nodes


# ---------------------------------------------------------------------------------------------
# The session


class Program:
    """The program under test, started by the driver; its output goes to files in the work dir."""

    def __init__(self, proc, stdout_path, stderr_path):
        self.proc = proc
        self.pid = proc.pid
        self.stdout_path = stdout_path
        self.stderr_path = stderr_path

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end within %.0f s" % timeout)


class Session:
    def __init__(self, args):
        self.args = args
        self.work = os.environ[WORK_DIR_VAR]
        self.screens = args.screens
        shutil.rmtree(self.screens, ignore_errors=True)
        os.makedirs(self.screens)
        self.step_number = 0
        self.wm = None
        self.programs = []
        self.current = None  # the program whose window the steps look at

    # -- processes ------------------------------------------------------------------------------

    def start_window_manager(self):
        log = open(os.path.join(self.work, "icewm.log"), "wb")
        self.wm = subprocess.Popen(["icewm"], stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()
        self.wait_until(lambda: "window id" in self.command(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]), 15, "icewm took over the screen")

    def close(self):
        for program in self.programs:
            end_process(program.proc)
        if self.wm is not None:
            end_process(self.wm)

    def make_dir(self, name):
        path = os.path.join(self.work, name)
        os.makedirs(path)
        return path

    def install_program(self, directory):
        """Copies the built program into `directory` and returns the copy's path."""
        target = os.path.join(directory, os.path.basename(self.args.program))
        shutil.copy2(self.args.program, target)
        return target

    def make_sample_phone_book(self, path):
        self.command([self.args.db_tool, "sample", path])

    def install_with_sample(self):
        """The program copied into a folder of its own with a sample db1.mdb beside it: the
        copy's path and the phone book's."""
        made = os.path.join(self.make_dir("made"), "db1.mdb")
        self.make_sample_phone_book(made)
        app = self.make_dir("app")
        program_path = self.install_program(app)
        db = os.path.join(app, "db1.mdb")
        shutil.copy2(made, db)
        return program_path, db

    def launch(self, executable, cwd, wrapper=()):
        """Starts the program; `wrapper` is a command that runs it (and must exec it, keeping its
        process id), such as one that gives it a host name of its own."""
        n = len(self.programs)
        out = os.path.join(self.work, "program-%d.out" % n)
        err = os.path.join(self.work, "program-%d.err" % n)
        with open(out, "wb") as fo, open(err, "wb") as fe:
            proc = subprocess.Popen(list(wrapper) + [executable], cwd=cwd,
                                    stdin=subprocess.DEVNULL, stdout=fo, stderr=fe)
        program = Program(proc, out, err)
        self.programs.append(program)
        self.current = program
        return program

    def command(self, argv, check=True, timeout=30, input_text=None):
        result = subprocess.run(argv, input=input_text, capture_output=True, text=True,
                                timeout=timeout)
        if check and result.returncode != 0:
            raise AssertionError("%s failed (%d): %s" % (" ".join(argv), result.returncode,
                                                         result.stderr.strip()))
        return result.stdout

    # -- steps ------------------------------------------------------------------------------------

    @contextlib.contextmanager
    def step(self, name):
        self.step_number += 1
        label = "%02d-%s" % (self.step_number, name)
        began = time.monotonic()
        try:
            yield
        except Exception as error:
            print("step %s failed after %.1f s" % (label, time.monotonic() - began), flush=True)
            shot = self.screenshot(label + "-failed")
            print("FAILED at step %s: %s" % (label, error), flush=True)
            traceback.print_exc()
            print("the window showed:\n%s" % self.describe_screen(), flush=True)
            if self.current is not None:
                print("program's standard error:\n%s" % self.current.stderr(), flush=True)
            print("screenshot: %s" % shot, flush=True)
            raise StepFailed(label) from error
        self.screenshot(label)
        print("step %s passed in %.1f s" % (label, time.monotonic() - began), flush=True)

    def screenshot(self, label):
        path = os.path.join(self.screens, label + ".png")
        try:
            self.command(["import", "-window", "root", path], timeout=20)
        except Exception as error:
            return "(no screenshot: %s)" % error
        return path

    def describe_screen(self):
        lines = []
        try:
            for wid in self.visible_windows():
                lines.append("X window %s %r %s" % (wid, self.window_title(wid),
                                                     self.client_geometry(wid)))
        except Exception as error:
            lines.append("(X windows unreadable: %s)" % error)
        try:
            app = application_of(self.current.pid) if self.current else None
            if app is None:
                lines.append("(the program is not on the accessibility bus)")
            else:
                lines.extend(node.describe() for node in read_tree(app))
        except Exception as error:
            lines.append("(accessibility tree unreadable: %s)" % error)
        return "\n".join(lines)

    @staticmethod
    def wait_until(condition, timeout, what, interval=0.1):
        """Polls `condition` until it gives a true value, which it returns."""
        deadline = time.monotonic() + timeout
        last = None
        while True:
            try:
                value = condition()
                if value:
                    return value
                last = value
            except Exception as error:  # not there yet
                last = error
            if time.monotonic() > deadline:
                raise AssertionError("timed out after %.0f s waiting until %s (last: %r)" %
                                     (timeout, what, last))
            time.sleep(interval)

    # -- X windows ----------------------------------------------------------------------------------

    def visible_windows(self, pid=None):
        argv = ["xdotool", "search", "--onlyvisible"]
        argv += ["--pid", str(pid)] if pid else ["--name", "."]
        return [int(w) for w in self.command(argv, check=False).split()]

    def window_title(self, wid):
        return self.command(["xdotool", "getwindowname", str(wid)], check=False).strip()

    def wait_window(self, program, title, timeout=20):
        """The visible X window of `program` with this exact title."""
        def find():
            if program.proc.poll() is not None:
                raise AssertionError("the program ended with status %d" % program.proc.returncode)
            for wid in self.visible_windows(program.pid):
                if self.window_title(wid) == title:
                    return wid
            return None
        return self.wait_until(find, timeout, "a window titled %r appeared" % title)

    def client_geometry(self, wid):
        """(x, y, width, height) of the window's client area on the screen."""
        info = self.command(["xwininfo", "-id", str(wid)])
        fields = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            fields[key] = value.strip()
        return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                int(fields["Width"]), int(fields["Height"]))

    def frame_extents(self, wid):
        """(left, right, top, bottom) of the frame that the window manager put around it."""
        out = self.command(["xprop", "-id", str(wid), "_NET_FRAME_EXTENTS"], check=False)
        if "=" not in out:
            return (0, 0, 0, 0)
        return tuple(int(v) for v in out.split("=", 1)[1].split(","))

    def window_property(self, wid, name):
        return self.command(["xprop", "-id", str(wid), name])

    def screenshot_window(self, wid, path):
        """Saves the window with its frame, as a user sees it."""
        x, y, w, h = self.client_geometry(wid)
        left, right, top, bottom = self.frame_extents(wid)
        crop = "%dx%d+%d+%d" % (w + left + right, h + top + bottom, x - left, y - top)
        self.command(["import", "-window", "root", "-crop", crop, "+repage", path])

    # -- input ----------------------------------------------------------------------------------

    def activate(self, wid):
        self.command(["xdotool", "windowactivate", "--sync", str(wid)], check=False)
        self.wait_until(lambda: self.command(["xdotool", "getactivewindow"],
                                             check=False).strip() == str(wid),
                        10, "window %s was active" % wid)

    def click_at(self, wid, x, y):
        """A real mouse click at (x, y) in the window's client area."""
        # No --sync: it waits for the pointer to move, forever when it is already there. The
        # server handles the move before the click, which is all the click needs.
        self.command(["xdotool", "mousemove", "--window", str(wid), str(x), str(y), "click", "1"])

    def keys(self, *names):
        self.command(["xdotool", "key", "--delay", str(TYPING_DELAY_MS)] + list(names))

    def type_text(self, text):
        self.command(["xdotool", "type", "--delay", str(TYPING_DELAY_MS), "--", text],
                     timeout=30 + len(text) * TYPING_DELAY_MS / 250)

    # -- accessibility ------------------------------------------------------------------------------

    def tree(self, program=None):
        program = program or self.current
        app = application_of(program.pid)
        if app is None:
            raise AssertionError("the program is not on the accessibility bus")
        return read_tree(app)

    def wait_accessible(self, program, timeout=20):
        return self.wait_until(lambda: application_of(program.pid), timeout,
                               "the program joined the accessibility bus")


# ---------------------------------------------------------------------------------------------
# The database, read through a connection of its own


def sqlite_rows(path, sql):
    result = subprocess.run(["sqlite3", "-readonly", "-json", path, sql], capture_output=True,
                            text=True, timeout=30)
    if result.returncode != 0:
        raise AssertionError("sqlite3 %s %r failed: %s" % (path, sql, result.stderr.strip()))
    return json.loads(result.stdout) if result.stdout.strip() else []


def sqlite_exec(path, sql):
    result = subprocess.run(["sqlite3", path, sql], capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        raise AssertionError("sqlite3 %s %r failed: %s" % (path, sql, result.stderr.strip()))
    return result.stdout


def phone_book(path):
    """Every entry of "PHON" in table order: (row id, name, phone, address), null as None."""
    rows = sqlite_rows(path, 'SELECT rowid AS id, "Name" AS n, "phon" AS p, "ADDERSS" AS a '
                             'FROM "PHON" ORDER BY rowid')
    return [(r["id"], r["n"], r["p"], r["a"]) for r in rows]


def integrity(path):
    rows = sqlite_rows(path, "PRAGMA integrity_check")
    return [next(iter(r.values())) for r in rows]


def files_under(directory):
    found = []
    for root, _, files in os.walk(directory):
        found.extend(os.path.relpath(os.path.join(root, f), directory) for f in files)
    return sorted(found)
