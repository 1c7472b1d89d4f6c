/*
 * Loads the icon from Qt's resource system, not from disk.
 */
#include "resources/icon.h"

namespace qalvenor::resources {

QIcon ApplicationIcon() {
  return QIcon(QStringLiteral(":/qalvenor/qalvenor.png"));
}

}  // namespace qalvenor::resources
