// The system's file host kept inside one directory, for runs on inputs that
// no one checked (the fuzz targets): drive C:'s current directory is that
// directory, and no path outside it is opened, nor any device (a terminal,
// /dev/zero), so nothing can stall the run. Every other call goes on to the
// system's host unchanged.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "textio/file_host.h"

namespace darvelo::testing {

class ConfinedFileHost final : public FileHost {
 public:
  /// Confined to `directory`, an absolute host path.
  explicit ConfinedFileHost(const std::string& directory);

  const DirectoryHost& directories() const override { return host_->directories(); }
  char currentDrive() const override { return host_->currentDrive(); }
  std::optional<std::string> currentDirectory(char drive) const override { return host_->currentDirectory(drive); }
  /// Refuses with 53 a path that is not inside the directory.
  OpenResult openFile(std::string_view shapedPath) override;
  /// Refused with 68.
  OpenResult openKeyboard() override { return {-1, error::kDeviceUnavailable}; }
  /// Refused with 68.
  OpenResult openSerialPort(int) override { return {-1, error::kDeviceUnavailable}; }
  ReadResult read(FileHandle handle, std::span<char> buffer) override { return host_->read(handle, buffer); }
  bool isCharacterDevice(FileHandle handle) override { return host_->isCharacterDevice(handle); }
  bool makeRaw(FileHandle handle) override { return host_->makeRaw(handle); }
  int close(FileHandle handle) override { return host_->close(handle); }

 private:
  std::unique_ptr<FileHost> host_;
  std::string directory_;
};

}  // namespace darvelo::testing
