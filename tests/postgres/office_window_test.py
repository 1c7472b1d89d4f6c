"""The real window on a phone book linked to the tests' office server (TLS, scram): the start-up
report for each way the server turns a computer away, in Arabic with what mends it, and the
report of a write by a role that may read the phone book but not write it."""

import os
import sqlite3
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import phonebook_window as pw  # noqa: E402
import x11session as xs  # noqa: E402

OFFICE = os.environ.get("QALVENOR_OFFICE_DIR", "")
PASSWORD = "desk-secret-2718"
ROLE = "window_desk"
SCHEMA = "window_book"


def port():
    with open(os.path.join(OFFICE, "port")) as f:
        return int(f.read())


def superuser(sql):
    subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", OFFICE, "-p", str(port()),
                    "-U", "postgres", "-d", "postgres", "-c", sql], check=True,
                   capture_output=True, env=dict(os.environ, PGOPTIONS="-c client_min_messages=warning"))


def tls(role, authority="ca.pem"):
    return ("host=localhost port=%d dbname=postgres user=%s sslmode=verify-full sslrootcert=%s" %
            (port(), role, os.path.join(OFFICE, authority)))


def password_file(lines):
    path = os.path.join(os.environ["HOME"], ".pgpass")
    if lines is None:
        if os.path.exists(path):
            os.remove(path)
        return
    with open(path, "w") as f:
        f.write(lines + "\n")
    os.chmod(path, 0o600)


def relinked(base, target, server):
    """A copy of the link `base` at `target` that names `server` instead."""
    with open(base, "rb") as f, open(target, "wb") as g:
        g.write(f.read())
    db = sqlite3.connect(target)
    db.execute("UPDATE \"QALVENOR_LINK\" SET \"value\" = ? WHERE \"name\" = 'server'", (server,))
    db.commit()
    db.close()


LINE = "localhost:%d:postgres:" + ROLE + ":"

# (case, the password file's lines or None, the link's server, what the report must show)
def refusals():
    line = LINE % port()
    return [
        ("no-password", None, tls(ROLE),
         ["لا توجد على هذا الحاسوب كلمة مرور", line + "PASSWORD", "~/.pgpass", "0600",
          "%APPDATA%\\postgresql\\pgpass.conf"]),
        ("wrong-password", line + "not-the-one-3141", tls(ROLE),
         ["رفض خادم قاعدة البيانات", "كلمة المرور المحفوظة", line + "PASSWORD"]),
        ("untrusted-certificate", line + PASSWORD, tls(ROLE, "other-ca.pem"),
         ["لم توقّعها جهة يثق بها", os.path.join(OFFICE, "other-ca.pem"), "sslrootcert"]),
        ("unknown-role", None,
         "host=%s port=%d dbname=postgres user=window_nobody" % (OFFICE, port()),
         ["لا يعرف خادم قاعدة البيانات"]),
        ("unreachable", None, "host=127.0.0.1 port=1 dbname=postgres user=" + ROLE,
         ["لم يستطع البرنامج الاتصال به"]),
    ]


def office(s):
    if not os.path.isfile(os.path.join(OFFICE, "port")):
        if os.environ.get("CI"):
            raise AssertionError("CI is set, but the office server is missing in %r" % OFFICE)
        print("no office server in %r; skipped" % OFFICE)
        return
    with s.step("server-prepared"):
        superuser("DROP SCHEMA IF EXISTS %s CASCADE" % SCHEMA)
        superuser("DROP ROLE IF EXISTS %s" % ROLE)
        superuser("CREATE ROLE %s LOGIN PASSWORD '%s'" % (ROLE, PASSWORD))
        superuser("CREATE SCHEMA %s" % SCHEMA)
        made = s.make_dir("made")
        book = os.path.join(made, "db1.mdb")
        s.make_sample_phone_book(book)
        s.command([s.args.db_tool, "link", "--schema", SCHEMA,
                   "host=%s port=%d dbname=postgres user=postgres" % (OFFICE, port()), book])
        superuser("GRANT USAGE ON SCHEMA %s TO %s" % (SCHEMA, ROLE))
        superuser('GRANT SELECT ON %s."PHON", %s."PHON_changes" TO %s' % (SCHEMA, SCHEMA, ROLE))

    for case, lines, server, shown in refusals():
        with s.step("%s-report-shown" % case):
            password_file(lines)
            app = s.make_dir("app-" + case)
            program_path = s.install_program(app)
            relinked(book, os.path.join(app, "db1.mdb"), server)
            program = s.launch(program_path, app)
            s.wait_until(lambda: s.visible_windows(program.pid), 20, "a window appeared")
            s.wait_accessible(program)
            _, _, texts = pw.report_shown(s, program)
            report = "\n".join(texts)
            s.screenshot("%02d-%s" % (s.step_number, case))
            for text in shown:
                assert text in report, "the report lacks %r: %r" % (text, report)
            assert "secret" not in report and "not-the-one" not in report, (
                "the report shows a password: %r" % report)
            pw.close_report(s, program)
            assert program.wait_exit(15) != 0, "the program ended well after a failed start-up"

    with s.step("read-only-role-opens"):
        password_file((LINE % port()) + PASSWORD)
        app = s.make_dir("app-read-only")
        program_path = s.install_program(app)
        relinked(book, os.path.join(app, "db1.mdb"), tls(ROLE))
        copy = pw.Copy(s, program_path, app)
        copy.no_report()

    with s.step("read-only-role-delete-refused"):
        copy.press(pw.DELETE)
        report = copy.report()
        assert "يسمح بقراءة دفتر الهاتف لا بالكتابة" in report, "the report: %r" % report
        assert "GRANT" in report, "the report names no GRANT: %r" % report

    with s.step("closed"):
        copy.close()
        superuser("DROP SCHEMA %s CASCADE" % SCHEMA)
        superuser("DROP OWNED BY %s" % ROLE)
        superuser("DROP ROLE %s" % ROLE)


if __name__ == "__main__":
    xs.run({"office": office})
