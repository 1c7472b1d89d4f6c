/*
 * Starts Xvfb as a child process and talks to it as an ordinary X client to time when windows get
 * drawn and to send input. The constructor must finish its setup requests before any client of
 * interest starts, because the waits rely on the map and damage events it subscribes to.
 * WaitForWindow calls HandleEvents in short steps, which picks the window in watched_ and copies
 * it to last_ once it is covered by drawing. The picture, focus and box methods depend on last_
 * and throw until then. All waits take events from the one queue of the connection, so an event
 * consumed by one wait is gone for the next.
 */
#include "bench/x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

// Passed to posix_spawnp so that the server inherits this process's environment.
extern char** environ;

namespace qalvenor::bench {
namespace {

// Xcb returns replies and events as malloc'ed blocks that the caller owns, so they must go back
// through free, not delete.
template <typename T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using XReply = std::unique_ptr<T, FreeDeleter<T>>;

// Starts Xvfb on a free display number, which it writes to the pipe once it accepts clients.
pid_t StartXvfb(std::string& display) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("cannot make a pipe for Xvfb");
  // The child inherits the write end under the same descriptor number, so the number can be passed
  // as text.
  const std::string fd = std::to_string(fds[1]);
  std::vector<std::string> args = {"Xvfb",         "-displayfd", fd,    "-screen", "0",
                                   "1280x1024x24", "-nolisten",  "tcp", "-noreset"};
  // These pointers refer into the strings of args, so args must stay unchanged and alive until the
  // spawn call has returned.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child has no use for the read end; only the write end must stay open in it.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its own write end, or the read below would never see end of file if the
  // server exited without writing a number.
  close(fds[1]);
  // posix_spawnp returns the error number itself, so strerror takes rc rather than errno.
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start Xvfb: " + std::string(std::strerror(rc)));
  }
  std::string number;
  // Blocks until the server reports its number; "99\n" gives "99" and so display ":99". End of
  // file before any digit leaves the number empty, which is treated as a failed start.
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    throw std::runtime_error("Xvfb did not start");
  }
  display = ":" + number;
  return pid;
}

}  // namespace

XSession::XSession() {
  server_ = StartXvfb(display_);
  connection_ = xcb_connect(display_.c_str(), nullptr);
  // xcb_connect returns an object even on failure, so the error must be asked for instead of
  // testing for null.
  if (xcb_connection_has_error(connection_)) {
    throw std::runtime_error("cannot connect to Xvfb on " + display_);
  }
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;

  // This block belongs to the connection and must not be freed, hence the plain pointer instead of
  // XReply.
  const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection_, &xcb_damage_id);
  if (damage == nullptr || !damage->present) {
    throw std::runtime_error("the X server has no Damage extension");
  }
  // The server assigns extension event numbers at run time, so the number is computed here for
  // later comparison with incoming events.
  damage_event_ = static_cast<std::uint8_t>(damage->first_event + XCB_DAMAGE_NOTIFY);
  // The version must be agreed before other Damage requests are made; waiting for the reply also
  // proves that the extension works.
  XReply<xcb_damage_query_version_reply_t> version(xcb_damage_query_version_reply(
      connection_, xcb_damage_query_version(connection_, 1, 1), nullptr));
  if (!version) throw std::runtime_error("the X server's Damage extension does not answer");

  // Every drawing on the screen is damage to the root window, so no window can be drawn before
  // the watcher sees it, however fast its client is.
  xcb_damage_create(connection_, xcb_generate_id(connection_), root_,
                    XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
  XReply<xcb_test_get_version_reply_t> xtest(
      xcb_test_get_version_reply(connection_, xcb_test_get_version(connection_, 2, 2), nullptr));
  if (!xtest) throw std::runtime_error("the X server has no XTEST extension");

  const xcb_setup_t* setup = xcb_get_setup(connection_);
  min_keycode_ = setup->min_keycode;
  // Keycodes are inclusive at both ends: 8 to 255 gives 248, which still fits in eight bits.
  const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  XReply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
      connection_, xcb_get_keyboard_mapping(connection_, min_keycode_, count), nullptr));
  if (!mapping) throw std::runtime_error("the X server gives no keyboard map");
  keysyms_per_keycode_ = mapping->keysyms_per_keycode;
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
  keymap_.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(mapping.get()));

  // With this mask on the root window the server reports the mapping of its direct children, which
  // are the top-level windows.
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
  // Neither request above waits for a reply, so without a flush it could stay in the output
  // buffer.
  xcb_flush(connection_);
}

