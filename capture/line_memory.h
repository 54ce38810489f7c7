// What the judge learns of a line, kept from one capture to the next and from
// one process to the next: a line that stalled or answered out of step a moment
// ago is the same line when the user runs the command again, and the drain and
// the doubt it earned must not be forgotten with the process.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace quorlen1 {

struct LineMemory {
  // The quiet the next drain before a request needs, in ms (at least one
  // interval time-out).
  std::uint32_t owedQuietMs = 50;
  // The longest pause seen on the line with more of a reply still to come, in
  // ms: a drain after an anomaly waits longer than this.
  std::uint32_t longestStallMs = 0;
  // Something went wrong on the line (a reply cut short or refused, bytes no
  // request asked for, a reply that reads two ways, a frame retracted): the
  // next screen stands only when a second capture agrees with it.
  bool doubt = false;
  // The header of the last screen that stood here; a new geometry is a doubt.
  bool haveHeader = false;
  std::array<std::uint8_t, 4> header{};

  bool operator==(const LineMemory& o) const {
    return owedQuietMs == o.owedQuietMs && longestStallMs == o.longestStallMs &&
           doubt == o.doubt && haveHeader == o.haveHeader && header == o.header;
  }
};

// Where memories are kept, one per line key (the line's name and what the port
// knows of the line's identity). A store that cannot load gives a fresh memory;
// one that cannot save loses it quietly (the captures stay correct, only the
// next process knows less).
class LineMemoryStore {
 public:
  virtual ~LineMemoryStore() = default;
  virtual LineMemory Load(const std::string& key) = 0;
  virtual void Save(const std::string& key, const LineMemory& memory) = 0;
};

// The text a memory is kept as, with its key, and back. Decoding refuses
// anything but what Encode writes for the same key (another line's file, a cut
// or foreign file): then *memory is left as it was.
std::string EncodeLineMemory(const std::string& key, const LineMemory& memory);
bool DecodeLineMemory(const std::string& text, const std::string& key, LineMemory* memory);

// The file a key's memory is kept in, inside the store's folder: a name made of
// the key's hash, so no line name can reach outside the folder or clash with
// the file system's rules. The key inside the file tells a hash collision.
std::string LineMemoryFileName(const std::string& key);

// Memories as small files in one folder, which the caller makes private to the
// user (the runtime folder on Linux, the local application data on Windows).
// Each save is a new file renamed over the old one, so a reader never sees half
// a memory. An empty folder keeps nothing.
class FolderLineMemory : public LineMemoryStore {
 public:
  explicit FolderLineMemory(std::string folder) : folder_(std::move(folder)) {}
  LineMemory Load(const std::string& key) override;
  void Save(const std::string& key, const LineMemory& memory) override;
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

// Keeps memories for as long as it lives (one process: tests, and a front end
// that has no folder to keep them in).
class ProcessLineMemory : public LineMemoryStore {
 public:
  LineMemory Load(const std::string& key) override;
  void Save(const std::string& key, const LineMemory& memory) override;

 private:
  std::map<std::string, LineMemory> kept_;
};

}  // namespace quorlen1
