// FileOps on Windows, for darvelo-cmd.exe: names found by the system's own
// rules (GetFullPathNameW, the file system's letter case and short names),
// files told apart by their volume's serial number and file index, sharing
// modes where Linux takes leases, a hidden new file renamed without
// replacing anything (FileRenameInfo), a del by the very handle that was
// checked (FileDispositionInfo), and the records under %LOCALAPPDATA%.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/file_ops.h"
#include "host/win32/win32_file_host.h"

namespace darvelo {

class Win32FileOps final : public FileOps {
 public:
  EntryKind kindOf(const std::string& path) const override;
  std::vector<std::string> namesIn(const std::string& path) const override;
  /// The process's current directory, a full path in OEM bytes; empty when it has none there.
  std::string workingDirectory() const override;
  /// `path` made full by the system's rules, each existing component as the
  /// file system holds it (its long name, in its own letter case), by the
  /// resolver darvelo.exe's checks use too (win32_resolver.h).
  HostPath resolve(std::string_view path) const override;
  bool entryFacts(const std::string& path, FileFacts* facts, std::string* reason) const override;
  /// Opened for reading with sharing of reads only: while a writer holds
  /// it the open fails, and while it is open no writer gets in.
  std::unique_ptr<SourceFile> openSource(const std::string& path, std::string* reason) override;
  bool holdsSameBytes(const std::string& path, const SourceFile& source, bool* same, std::string* reason) override;
  bool syncFile(const std::string& path, std::string* reason) override;
  /// A hidden file of darvelo-cmd's own name pattern, marked for deletion
  /// until it is published, so that a kill while it is written leaves
  /// nothing; such files that a crash or a power cut left behind (not held
  /// open, regular files) are removed first.
  std::unique_ptr<NewFile> createNewFile(const std::string& directory, std::string* reason) override;
  /// Opened with delete access and sharing of reads only.
  std::unique_ptr<RemovableFile> openForRemoval(const std::string& directory, const std::string& name,
                                                std::string* reason) override;
  /// Flushes the directory where the file system allows it; nothing where it does not.
  bool syncDirectory(const std::string& directory, std::string* reason) override;
  /// %LOCALAPPDATA%\darvelo-cmd as a full path; those very words when LOCALAPPDATA names no full path.
  std::string recordsLocation() const override;
  std::unique_ptr<CopyRecords> openRecords(std::string* reason) override;

 private:
  Win32DirectoryHost directories_;
};

/// Whether a break (Ctrl+C, Ctrl+Break, a console close, a log-off or a
/// shut-down) came while a new file was being written. The copy then fails,
/// its new file goes, and the program ends as the break ends a console
/// program (STATUS_CONTROL_C_EXIT). A break that comes while no new file is
/// being written ends the process at once, as the system's own handler does.
bool win32BreakCameDuringCopy();

}  // namespace darvelo
