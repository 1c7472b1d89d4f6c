#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace qalvenor::bench {

// A private Xvfb server with a watcher connected to it that sees, through the Damage extension on
// the root window, the moment a client's top-level window is first drawn on the screen, and
// anything drawn later; it presses keys and clicks through the XTEST extension, as a user would.
class XSession {
 public:
  XSession();
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  const std::string& display() const noexcept { return display_; }

  struct Shown {
    std::chrono::steady_clock::time_point mapped;  // the window was mapped
    std::chrono::steady_clock::time_point drawn;   // its whole area was drawn after mapping
  };
  // Waits until a top-level window titled `title` (an ordinary window, not a dialog) is mapped
  // and then drawn over its whole area. Returns nullopt when a dialog of that title is shown
  // instead (see dialog_shown()), when `alive` says the client has ended first, or when the time
  // runs out.
  template <typename Alive>
  std::optional<Shown> WaitForWindow(const std::string& title, std::chrono::seconds timeout,
                                     Alive&& alive);

  bool dialog_shown() const noexcept { return dialog_shown_; }

  // Saves what the screen shows of the last window found, as a binary PPM picture.
  void SaveLastWindow(const std::filesystem::path& file);

  // A rectangle on the screen.
  struct Box {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    bool Meets(const Box& other) const noexcept;
  };
  // Where the last window found stands on the screen.
  Box LastWindowBox() const;

  using Clock = std::chrono::steady_clock;
  // Presses and releases the key that gives `keysym` (with Shift held where asked); returns when
  // the press was sent. Only keysyms of the server's keyboard map (Latin letters, digits, Tab,
  // BackSpace, End, arrows) can be typed.
  Clock::time_point Key(std::uint32_t keysym, bool shift = false);
  // Gives the keyboard to the last window found, as a window manager would on a click.
  void FocusLastWindow();
  // Moves the pointer to (x, y) on the screen.
  void MovePointer(std::int32_t x, std::int32_t y);
  // Presses and releases the first button where the pointer stands; Release returns when the
  // release was sent.
  void Press();
  Clock::time_point Release();
  // Waits until something is drawn that meets `box`; the moment it was seen, or nothing when the
  // time ran out. Drawing elsewhere is passed over.
  std::optional<Clock::time_point> WaitForDrawing(const Box& box,
                                                  std::chrono::milliseconds timeout);
  // Waits until nothing has been drawn for `quiet` (giving up after `timeout`).
  void WaitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout);

 private:
  // One step of the wait: false when nothing came within `ms`.
  bool HandleEvents(const std::string& title, int ms, std::optional<Shown>& result);
  enum class Kind { Other, Main, Dialog };
  Kind KindOf(std::uint32_t window, const std::string& title);
  std::uint32_t Atom(const char* name);
  std::uint8_t KeycodeOf(std::uint32_t keysym);
  // The next drawing on the screen within `ms`, or nothing; other events are passed over.
  std::optional<Box> NextDrawing(int ms);

  pid_t server_ = -1;
  std::string display_;
  xcb_connection_t* connection_ = nullptr;
  std::uint32_t root_ = 0;
  std::uint8_t damage_event_ = 0;
  bool dialog_shown_ = false;
  std::vector<std::uint32_t> keymap_;  // keysyms of each keycode from min_keycode_, per column
  std::uint8_t min_keycode_ = 0;
  std::uint8_t keysyms_per_keycode_ = 0;

  struct Watched {
    std::uint32_t window = 0;
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    std::chrono::steady_clock::time_point mapped;
    // The bounding box of what has been drawn inside the window since it was mapped.
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool any = false;
  };
  std::optional<Watched> watched_;
  std::optional<Watched> last_;
};

template <typename Alive>
std::optional<XSession::Shown> XSession::WaitForWindow(const std::string& title,
                                                       std::chrono::seconds timeout,
                                                       Alive&& alive) {
  watched_.reset();
  dialog_shown_ = false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<Shown> result;
  while (!result) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    if (!HandleEvents(title, 50, result) && (dialog_shown_ || !alive())) return std::nullopt;
  }
  return result;
}

}  // namespace qalvenor::bench
