"""A real screen reader in the test's X session: Debian's Orca speaking through a speech-dispatcher
of the test's own (root only: Orca runs in a process namespace of its own).

Both run in the session's temporary HOME and XDG_RUNTIME_DIR with a private configuration: the
speech server's generic output module writes each utterance to a file instead of a synthesizer,
and any sound goes to ALSA's null device. Orca writes its debug log to a terminal of the test's
own, so that each line comes as it is written (to a file it writes in blocks of 8 KiB), and the
test copies it to a file; its "SPEECH OUTPUT" lines tell what it said after each key press. Both
are stopped by their process ids, also when a step fails.
"""

from __future__ import annotations

import os
import re
import shutil
import signal
import subprocess
import threading
import time
import tty

import x11session

# The Arabic locale that scripts/install-deps generates.
ARABIC_LOCALE = "ar_JO.UTF-8"

SPEECHD_CONF = """\
LogLevel 3
LogDir "{log_dir}"
DefaultVolume 100
AudioOutputMethod "alsa"
AudioALSADevice "null"
AddModule "generic" "sd_generic" "generic.conf"
DefaultModule generic
DefaultLanguage "ar"
"""

# $DATA is the utterance; the module leaves it quoted for the shell.
GENERIC_CONF = """\
GenericExecuteSynth "printf '%s\\\\n' \\'$DATA\\' >> {utterances}"
GenericLanguage "ar" "ar" "utf-8"
GenericLanguage "en" "en" "utf-8"
AddVoice "ar" "MALE1" "ar"
AddVoice "en" "MALE1" "en"
DefaultVoice "ar"
"""

ASOUNDRC = """\
pcm.!default { type null }
ctl.!default { type hw card 0 }
"""

# A log entry: "HH:MM:SS.micro - " and its text, whose further lines are indented by 18 spaces.
ENTRY = re.compile(r"^[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]+ - ")
CONTINUED = " " * 18
# "SPEECH OUTPUT: 'text'" and what voice or context follows.
SPOKEN = re.compile(r"^SPEECH OUTPUT: '(.*)'(?: voice=\w+)?\s*(?:\{.*\})?$", re.DOTALL)


def log_entries(text):
    """The entries of Orca's debug log, each with its further lines joined to it."""
    entry = None
    for line in text.splitlines():
        start = ENTRY.match(line)
        if start:
            if entry is not None:
                yield entry
            entry = line[start.end():]
        elif entry is not None:
            entry += "\n" + (line[len(CONTINUED):] if line.startswith(CONTINUED) else line)
    if entry is not None:
        yield entry

