#include "store/sqlite/sharing.h"

#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace qalvenor::sqlite {
namespace {

// File systems whose data lives on this computer's own disks or memory (statfs f_type).
constexpr std::array<std::uint32_t, 22> kLocalFileSystems = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // xfs
    0x9123683E,  // btrfs
    0x01021994,  // tmpfs
    0x858458F6,  // ramfs
    0x794C7630,  // overlayfs (containers' root)
    0xF2F52010,  // f2fs
    0x2FC12FC1,  // zfs
    0xCA451A4E,  // bcachefs
    0x52654973,  // reiserfs
    0x3153464A,  // jfs
    0x3434,      // nilfs2
    0x4D44,      // vfat
    0x2011BAB0,  // exfat
    0x5346544E,  // ntfs (kernel driver)
    0x7366746E,  // ntfs3
    0x482B,      // hfsplus
    0x73717368,  // squashfs
    0x9660,      // iso9660
    0x15013346,  // udf
    0xE0F5E1E2,  // erofs
    0xF15F,      // ecryptfs
};

}  // namespace

bool MayBeShared(const std::string& path) {
  struct statfs facts {};
  if (statfs(path.c_str(), &facts) != 0) return true;
  const auto type = static_cast<std::uint32_t>(facts.f_type);
  return std::find(kLocalFileSystems.begin(), kLocalFileSystems.end(), type) ==
         kLocalFileSystems.end();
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
