#include "window/table_read_watch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <exception>
#include <ostream>

#include "window/form1.h"
#include "window/hold_wait_notice.h"
#include "window/program_files.h"
#include "window/startup_failure.h"

namespace qalvenor::window {

void WatchTableRead(Form1& form, std::ostream& log) {
  Form1* window = &form;
  std::ostream* out = &log;
  // Called on the reading thread, which only hands the check to the window's thread. The cursor
  // does not call it while it is being destroyed, and waits for a call under way, so the window
  // still exists.
  form.PhoneCursor().OnReadEnd([window, out] {
    QMetaObject::invokeMethod(
        window,
        [window, out] {
          RunOutsideStoreCalls(window, [window, out] {
            try {
              window->PhoneCursor().FinishReading();
              *out << "qalvenor: ready: " << window->PhoneCursor().RecordCount()
                   << " entries read\n"
                   << std::flush;
            } catch (const std::exception& error) {
              window->hide();
              const ProgramFiles files = ProgramFilesIn(ProgramFolder());
              QCoreApplication::exit(ReportStartupFailure(error, files, *out));
            }
          });
        },
        Qt::QueuedConnection);
  });
}

}  // namespace qalvenor::window