XSession::~XSession() {
  if (connection_) xcb_disconnect(connection_);
  // The check matters because kill with -1 would signal every process this user may signal.
  // waitpid then reaps the child so that no zombie remains.
  if (server_ > 0) {
    kill(server_, SIGTERM);
    waitpid(server_, nullptr, 0);
  }
}

std::uint32_t XSession::Atom(const char* name) {
  XReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
      connection_,
      xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
      nullptr));
  return atom ? atom->atom : std::uint32_t{XCB_ATOM_NONE};
}

// Whether a top-level window of that title is an ordinary window or a dialog: the program's
// start-up failure report is a message box with the same title.
XSession::Kind XSession::KindOf(std::uint32_t window, const std::string& title) {
  XReply<xcb_get_property_reply_t> name(xcb_get_property_reply(
      connection_,
      xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
      nullptr));
  if (!name) return Kind::Other;
  const auto* text = static_cast<const char*>(xcb_get_property_value(name.get()));
  const auto size = static_cast<std::size_t>(xcb_get_property_value_length(name.get()));
  // The value has no terminating zero, so its length is used. At most 256 four-byte units, 1024
  // bytes, are fetched, and the title must match exactly.
  if (std::string(text, size) != title) return Kind::Other;

  XReply<xcb_get_property_reply_t> type(xcb_get_property_reply(
      connection_,
      xcb_get_property(connection_, 0, window, Atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 0, 16),
      nullptr));
  // A window that states no type counts as an ordinary one.
  if (!type || xcb_get_property_value_length(type.get()) == 0) return Kind::Main;
  const auto* types = static_cast<const xcb_atom_t*>(xcb_get_property_value(type.get()));
  // The length is in bytes and an atom takes four, so 8 bytes mean two types.
  const auto count = static_cast<std::size_t>(xcb_get_property_value_length(type.get())) / 4;
  const std::uint32_t normal = Atom("_NET_WM_WINDOW_TYPE_NORMAL");
  // The first type is the one meant; later ones are fallbacks (a dialog also names "normal").
  return count > 0 && types[0] == normal ? Kind::Main : Kind::Dialog;
}

