// An in-memory FileHost for tests of the reading rules: files by shaped path,
// a keyboard and two serial ports, with chosen refusals and failures, and a
// log of what the channels asked of it.
#pragma once

#include <cstddef>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "textio/file_host.h"

namespace darvelo::testing {

class FakeFileHost final : public FileHost {
 public:
  struct File {
    std::string bytes;
    bool characterDevice = false;
    int openError = 0;                                             // refusal of the open
    std::size_t failAt = std::numeric_limits<std::size_t>::max();  // reads from here fail
    int readError = 0;                                             // ... with this error
    int closeError = 0;
  };

  std::map<std::string, File> files;  // by shaped path
  File keyboard;
  File serialPorts[2];
  char currentDriveLetter = 'C';
  std::map<char, std::string> currentDirectories{{'C', "\\UPLOADS"}};
  std::size_t chunk = std::numeric_limits<std::size_t>::max();  // the most bytes one read brings
  bool rawFails = false;

  std::vector<std::size_t> readSizes;  // sizes asked for, in order
  std::vector<FileHandle> madeRaw;
  int openHandles = 0;

  const DirectoryHost& directories() const override { return noDirectories_; }
  char currentDrive() const override { return currentDriveLetter; }
  std::optional<std::string> currentDirectory(char drive) const override;
  OpenResult openFile(std::string_view shapedPath) override;
  OpenResult openKeyboard() override { return openStream(keyboard); }
  OpenResult openSerialPort(int port) override { return openStream(serialPorts[port == 1 ? 0 : 1]); }
  ReadResult read(FileHandle handle, std::span<char> buffer) override;
  bool isCharacterDevice(FileHandle handle) override {
    return streams_.at(static_cast<std::size_t>(handle)).file->characterDevice;
  }
  bool makeRaw(FileHandle handle) override;
  int close(FileHandle handle) override;

 private:
  struct Stream {
    const File* file;
    std::size_t offset = 0;
    bool open = true;
  };
  class NoDirectories final : public DirectoryHost {
   public:
    EntryKind kindOf(const std::string&) const override { return EntryKind::kNone; }
    std::vector<std::string> namesIn(const std::string&) const override { return {}; }
  };

  OpenResult openStream(const File& file);

  NoDirectories noDirectories_;
  std::vector<Stream> streams_;
};

}  // namespace darvelo::testing
