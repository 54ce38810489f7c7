/*
 * Turns what is remembered of a line into a short text and back, and keeps it either as one file
 * per key or in a map that lasts as long as its object. Saving encodes the memory with its key,
 * writes it to a side file and renames that into place; loading reads the file named by the key's
 * hash and takes its contents only if the decoder accepts them for that same key. Whatever is
 * absent or refused loads as a default memory, so callers get no error to handle.
 */
#include "capture/line_memory.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace quorlen1 {

namespace {

constexpr char kMagic[] = "quorlen1 line 1";
// More than any memory's text: a bigger file is none of ours.
constexpr std::size_t kMostFileBytes = 8192;

std::string Hex(const std::uint8_t* data, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// Takes exactly 2 * n lowercase digits: "3f" gives 3 * 16 + 15 = 63, while "3F" is refused. A bad
// digit can leave the first bytes of out already written, so a caller must drop out on false, as
// DecodeLineMemory does with its local copy.
bool Unhex(const std::string& text, std::uint8_t* out, std::size_t n) {
  if (text.size() != 2 * n) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const int hi = digit(text[2 * i]);
    const int lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return true;
}

bool Number(const std::string& text, std::uint32_t most, std::uint32_t* out) {
  // Ten digits reach at most 9,999,999,999, which 64 bits hold, so the sum cannot wrap before it
  // is compared with most.
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > most) return false;
  *out = static_cast<std::uint32_t>(v);
  return true;
}

// A day: more than any drain or stall the judge would ever ask or keep.
constexpr std::uint32_t kMostMs = 86'400'000;

}  // namespace

// The key goes in as hex so that a newline in it cannot break the form of one entry a line; an
// absent header is written as "-", which no hex text can equal.
std::string EncodeLineMemory(const std::string& key, const LineMemory& m) {
  std::ostringstream out;
  out << kMagic << "\n"
      << "key " << Hex(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()) << "\n"
      << "owed " << m.owedQuietMs << "\n"
      << "stall " << m.longestStallMs << "\n"
      << "doubt " << (m.doubt ? 1 : 0) << "\n"
      << "header " << (m.haveHeader ? Hex(m.header.data(), m.header.size()) : "-") << "\n";
  return out.str();
}

bool DecodeLineMemory(const std::string& text, const std::string& key, LineMemory* memory) {
  if (text.size() > kMostFileBytes) return false;
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kMagic) return false;
  // Filled apart from *memory, which is assigned only after the last check has passed.
  LineMemory m;
  bool sawKey = false, sawOwed = false, sawStall = false, sawDoubt = false, sawHeader = false;
  while (std::getline(in, line)) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) return false;
    const std::string name = line.substr(0, space);
    const std::string value = line.substr(space + 1);
    if (name == "key") {
      sawKey = value == Hex(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
      if (!sawKey) return false;
    } else if (name == "owed") {
      sawOwed = Number(value, kMostMs, &m.owedQuietMs);
    } else if (name == "stall") {
      sawStall = Number(value, kMostMs, &m.longestStallMs);
    } else if (name == "doubt") {
      sawDoubt = value == "0" || value == "1";
      m.doubt = value == "1";
    } else if (name == "header") {
      m.haveHeader = value != "-";
      sawHeader = !m.haveHeader || Unhex(value, m.header.data(), m.header.size());
    } else {
      return false;
    }
  }
  if (!(sawKey && sawOwed && sawStall && sawDoubt && sawHeader)) return false;
  if (m.owedQuietMs < 50) m.owedQuietMs = 50;
  *memory = m;
  return true;
}

std::string LineMemoryFileName(const std::string& key) {
  // FNV-1a, 64 bits: a name, not a secret; the key in the file settles a clash.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  char name[32];
  std::snprintf(name, sizeof name, "line-%016llx", static_cast<unsigned long long>(h));
  return name;
}

LineMemory FolderLineMemory::Load(const std::string& key) {
  LineMemory m;
  if (folder_.empty()) return m;
  std::ifstream in(folder_ + "/" + LineMemoryFileName(key), std::ios::binary);
  if (!in) return m;
  // One byte beyond the limit: a file of 8,193 bytes or more fills the buffer, and the decoder
  // refuses it by its size without the rest being read.
  std::string text(kMostFileBytes + 1, '\0');
  in.read(&text[0], static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  DecodeLineMemory(text, key, &m);
  return m;
}

void FolderLineMemory::Save(const std::string& key, const LineMemory& memory) {
  if (folder_.empty()) return;
  const std::string path = folder_ + "/" + LineMemoryFileName(key);
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << EncodeLineMemory(key, memory);
    // Without the flush, an error in writing buffered text could come up only in the destructor,
    // where nothing tests it, and a cut file would be renamed into place.
    out.flush();
    if (!out) {
      out.close();
      std::remove(temporary.c_str());
      return;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    // Windows renames over nothing: the old file goes first.
    std::remove(path.c_str());
    if (std::rename(temporary.c_str(), path.c_str()) != 0) std::remove(temporary.c_str());
  }
}

LineMemory ProcessLineMemory::Load(const std::string& key) {
  const auto found = kept_.find(key);
  return found == kept_.end() ? LineMemory{} : found->second;
}

void ProcessLineMemory::Save(const std::string& key, const LineMemory& memory) {
  kept_[key] = memory;
}

}  // namespace quorlen1