// True means only that events were processed; the window is complete when result is set. False
// means a quiet interval or a dialog, and only then does WaitForWindow look at dialog_shown_ and
// alive.
bool XSession::HandleEvents(const std::string& title, int ms, std::optional<Shown>& result) {
  pollfd pfd{xcb_get_file_descriptor(connection_), POLLIN, 0};
  if (poll(&pfd, 1, ms) <= 0) return false;
  while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
    XReply<xcb_generic_event_t> event(raw);
    // Taken before the round trips of KindOf and the geometry request, so their duration does not
    // count in the recorded times.
    const auto now = std::chrono::steady_clock::now();
    // The top bit marks events sent by other clients through SendEvent; it is masked off to leave
    // the type.
    const std::uint8_t type = event->response_type & 0x7f;
    // Only the first matching window is followed. Damage that arrives during the requests below
    // stays queued and is handled by later turns of this loop.
    if (type == XCB_MAP_NOTIFY && !watched_) {
      const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(raw);
      const Kind kind = KindOf(map->window, title);
      if (kind == Kind::Dialog) {
        dialog_shown_ = true;
        return false;
      }
      if (kind != Kind::Main) continue;
      XReply<xcb_get_geometry_reply_t> geometry(
          xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, map->window), nullptr));
      if (!geometry) continue;
      Watched w;
      w.window = map->window;
      w.x = geometry->x;
      w.y = geometry->y;
      w.width = geometry->width;
      w.height = geometry->height;
      w.mapped = now;
      watched_ = w;
    } else if (type == damage_event_ && watched_) {
      const auto* damage = reinterpret_cast<const xcb_damage_notify_event_t*>(raw);
      Watched& w = *watched_;
      // Clips the damage to the window, with right and bottom edges exclusive. A window at (10,20)
      // of 100x50 and damage (0,0) of 60x40 give (10,20) to (60,40).
      const std::int32_t ax0 = std::max<std::int32_t>(damage->area.x, w.x);
      const std::int32_t ay0 = std::max<std::int32_t>(damage->area.y, w.y);
      const std::int32_t ax1 = std::min<std::int32_t>(damage->area.x + damage->area.width,
                                                      w.x + static_cast<std::int32_t>(w.width));
      const std::int32_t ay1 = std::min<std::int32_t>(damage->area.y + damage->area.height,
                                                      w.y + static_cast<std::int32_t>(w.height));
      // Nothing of this damage lies inside the window.
      if (ax0 >= ax1 || ay0 >= ay1) continue;
      if (!w.any) {
        w.x0 = ax0, w.y0 = ay0, w.x1 = ax1, w.y1 = ay1;
        w.any = true;
      } else {
        w.x0 = std::min(w.x0, ax0), w.y0 = std::min(w.y0, ay0);
        w.x1 = std::max(w.x1, ax1), w.y1 = std::max(w.y1, ay1);
      }
      // Continuing the example, damage clipped to (50,30)-(110,70) grows the box to
      // (10,20)-(110,70), which reaches all four edges of the window and ends the wait.
      if (w.x0 <= w.x && w.y0 <= w.y && w.x1 >= w.x + static_cast<std::int32_t>(w.width) &&
          w.y1 >= w.y + static_cast<std::int32_t>(w.height)) {
        result = Shown{w.mapped, now};
        // Kept apart from watched_, which the next WaitForWindow resets.
        last_ = w;
        return true;
      }
    }
  }
  return true;
}

void XSession::SaveLastWindow(const std::filesystem::path& file) {
  if (!last_) throw std::runtime_error("no window has been shown yet");
  // The picture is read from the root window, so it holds whatever the screen shows in that
  // rectangle.
  XReply<xcb_get_image_reply_t> image(xcb_get_image_reply(
      connection_,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_,
                    static_cast<std::int16_t>(last_->x), static_cast<std::int16_t>(last_->y),
                    static_cast<std::uint16_t>(last_->width),
                    static_cast<std::uint16_t>(last_->height), UINT32_MAX),
      nullptr));
  if (!image) throw std::runtime_error("cannot read the window's picture");
  const auto* pixels = xcb_get_image_data(image.get());
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << last_->width << ' ' << last_->height << "\n255\n";
  // 24-bit depth comes as 32 bits a pixel, blue first.
  const std::size_t count = std::size_t{last_->width} * last_->height;
  for (std::size_t i = 0; i < count; ++i) {
    // Pixel 1 occupies bytes 4 to 7, so its red is byte 6, green 5 and blue 4; PPM wants red
    // first.
    const char rgb[3] = {static_cast<char>(pixels[4 * i + 2]), static_cast<char>(pixels[4 * i + 1]),
                         static_cast<char>(pixels[4 * i])};
    out.write(rgb, 3);
  }
}

// Edges are exclusive, so a box from x 0 with width 10 does not meet one starting at x 10.
bool XSession::Box::Meets(const Box& other) const noexcept {
  return x < other.x + other.width && other.x < x + width && y < other.y + other.height &&
         other.y < y + height;
}

XSession::Box XSession::LastWindowBox() const {
  if (!last_) throw std::runtime_error("no window has been shown yet");
  return {last_->x, last_->y, static_cast<std::int32_t>(last_->width),
          static_cast<std::int32_t>(last_->height)};
}

