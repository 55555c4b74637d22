// A mount made by a test (a small tmpfs, a read-only view of a directory, a
// directory shown through FUSE, a FAT image),
// undone when the guard goes, whatever happened. Mounting needs root.
#pragma once

#include <filesystem>
#include <string>

namespace darvelo::testing {

class ScopedMount {
 public:
  ScopedMount() = default;
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;
  /// Unmounts what was mounted; detaches it when it is busy.
  ~ScopedMount();

  /// A tmpfs at `target` with `options` ("size=...,nr_inodes=..."); false and error() otherwise.
  bool tmpfs(const std::filesystem::path& target, const std::string& options);
  /// `source` (a file or a directory) shown at `target` too, the same file; false and error() otherwise.
  bool bind(const std::filesystem::path& source, const std::filesystem::path& target);
  /// `directory` bound onto itself and made read-only; false and error() otherwise.
  bool readOnly(const std::filesystem::path& directory);
  /// `source` shown at `target` through FUSE by bindfs, as a network file
  /// system's client shows a server's files; false and error() otherwise
  /// (no bindfs, no /dev/fuse).
  bool fuseBind(const std::filesystem::path& source, const std::filesystem::path& target);

  /// The FAT file system in the file `image` (made by mkfs.vfat, of
  /// dosfstools, when the file is missing) mounted at `target` through a loop
  /// device; false and error() otherwise (no mkfs.vfat, no loop device).
  bool vfatImage(const std::filesystem::path& image, const std::filesystem::path& target);

  /// Why a child process cannot have a mount namespace of its own whose
  /// mounts stay private to it (no root, or a plain chroot whose / is no
  /// mount point); empty when it can. Tried in a child, so this process is
  /// left as it was.
  static std::string privateNamespaceRefusal();

  /// What refused the mount and why ("mount -t tmpfs: Operation not permitted").
  const std::string& error() const { return error_; }

 private:
  bool failed(const std::string& what);

  std::filesystem::path target_;
  std::string error_;
};

}  // namespace darvelo::testing
