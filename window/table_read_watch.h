#pragma once

#include <iosfwd>

namespace qalvenor::window {

class Form1;

// The window is shown once the phone book's first entry is read; the cursor reads the rest behind
// it. Once that read has ended, its outcome is taken on the window's thread: where it broke off,
// the failure is reported as one of start-up and the program ends, having written nothing; where it
// ended whole, one line on `log` says so ("qalvenor: ready: N entries read"), for whoever watches
// the program start.
void WatchTableRead(Form1& form, std::ostream& log);

}  // namespace qalvenor::window