std::uint8_t XSession::KeycodeOf(std::uint32_t keysym) {
  for (std::size_t i = 0; i < keymap_.size(); ++i) {
    // The first column: the key's own symbol, without Shift.
    if (i % keysyms_per_keycode_ == 0 && keymap_[i] == keysym) {
      // With 7 keysyms per keycode and a lowest keycode of 8, index 21 belongs to keycode 8 + 3 =
      // 11.
      return static_cast<std::uint8_t>(min_keycode_ + i / keysyms_per_keycode_);
    }
  }
  throw std::runtime_error("the keyboard map has no key for keysym " + std::to_string(keysym));
}

XSession::Clock::time_point XSession::Key(std::uint32_t keysym, bool shift) {
  constexpr std::uint32_t kShiftL = 0xffe1;
  // Both lookups can throw, so they come before any input is sent and no key is left held down.
  const std::uint8_t key = KeycodeOf(keysym);
  const std::uint8_t shiftKey = shift ? KeycodeOf(kShiftL) : 0;
  if (shift)
    xcb_test_fake_input(connection_, XCB_KEY_PRESS, shiftKey, XCB_CURRENT_TIME, root_, 0, 0, 0);
  // Read before the press is queued, so a delay measured from it includes the sending. Shift goes
  // down earlier and comes up last, so that it covers the whole stroke.
  const auto pressed = Clock::now();
  xcb_test_fake_input(connection_, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, root_, 0, 0, 0);
  xcb_test_fake_input(connection_, XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, root_, 0, 0, 0);
  if (shift) {
    xcb_test_fake_input(connection_, XCB_KEY_RELEASE, shiftKey, XCB_CURRENT_TIME, root_, 0, 0, 0);
  }
  xcb_flush(connection_);
  return pressed;
}

void XSession::FocusLastWindow() {
  if (!last_) throw std::runtime_error("no window has been shown yet");
  xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, last_->window, XCB_CURRENT_TIME);
  xcb_flush(connection_);
}

void XSession::MovePointer(std::int32_t x, std::int32_t y) {
  // A detail of 0 makes the coordinates absolute rather than relative to the current position.
  xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_,
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
  xcb_flush(connection_);
}

void XSession::Press() {
  // The button stays down until Release is called.
  xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, root_, 0, 0, 0);
  xcb_flush(connection_);
}

XSession::Clock::time_point XSession::Release() {
  const auto released = Clock::now();
  xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, root_, 0, 0, 0);
  xcb_flush(connection_);
  return released;
}

std::optional<XSession::Box> XSession::NextDrawing(int ms) {
  for (;;) {
    // The queue is emptied before polling because xcb may already have read events into memory,
    // where poll on the socket cannot see them.
    while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
      XReply<xcb_generic_event_t> event(raw);
      if ((event->response_type & 0x7f) != damage_event_) continue;
      const auto* damage = reinterpret_cast<const xcb_damage_notify_event_t*>(raw);
      return Box{damage->area.x, damage->area.y, damage->area.width, damage->area.height};
    }
    // A lost connection would leave the socket permanently ready, and the loop would spin without
    // this check.
    if (xcb_connection_has_error(connection_)) throw std::runtime_error("lost the X server");
    pollfd pfd{xcb_get_file_descriptor(connection_), POLLIN, 0};
    // The wait starts afresh with the full ms after each wake-up that brought no drawing.
    if (poll(&pfd, 1, ms) <= 0) return std::nullopt;
  }
}

std::optional<XSession::Clock::time_point> XSession::WaitForDrawing(
    const Box& box, std::chrono::milliseconds timeout) {
  // Drawings still queued from before the call count too; WaitForQuiet can be used first to drain
  // them.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The cast drops fractions, so less than one millisecond left already counts as time run out.
    if (left <= 0) return std::nullopt;
    const std::optional<Box> drawn = NextDrawing(static_cast<int>(left));
    if (drawn && drawn->Meets(box)) return Clock::now();
  }
}

void XSession::WaitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    // Each drawing restarts the quiet period: with 100 ms and drawings at 0, 60 and 120 ms, it
    // returns at about 220 ms. The caller is not told whether quiet or the timeout ended the wait.
    if (!NextDrawing(static_cast<int>(quiet.count()))) return;
  }
}

}  // namespace qalvenor::bench
