// The description files of an in-memory board: reads, appends and
// replacements on a FakeBoardFiles, with refusals a test chooses and a log of
// what was written, in order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sorter/description_files.h"
#include "testing/fake_board_files.h"

namespace darvelo::testing {

class FakeDescriptionFiles final : public DescriptionFiles {
 public:
  explicit FakeDescriptionFiles(FakeBoardFiles& board) : board_(board) {}

  FileText read(const std::string& path) const override;
  Refusal append(const std::string& path, std::string_view bytes, bool create, std::uint32_t permissions) override;
  Refusal replace(const std::string& path, const FileFacts& expected, std::string_view bytes) override;
  LinkFacts symbolicLink(const std::string& path) const override;
  void removeLeftovers(const std::string& path) override;
  Refusal replaceWouldRefuse(const std::string& path) const override;
  void recoverName(const std::string& path) override;

  /// A refusal of every write to the file at `path`, with `reason`.
  std::map<std::string, std::string> refusals;
  /// The owner of the symbolic link at a path; the board's running user when not given.
  std::map<std::string, std::uint32_t> linkOwners;
  /// The bytes of an old file that a replacement cut short left under its
  /// second name, by the path it is to have back.
  std::map<std::string, std::string> withoutName;
  /// "append PATH", "make PATH", "replace PATH", "tidy PATH" and "recover PATH", one for each step done.
  std::vector<std::string> log;

 private:
  FakeBoardFiles& board_;
};

}  // namespace darvelo::testing
