/*
 * Keeps what was learnt of each line in one small file, in a folder chosen from the environment.
 * LineMemoryFolderWin32 picks and makes that folder; Load and Save turn a key into a file name
 * inside it. An empty folder switches both off. Failures are not reported: a file that cannot be
 * opened or read loads as a default LineMemory, and a save that fails leaves the earlier file in
 * place.
 */
#include "platform/win32/line_memory_win32.h"

#include <vector>

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_handles.h"

namespace quorlen1 {

namespace {

// A memory file is a few lines; anything longer is not one of ours.
constexpr DWORD kMostFileBytes = 8192;

// A result of 0 can mean unset or empty, so the last error is cleared first to tell them apart.
// When the buffer is too small, n is the size needed, terminator included: a value of 600
// characters gives 601, the buffer grows to 602 and the loop asks again.
std::wstring Environment(const wchar_t* name, bool* set) {
  std::vector<wchar_t> value(512);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      *set = GetLastError() != ERROR_ENVVAR_NOT_FOUND;
      return L"";
    }
    if (n < value.size()) {
      *set = true;
      return std::wstring(value.data(), n);
    }
    value.resize(n + 1);
  }
}

// Made when missing; then it must be a real folder, not a link to one.
bool OwnFolder(const std::wstring& path) {
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

}  // namespace

std::wstring LineMemoryFolderWin32() {
  bool set = false;
  std::wstring base = Environment(L"QUORLEN1_STATE_DIR", &set);
  if (set) {
    if (base.empty()) return L"";
  } else {
    const std::wstring local = Environment(L"LOCALAPPDATA", &set);
    if (local.empty()) return L"";
    base = local + L"\\Quorlen1";
  }
  while (base.size() > 3 && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
  // CreateDirectoryW makes only the last folder of a path, so base has to exist before lines can
  // be made in it.
  if (!OwnFolder(base)) return L"";
  const std::wstring folder = base + L"\\lines";
  return OwnFolder(folder) ? folder : L"";
}

LineMemory Win32LineMemory::Load(const std::string& key) {
  LineMemory m;
  if (folder_.empty()) return m;
  const std::wstring path = folder_ + L"\\" + Wide(LineMemoryFileName(key));
  // The reparse flag opens a link itself instead of following it to its target.
  win32::UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return m;
  std::string text(kMostFileBytes + 1, '\0');
  DWORD got = 0;
  if (!ReadFile(file.get(), &text[0], static_cast<DWORD>(text.size()), &got, nullptr)) return m;
  text.resize(got);
  DecodeLineMemory(text, key, &m);
  return m;
}

void Win32LineMemory::Save(const std::string& key, const LineMemory& memory) {
  if (folder_.empty()) return;
  const std::wstring path = folder_ + L"\\" + Wide(LineMemoryFileName(key));
  const std::wstring temporary = path + L".new";
  const std::string text = EncodeLineMemory(key, memory);
  win32::UniqueFileHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  DWORD wrote = 0;
  const bool whole = WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) &&
                     wrote == text.size();
  // The handle shares nothing, so the rename below would fail while it is open.
  file.Close();
  if (!whole || !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(temporary.c_str());
  }
}

}  // namespace quorlen1