class ScreenReader:
    def __init__(self, session, locale=ARABIC_LOCALE):
        self.session = session
        self.locale = locale
        self.dir = session.make_dir("screen-reader")
        self.debug_file = os.path.join(self.dir, "orca-debug.out")
        self.utterances = os.path.join(self.dir, "utterances.txt")
        self.speechd = None
        self.orca = None
        self.terminal = None  # (master, slave) of the terminal that Orca's log goes to
        self.copier = None

    # -- processes ------------------------------------------------------------------------------

    def _write(self, path, text):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def start(self, timeout=30):
        home = os.environ["HOME"]
        log_dir = os.path.join(os.environ["XDG_RUNTIME_DIR"], "speech-dispatcher", "log")
        os.makedirs(log_dir, exist_ok=True)
        conf_dir = os.path.join(self.dir, "speechd")
        self._write(os.path.join(conf_dir, "speechd.conf"), SPEECHD_CONF.format(log_dir=log_dir))
        self._write(os.path.join(conf_dir, "modules", "generic.conf"),
                    GENERIC_CONF.format(utterances=self.utterances))
        self._write(os.path.join(home, ".asoundrc"), ASOUNDRC)
        open(self.utterances, "w").close()
        env = dict(os.environ, LANG=self.locale, LC_ALL=self.locale, LANGUAGE="")
        with open(os.path.join(self.dir, "speechd.log"), "wb") as log:
            # Single mode: it stays in the foreground, so its process id is the one to end.
            self.speechd = subprocess.Popen(
                ["speech-dispatcher", "--run-single", "--timeout", "0", "--config-dir", conf_dir,
                 "--log-dir", log_dir], env=env, stdin=subprocess.DEVNULL, stdout=log,
                stderr=log)
        socket = os.path.join(os.environ["XDG_RUNTIME_DIR"], "speech-dispatcher", "speechd.sock")
        self.session.wait_until(lambda: self._alive(self.speechd, "speech-dispatcher")
                                and os.path.exists(socket), timeout,
                                "speech-dispatcher listened on its socket")
        debug_terminal = self._start_log_copy()
        with open(os.path.join(self.dir, "orca.log"), "wb") as log:
            # Orca refuses to start beside another Orca of the same user, and --replace would end
            # every other one (another test's too): in a process namespace of its own it sees no
            # other.
            self.orca = subprocess.Popen(
                ["unshare", "--pid", "--fork", "--mount-proc", "--kill-child=SIGTERM",
                 "orca", "--debug-file", debug_terminal], env=env,
                stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        # Orca tells it is ready by saying so.
        self.session.wait_until(lambda: self._alive(self.orca, "orca") and self.said(0), timeout,
                                "Orca spoke")

    def _start_log_copy(self):
        """A terminal for Orca's debug log, copied line by line to the log file; its name."""
        master, slave = os.openpty()
        tty.setraw(slave)  # lines as written, without a carriage return added
        self.terminal = (master, slave)
        open(self.debug_file, "wb").close()

        def copy():
            with open(self.debug_file, "ab") as out:
                while True:
                    try:
                        data = os.read(master, 65536)
                    except OSError:  # the terminal was closed
                        return
                    if not data:
                        return
                    out.write(data)
                    out.flush()
        self.copier = threading.Thread(target=copy, daemon=True)
        self.copier.start()
        return os.ttyname(slave)

    def _end_orca(self, grace=3.0):
        """Ends Orca by its own process id, the one child of the unshare process, and then that."""
        pid = self.orca.pid
        try:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                children = [int(c) for c in f.read().split()]
        except OSError:
            children = []
        for sig in (signal.SIGTERM, signal.SIGKILL):
            for child in children:
                try:
                    os.kill(child, sig)
                except ProcessLookupError:
                    pass
            try:
                self.orca.wait(timeout=grace)
                break
            except subprocess.TimeoutExpired:
                continue
        x11session.end_process(self.orca)

    @staticmethod
    def _alive(proc, name):
        if proc.poll() is not None:
            raise AssertionError("%s ended with status %d" % (name, proc.returncode))
        return True

    def stop(self):
        if self.orca is not None:
            self._end_orca()
        if self.speechd is not None:
            x11session.end_process(self.speechd)
        if self.terminal is not None:
            master, slave = self.terminal
            os.close(slave)
            # The copy ends when Orca, the last writer, has closed the terminal: when it is gone.
            self.copier.join(timeout=10)
            os.close(master)
        # The logs stay beside the screenshots, for a failed run.
        for name in ("orca-debug.out", "orca.log", "speechd.log", "utterances.txt"):
            path = os.path.join(self.dir, name)
            if os.path.exists(path):
                shutil.copy2(path, os.path.join(self.session.screens, name))

    # -- what was said --------------------------------------------------------------------------

    def mark(self):
        """A place in Orca's log: what is said after it is what the next key press brought."""
        try:
            return os.path.getsize(self.debug_file)
        except FileNotFoundError:
            return 0

    def said(self, mark):
        """Every utterance since `mark`, in order."""
        try:
            with open(self.debug_file, "rb") as f:
                f.seek(mark)
                data = f.read().decode("utf-8", errors="replace")
        except FileNotFoundError:
            return []
        spoken = []
        for entry in log_entries(data):
            found = SPOKEN.match(entry)
            if found and found.group(1).strip():
                spoken.append(found.group(1))
        return spoken

    def settle(self, mark, quiet=0.8, timeout=10, until=None):
        """Waits until Orca has said something since `mark` (and `until` holds for what it said,
        when given) and then says nothing more for `quiet` seconds; gives what it said."""
        deadline = time.monotonic() + timeout
        last = None
        changed = time.monotonic()
        while True:
            spoken = self.said(mark)
            if spoken != last:
                last, changed = spoken, time.monotonic()
            ready = spoken and (until is None or until(spoken))
            if ready and time.monotonic() - changed >= quiet:
                return spoken
            if time.monotonic() > deadline:
                raise AssertionError("Orca said %r, waited %.0f s for more" % (spoken, timeout))
            time.sleep(0.05)

    def spoken_by_synthesizer(self):
        with open(self.utterances, encoding="utf-8", errors="replace") as f:
            return [line.rstrip("\n") for line in f if line.strip()]
