// quorlen1-grab.exe: the command (tools/grab/grab_command.cpp) over the Windows
// system. The arguments come as UTF-16 and go on as UTF-8, as the command
// takes them everywhere.
#include <string>
#include <vector>

#include "tools/grab/win32/grab_system_win32.h"
#include "platform/win32/text_win32.h"
#include "tools/grab/grab_command.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(quorlen1::Utf8FromWide(argv[i]));
  quorlen1::Win32GrabSystem system;
  return quorlen1::grab::RunGrab(args, system);
}
