/*
 * Decides whether a path is treated as shared: a fixed option answers by itself, and Detect asks
 * the platform about the file system.
 */
#include "store/sqlite/sharing.h"

#include "platform/platform.h"

namespace qalvenor::sqlite {

bool MayBeShared(const std::string& path) {
  return platform::KindOfFileSystem(path) == platform::FileSystemKind::Shared;
}

bool IsShared(Sharing sharing, const std::string& path) {
  switch (sharing) {
    case Sharing::Local:
      return false;
    case Sharing::Shared:
      return true;
    case Sharing::Detect:
      break;
  }
  return MayBeShared(path);
}

}  // namespace qalvenor::sqlite
