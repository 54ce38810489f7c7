// Arbitrary bytes as an expectation file: parsed, and when it parses compared
// with a small fixed screen as text lines and as tile rows, colours named; the
// same bytes as the text of --wait-for. What holds for every file: each line
// keeps its line number, each rule its region, and a difference is whole lines.
#include <cstddef>
#include <cstdint>
#include <string>

#include "check/expectation.h"
#include "screen/snapshot.h"

namespace {

using quorlen1::ScreenSnapshot;

std::uint16_t Word(unsigned code, unsigned pair, bool lower) {
  return static_cast<std::uint16_t>((pair << 11) | ((code & 1u) << 10) | (code & 0xFEu) |
                                    (lower ? 1u : 0u));
}

// 16x16 tiles, 5 x 4: "READY" white on blue over its lower halves, then a bar
// (private use), the pair glyph of codes 0/1, a blank, 'x' and a box corner in
// grey on black, each line an upper and a lower tile row.
ScreenSnapshot Screen() {
  ScreenSnapshot s;
  s.cols = 5;
  s.rows = 4;
  s.displayType = quorlen1::kDisplayTypeVga;
  s.tileMode = quorlen1::kTileMode16;
  s.colors[0] = 0x00u | (0xA8u << 8) | (0x30u << 16);
  s.colors[2] = 0x0Cu | (0xFCu << 8);
  for (bool lower : {false, true}) {
    for (char c : std::string("READY")) s.words.push_back(Word(static_cast<unsigned char>(c), 1, lower));
  }
  for (bool lower : {false, true}) {
    for (unsigned c : {0x16u, 0x00u, unsigned{' '}, unsigned{'x'}, 0xDAu}) {
      s.words.push_back(Word(c, 0, lower));
    }
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ScreenSnapshot screen = Screen();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  quorlen1::Expectation e;
  std::string why;
  if (quorlen1::ParseExpectation(bytes, &e, &why)) {
    if (e.lines.size() != e.lineNumbers.size()) __builtin_trap();
    // The screen lines are one run of the file's lines, in order, within its bytes.
    for (std::size_t i = 1; i < e.lineNumbers.size(); ++i) {
      if (e.lineNumbers[i] != e.lineNumbers[i - 1] + 1) __builtin_trap();
    }
    if (e.screenBegin > e.screenEnd || e.screenEnd > bytes.size()) __builtin_trap();
    for (const quorlen1::ColorRule& rule : e.colors) {
      if (!e.lineNumbers.empty() && rule.fileLine <= e.lineNumbers.back()) __builtin_trap();  // after the screen
      if ((rule.rowHi >= 0 && rule.rowLo > rule.rowHi) || (rule.colHi >= 0 && rule.colLo > rule.colHi)) {
        __builtin_trap();
      }
    }
    for (const quorlen1::MaskRule& mask : e.masks) {
      if ((mask.rowHi >= 0 && mask.rowLo > mask.rowHi) || (mask.colHi >= 0 && mask.colLo > mask.colHi)) {
        __builtin_trap();
      }
    }
    // An update of the file for this screen reads back, and then holds.
    {
      quorlen1::CompareOptions options;
      options.fileName = "e.txt";
      std::string summary, again;
      const std::string updated = quorlen1::UpdatedExpectation(screen, &bytes, &e, options, &summary);
      quorlen1::Expectation back;
      if (!quorlen1::ParseExpectation(updated, &back, &again)) __builtin_trap();
      if (back.checksText && e.wildcard == 0 && !quorlen1::Difference(screen, back, options).empty() &&
          back.colors.empty()) {
        __builtin_trap();
      }
    }
    for (bool tiles : {false, true}) {
      quorlen1::CompareOptions options;
      options.tiles = tiles;
      options.showColors = true;
      options.fileName = "e.txt";
      const std::string difference = quorlen1::Difference(screen, e, options);
      if (!difference.empty() && difference.back() != '\n') __builtin_trap();
    }
  } else if (why.empty()) {
    __builtin_trap();  // a refusal always says why
  }
  for (bool tiles : {false, true}) quorlen1::ScreenContains(screen, tiles, bytes);
  return 0;
}
