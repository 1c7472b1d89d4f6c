#pragma once

#include <QIcon>

namespace qalvenor::resources {

// The program's own icon: one 32 x 32 picture in 256 colours.
QIcon ApplicationIcon();

}  // namespace qalvenor::resources
