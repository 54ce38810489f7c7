// The command's system in memory, for tests that run RunGrab in-process: stdout
// and stderr kept as strings, no files, no demo board, no ports listed. A test
// overrides what it scripts (the ports, the font, the picture, the terminal).
#pragma once
#include <string>
#include <vector>

#include "tools/grab/grab_system.h"

namespace quorlen1::grab::testing {

class MemorySystem : public GrabSystem {
 public:
  std::string out, err;

  bool IsTerminal(Stream) override { return false; }
  bool TakesColor(Stream) override { return false; }
  bool WriteText(Stream s, const std::string& text, std::string*) override {
    (s == Stream::Out ? out : err) += text;
    return true;
  }
  bool WriteBytes(const std::uint8_t* data, std::size_t n, std::string*) override {
    out.append(reinterpret_cast<const char*>(data), n);
    return true;
  }
  int Interruption() override { return 0; }
  bool Pause(std::uint32_t) override { return true; }
  void NotePartialFile(const std::string&) override {}
  SmallFileRead ReadSmallFile(const std::string&, std::size_t, std::uint32_t, std::string*,
                              std::string* why) override {
    *why = "no files here";
    return SmallFileRead::Failed;
  }
  bool StartDemoBoard(const std::vector<std::uint8_t>&, std::string*, std::string* why) override {
    *why = "no demo board here";
    return false;
  }
  std::vector<PortEntry> ListPorts() override { return {}; }
  std::string AccessHint(const std::string&) override { return ""; }
  std::string FindFont() override { return ""; }
  bool WritePicture(const ScreenSnapshot&, const std::string&, int, const ByteWriter&,
                    std::string* why) override {
    *why = "no pictures here";
    return false;
  }
  bool WriteFramedPicture(const ScreenSnapshot&, const std::string&, int, const std::vector<PictureFrame>&,
                          const ByteWriter&, std::string* why) override {
    *why = "no pictures here";
    return false;
  }
};

}  // namespace quorlen1::grab::testing
