#pragma once

#include <QString>

namespace qalvenor::window {

// The window's own accessible interfaces, once per program: the main window as a frame, and the
// text boxes with text attributes that cover their whole text.
void InstallAccessibleInterfaces();

// Has a screen reader say `text` now, without moving the focus or changing anything on screen.
void Announce(const QString& text);

}  // namespace qalvenor::window
