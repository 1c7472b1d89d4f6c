#pragma once

#include <string>

namespace qalvenor::sqlite {

// Whether computers other than this one may reach a phone book file's folder. On such a folder
// the engine's byte-range locks do not reach from one computer to another and each computer may
// keep pages in caches of its own, so every access to the file happens inside a hold of it (see
// HoldFile).
enum class Sharing {
  Detect,  // from the file system the file lies on
  Local,   // only this computer reaches it (tests force this)
  Shared,  // other computers may reach it (tests force this on a local disk)
};

// True unless the file system of `path` is one known to live on this computer alone: network
// file systems (NFS, SMB/CIFS, 9p, Ceph...), FUSE mounts (sshfs among them) and any file system
// not known here count as shared. A path whose file system cannot be found counts as shared.
bool MayBeShared(const std::string& path);

// Sharing::Detect resolved for `path`.
bool IsShared(Sharing sharing, const std::string& path);

}  // namespace qalvenor::sqlite
