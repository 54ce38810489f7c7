/*
 * Tells from a file's bytes which of three kinds of screen file it is, then hands it to that
 * kind's reader. ReadScreenFile tries JSON first, then a raw reply, and leaves the rest to the
 * golden parser, so the order of its tests decides the kind. The reply's layout is computed in one
 * place, which the size cap, the detection and the decoding share.
 */
#include "check/screen_file.h"

#include <algorithm>

#include "check/json_reader.h"

namespace quorlen1 {
namespace {

constexpr std::size_t kHeader = 4, kColorBlock = 256;

// Two bytes a tile between header and colours: 80 x 30 gives 4 + 4800 + 256 = 5060.
std::size_t ReplyLength(unsigned cols, unsigned rows) { return kHeader + 2u * cols * rows + kColorBlock; }

// Whether bytes are text a golden could be: no NUL, and whole UTF-8.
bool IsText(const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 0) return false;
    // The lead byte's high bits give the sequence length: 0xE2 gives 3. A stray continuation byte
    // such as 0x80 gives 0 and is refused.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > bytes.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// The size test must come first, since bytes 2 and 3 are read to work out the length.
bool ExactReply(const std::string& bytes) {
  return bytes.size() >= kHeader &&
         bytes.size() == ReplyLength(static_cast<unsigned char>(bytes[2]), static_cast<unsigned char>(bytes[3]));
}

}  // namespace

std::size_t MaxScreenFileBytes() {
  return std::max({kMaxJsonDocumentBytes, kMaxExpectationBytes, ReplyLength(255, 255)});
}

const char* ScreenFileKindName(ScreenFileKind kind) {
  switch (kind) {
    case ScreenFileKind::Json: return "a --json document";
    case ScreenFileKind::Reply: return "a raw reply";
    case ScreenFileKind::Golden: return "a golden file";
  }
  return "";
}

bool ReadReplyBytes(const std::string& bytes, ScreenSnapshot* snap, std::string* why) {
  if (bytes.size() < kHeader) {
    *why = "it holds " + std::to_string(bytes.size()) + " bytes, fewer than a reply's header of " +
           std::to_string(kHeader);
    return false;
  }
  // Goes through unsigned so that a byte of 0x80 or more is not sign-extended, which would spoil
  // the ORs below.
  const auto byte = [&bytes](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const unsigned cols = byte(2), rows = byte(3);
  const std::size_t whole = ReplyLength(cols, rows);
  const std::string announced = "its header announces " + std::to_string(cols) + " x " + std::to_string(rows) +
                                " tiles, a reply of " + std::to_string(whole) + " bytes";
  if (bytes.size() < whole) {
    *why = announced + ", and it holds " + std::to_string(bytes.size()) + ": the reply stopped short";
    return false;
  }
  if (bytes.size() > whole) {
    *why = announced + ", and " + std::to_string(bytes.size() - whole) +
           " more bytes follow it: the reply was probably misframed";
    return false;
  }
  // Zero tiles can still match in length: 0 x 30 announces 260 bytes, so a file of that size gets
  // this far.
  if (cols == 0 || rows == 0) {
    *why = announced + ": a screen with no cells";
    return false;
  }
  // Filled locally, so *snap stays untouched on failure.
  ScreenSnapshot s;
  s.displayType = byte(0);
  s.tileMode = byte(1);
  s.cols = static_cast<std::int32_t>(cols);
  s.rows = static_cast<std::int32_t>(rows);
  const std::size_t n = static_cast<std::size_t>(cols) * rows;
  s.words.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Low byte first: 0x41 then 0x08 gives 0x0841.
    s.words[i] = static_cast<std::uint16_t>(byte(kHeader + 2 * i) | (byte(kHeader + 2 * i + 1) << 8));
  }
  for (std::size_t i = 0; i < s.colors.size(); ++i) {
    const std::size_t at = kHeader + 2 * n + 4 * i;
    // Widened before shifting, as a byte promoted to int could overflow when shifted by 24.
    s.colors[i] = std::uint32_t{byte(at)} | std::uint32_t{byte(at + 1)} << 8 |
                  std::uint32_t{byte(at + 2)} << 16 | std::uint32_t{byte(at + 3)} << 24;
  }
  *snap = std::move(s);
  return true;
}

bool ReadScreenFile(const std::string& bytes, ScreenFile* out, std::string* why) {
  std::string reason;
  if (LooksLikeJson(bytes)) {
    out->kind = ScreenFileKind::Json;
    const JsonScreenRead read = ReadScreenJson(bytes, &out->snap, &out->status, &reason);
    if (read == JsonScreenRead::Screen) return true;
    *why = std::string(ScreenFileKindName(out->kind)) + ": " + reason;
    return false;
  }
  // The length test catches a reply whose bytes all happen to pass as text; a cut or overlong
  // binary one still lands here and gets a reply's error.
  if (ExactReply(bytes) || !IsText(bytes)) {
    out->kind = ScreenFileKind::Reply;
    if (ReadReplyBytes(bytes, &out->snap, &reason)) return true;
    *why = "binary, so read as " + std::string(ScreenFileKindName(out->kind)) + ": " + reason;
    return false;
  }
  out->kind = ScreenFileKind::Golden;
  if (bytes.size() > kMaxExpectationBytes) {
    *why = "read as a golden file: it is larger than any expectation file can be (" +
           std::to_string(kMaxExpectationBytes) + " bytes at most)";
    return false;
  }
  if (ParseExpectation(bytes, &out->expectation, &reason)) return true;
  *why = "read as a golden file: " + reason;
  return false;
}

}  // namespace quorlen1
