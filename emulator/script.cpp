/*
 * Turns script text into a checked list of timed steps, and does the byte work for writing text
 * onto a reply and for making noise. ParseScript goes line by line, loads the reply a show step
 * names while it parses, and stops at the first bad line with its number; it carries nothing out.
 * WriteOnReply then edits a reply in place, and NoiseBytes makes its bytes from a fixed start, so
 * neither keeps state between calls.
 */
#include "emulator/script.h"

#include <cstdlib>
#include <sstream>

#include "capture/exchange.h"
#include "emulator/answer.h"
#include "emulator/demo.h"
#include "screen/screen_kinds.h"

namespace quorlen1::board {
namespace {

// Only digits and one point get through, so strtod never meets a sign, an exponent or a word such
// as "inf": "2.5" passes, "-1" and "1e3" do not.
bool ParseSeconds(const std::string& t, double* seconds) {
  if (t.empty() || t.size() > 12) return false;
  bool point = false;
  for (char c : t) {
    if (c == '.' && !point) {
      point = true;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  *seconds = std::strtod(t.c_str(), nullptr);
  return true;
}

// Nine digits at most keep n below 1,000,000,000, so neither the sum nor the cast to 32 bits can
// overflow, whatever max is.
bool ParseCount(const std::string& t, std::uint32_t max, std::uint32_t* v) {
  if (t.empty() || t.size() > 9) return false;
  std::uint64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n > max) return false;
  *v = static_cast<std::uint32_t>(n);
  return true;
}

// Text as device codes: UTF-8 decoded, each character below 256 its own code.
bool Codes(const std::string& utf8, std::string* codes) {
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    unsigned cp = b;
    std::size_t len = 1;
    // Two-byte sequences are enough for codes up to 255: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
    if (b >= 0xC0 && b < 0xE0 && i + 1 < utf8.size()) {
      cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      len = 2;
    } else if (b >= 0x80) {
      return false;
    }
    // A lead byte of C4 or more already gives at least 4 << 6 = 256, so those characters end here.
    if (cp > 0xFF) return false;
    *codes += static_cast<char>(cp);
    i += len;
  }
  return true;
}

}  // namespace

bool ParseScript(const std::string& text, const ReadWhole& read, std::vector<ScriptStep>* steps,
                 std::string* why) {
  steps->clear();
  std::istringstream in(text);
  std::string line;
  int number = 0;
  double last = 0;
  std::size_t replyBytes = 0;
  while (std::getline(in, line)) {
    ++number;
    // Without this a file with CRLF line ends would carry the '\r' into the text of a write step.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    auto fail = [&](const std::string& what) {
      *why = "line " + std::to_string(number) + ": " + what;
      return false;
    };
    std::istringstream words(line);
    std::string when, action;
    words >> when >> action;
    ScriptStep step;
    step.fileLine = number;
    if (!ParseSeconds(when, &step.at)) return fail("a step starts with its time in seconds, not '" + when + "'");
    // Equal times pass, so steps due at the same moment keep the order they have in the file.
    if (step.at < last) return fail("the steps go in time order; this one is before the one above");
    last = step.at;
    std::string a, b;
    if (action == "show") {
      words >> a >> b;
      if (a == "demo") {
        const DemoScreen* screen = FindDemoScreen(b);
        if (screen == nullptr) return fail(UnknownDemoScreen(b));
        step.reply = DemoReply(*screen);
      } else if (a == "reply" && !b.empty()) {
        std::string problem;
        if (!read(b, &step.reply, &problem)) return fail("cannot read " + b + ": " + problem);
        replyBytes += step.reply.size();
        // Checked after each file is added, so reading stops at the first reply that takes the sum
        // over the limit, not at the end of the script.
        if (replyBytes > kMostScriptReplyBytes) {
          return fail("the replies shown come to more than " + std::to_string(kMostScriptReplyBytes) +
                      " bytes together");
        }
      } else {
        return fail("show takes demo NAME or reply FILE");
      }
      step.kind = ScriptStep::Kind::Show;
    } else if (action == "write") {
      words >> a >> b;
      std::uint32_t row = 0, col = 0;
      if (!ParseCount(a, 254, &row) || !ParseCount(b, 254, &col)) return fail("write takes ROW COL TEXT");
      std::string rest;
      std::getline(words, rest);
      // The stream stops right after COL, so rest still begins with the separating space. Only
      // that one is dropped; further spaces belong to the text: three spaces before "HI" write two
      // blanks and then HI.
      if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
      step.kind = ScriptStep::Kind::Write;
      step.row = static_cast<int>(row);
      step.col = static_cast<int>(col);
      if (!Codes(rest, &step.text)) return fail("write's text has a character beyond the device's 256 codes");
    } else if (action == "silent") {
      step.kind = ScriptStep::Kind::Silent;
    } else if (action == "answer") {
      step.kind = ScriptStep::Kind::Answer;
    } else if (action == "reboot" || action == "noise") {
      words >> a;
      const bool reboot = action == "reboot";
      if (!ParseCount(a, reboot ? 3600000u : kMostTrailingBytes, &step.count)) {
        return fail(reboot ? "reboot takes the milliseconds the line is down" : "noise takes a count of bytes");
      }
      step.kind = reboot ? ScriptStep::Kind::Reboot : ScriptStep::Kind::Noise;
    } else if (action == "end") {
      step.kind = ScriptStep::Kind::End;
    } else {
      return fail("unknown step '" + action + "' (show, write, silent, answer, reboot, noise, end)");
    }
    std::string extra;
    // A write step has already taken the whole rest of its line, '#' included, as text. After any
    // other step only a comment may follow.
    if (step.kind != ScriptStep::Kind::Write && (words >> extra) && extra[0] != '#') {
      return fail("'" + extra + "' after the step");
    }
    steps->push_back(std::move(step));
  }
  return true;
}

