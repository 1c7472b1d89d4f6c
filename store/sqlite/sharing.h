#pragma once

#include <string>

#include "store/connection_options.h"

namespace qalvenor::sqlite {

// Whether other computers may reach a phone book file's folder: the store's own option
// (store/connection_options.h). On such a folder every access to the file happens inside a hold
// of it (see HoldFile).
using store::Sharing;

// True unless the file system of `path` is one known to live on this computer alone: network
// file systems (NFS, SMB/CIFS, 9p, Ceph...), FUSE mounts (sshfs among them) and any file system
// not known here count as shared. A path whose file system cannot be found counts as shared.
bool MayBeShared(const std::string& path);

// Sharing::Detect resolved for `path`.
bool IsShared(Sharing sharing, const std::string& path);

}  // namespace qalvenor::sqlite
