// What the judge learnt of each line, kept between runs on Windows: one small
// file per line in the user's own folder, %LOCALAPPDATA%\Quorlen1\lines, or
// QUORLEN1_STATE_DIR\lines when that is set (empty: keep nothing). Paths are
// wide throughout, so a user name outside the ANSI code page keeps working; a
// folder that is a reparse point (a junction planted in its place) is not used.
#pragma once
#include <string>

#include "capture/line_memory.h"

namespace quorlen1 {

// The folder, made when missing; empty when there is none to use.
std::wstring LineMemoryFolderWin32();

class Win32LineMemory : public LineMemoryStore {
 public:
  explicit Win32LineMemory(std::wstring folder) : folder_(std::move(folder)) {}
  LineMemory Load(const std::string& key) override;
  void Save(const std::string& key, const LineMemory& memory) override;
  const std::wstring& folder() const { return folder_; }

 private:
  std::wstring folder_;
};

}  // namespace quorlen1