// Clips at the right and bottom edges only, so row and col must not be negative; ParseScript's
// counts never are. Text wholly off the screen changes nothing and still returns true.
bool WriteOnReply(std::vector<std::uint8_t>& reply, int row, int col, const std::string& codes) {
  if (reply.size() < kHeaderBytes) return false;
  const int cols = reply[2], rows = reply[3];
  // The loop below indexes by row and column alone, so the whole word block must be present before
  // the first write.
  if (reply.size() < kHeaderBytes + 2u * static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows)) return false;
  // Tile kinds that draw a character as two halves take its lower half below.
  const TileKind* kind = FindTileKind(reply[1]);
  const bool halves = kind != nullptr && kind->rowsPerLine == 2;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const int c = col + static_cast<int>(i);
    if (c >= cols) break;
    const auto code = static_cast<unsigned char>(codes[i]);
    for (int half = 0; half < (halves ? 2 : 1); ++half) {
      const int r = row + half;
      // On the last tile row a halved character keeps its upper half and loses the lower one.
      if (r >= rows) break;
      const std::size_t at = kHeaderBytes + 2u * (static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) +
                                                  static_cast<std::size_t>(c));
      const unsigned old = reply[at] | (static_cast<unsigned>(reply[at + 1]) << 8);
      // The top five bits, the cell's colour set, stay; the code's lowest bit moves to bit 10, and
      // bit 0 marks the lower half. With an old word of 0x1820, code 0x41 gives 0x1800 | 0x400 |
      // 0x40 = 0x1C40 for the upper half and 0x1C41 for the lower.
      const unsigned w = (old & 0xF800u) | ((code & 1u) << 10) | (code & 0xFEu) | (halves && half == 1 ? 1u : 0u);
      reply[at] = static_cast<std::uint8_t>(w & 0xFFu);
      reply[at + 1] = static_cast<std::uint8_t>(w >> 8);
    }
  }
  return true;
}

std::vector<std::uint8_t> NoiseBytes(std::uint32_t n) {
  std::vector<std::uint8_t> out;
  out.reserve(n);
  // The start must not be zero: the shifts and XORs below would then give zero for ever. As it is
  // fixed, a shorter run is also the beginning of a longer one.
  std::uint32_t x = 2463534242u;
  for (std::uint32_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    auto b = static_cast<std::uint8_t>(x);
    if (b == kRequestCode) b = 0x00;  // never the start of a request
    out.push_back(b);
  }
  return out;
}

}  // namespace quorlen1::board
