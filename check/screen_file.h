// A file that holds a screen, as --diff reads it: a --json document, the raw
// reply bytes --raw keeps, or a golden (an expectation file). What it is is
// told from its bytes: a document starts with '{' and a member's name; a reply is binary (a NUL,
// or bytes that are no UTF-8) or exactly as long as its header announces;
// anything else is read as a golden. Each kind is bounded as its own reader
// bounds it, and a file that is none of them says why.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "check/expectation.h"
#include "screen/snapshot.h"

namespace quorlen1 {

enum class ScreenFileKind : std::uint8_t { Json, Reply, Golden };

// The largest file any of the three kinds can be (a --json document's cap).
std::size_t MaxScreenFileBytes();

struct ScreenFile {
  ScreenFileKind kind = ScreenFileKind::Json;
  ScreenSnapshot snap;      // Json, Reply: the screen
  std::string status;       // Json: its status line
  Expectation expectation;  // Golden
};

// The reply --raw kept, whole: the header, the word block and the colour block,
// little-endian as the board sends them, and nothing after. False, with *why,
// when the file is shorter or longer than its header announces. Whether the
// header is one a board sends is the caller's to judge.
bool ReadReplyBytes(const std::string& bytes, ScreenSnapshot* snap, std::string* why);

// False, with *why (what the file was read as, and what is wrong with it).
bool ReadScreenFile(const std::string& bytes, ScreenFile* out, std::string* why);

const char* ScreenFileKindName(ScreenFileKind kind);

}  // namespace quorlen1
