#pragma once

namespace qalvenor::window {

// Shows the busy cursor for as long as the object lives. Made right before a call that may wait
// (for another program's lock, or for a long read of the phone book), so that a window which
// cannot answer meanwhile says so instead of looking frozen; every such wait uses it. Guards may
// nest: the cursor shows once and goes with the outermost.
class BusyCursor {
 public:
  BusyCursor();
  ~BusyCursor();
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

  // Whether a guard is alive; may be asked from any thread.
  static bool Shown();
};

}  // namespace qalvenor::window
