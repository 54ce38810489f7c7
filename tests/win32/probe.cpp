// Drives and inspects the dialog tool from outside, as a user and a resource
// reader would: one command per run, results on stdout as "key=value" lines.
//
//   probe windows                         every visible top-level window
//   probe find CAPTION [ms]               waits for a visible window with exactly CAPTION
//   probe gone CAPTION[|CAPTION...] [ms]  waits until no window with any of them is left
//   probe window CAPTION                  styles, rectangles, client origin on screen
//   probe controls CAPTION                the children in z-order (= template order)
//   probe text CAPTION ID                 a control's text (WM_GETTEXT)
//   probe settext CAPTION ID TEXT         sets a control's text (WM_SETTEXT)
//   probe click CAPTION ID [ms]           BM_CLICK, waiting for the handler to return;
//                                         with ms, then waits that long for the dialog
//                                         CAPTION to go (exit 1 if it stays)
//   probe postclick CAPTION ID            BM_CLICK, not waiting
//   probe command CAPTION ID [ms]         sends the dialog the command ID as its button
//                                         would (WM_COMMAND, BN_CLICKED); ms as for click
//   probe focus CAPTION                   id and class of the control with the focus
//   probe key CAPTION VK [shift|ctrl|alt]...  real key strokes to the window
//   probe syscommand CAPTION CMD          posts WM_SYSCOMMAND
//   probe close CAPTION                   posts WM_CLOSE
//   probe paint CAPTION                   asks for a paint even where nothing is invalid
//   probe template EXE ID                 a dialog template as stored in EXE
//   probe string EXE ID                   a string-table entry of EXE
//   probe icon EXE ID                     the images of an icon group of EXE
//   probe manifest EXE                    the application manifest of EXE
//   probe watch CAPTION                   hooks the window's thread with q1_probe_hook.dll
//                                         (commands go to its log) until the window is gone
//   probe dumpsysmenu CAPTION             asks the hook to log the system menu
//   probe dragicon CAPTION                asks the hook to log the window's answer to
//                                         WM_QUERYDRAGICON beside the exe's icon 128
#ifndef UNICODE
#define UNICODE
#endif
#define NOMINMAX
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

struct FindState {
  const wchar_t* caption;
  HWND found;
};

std::wstring TextOf(HWND h) {
  wchar_t buf[1024] = {};
  // WM_GETTEXT reaches into the other process; GetWindowText would not for controls.
  DWORD_PTR got = 0;
  SendMessageTimeoutW(h, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 5000,
                      &got);
  return std::wstring(buf);
}

std::wstring ClassOf(HWND h) {
  wchar_t buf[256] = {};
  GetClassNameW(h, buf, 256);
  return buf;
}

BOOL CALLBACK FindProc(HWND h, LPARAM lp) {
  auto* st = reinterpret_cast<FindState*>(lp);
  if (!IsWindowVisible(h)) return TRUE;
  wchar_t buf[512] = {};
  GetWindowTextW(h, buf, 512);
  if (std::wcscmp(buf, st->caption) == 0) {
    st->found = h;
    return FALSE;
  }
  return TRUE;
}

HWND Find(const wchar_t* caption) {
  FindState st{caption, nullptr};
  EnumWindows(FindProc, reinterpret_cast<LPARAM>(&st));
  return st.found;
}

HWND FindWait(const wchar_t* caption, DWORD ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    HWND h = Find(caption);
    if (h != nullptr || GetTickCount() - start > ms) return h;
    Sleep(50);
  }
}

HWND MustFind(const wchar_t* caption) {
  HWND h = FindWait(caption, 5000);
  if (h == nullptr) {
    std::fwprintf(stderr, L"probe: no window \"%ls\"\n", caption);
    std::exit(2);
  }
  return h;
}

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

// Text values are printed with \n and \\ escaped, so every value stays one line.
void PrintText(const char* key, const std::wstring& text) {
  std::string out;
  for (char c : Utf8(text)) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  std::printf("%s=%s\n", key, out.c_str());
}

BOOL CALLBACK ListProc(HWND h, LPARAM) {
  if (!IsWindowVisible(h)) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  RECT r{};
  GetWindowRect(h, &r);
  std::printf("hwnd=%p pid=%lu rect=%ld,%ld,%ld,%ld ", static_cast<void*>(h), pid, r.left, r.top,
              r.right, r.bottom);
  PrintText("class", ClassOf(h));
  wchar_t buf[512] = {};
  GetWindowTextW(h, buf, 512);
  PrintText("  caption", buf);
  return TRUE;
}

int CmdWindow(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  RECT c{};
  GetClientRect(h, &c);
  POINT o{0, 0};
  ClientToScreen(h, &o);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  std::printf("style=0x%08lX\nexstyle=0x%08lX\n", static_cast<unsigned long>(GetWindowLongW(h, GWL_STYLE)),
              static_cast<unsigned long>(GetWindowLongW(h, GWL_EXSTYLE)));
  std::printf("rect=%ld,%ld,%ld,%ld\n", r.left, r.top, r.right, r.bottom);
  std::printf("client=%ld,%ld,%ld,%ld\n", o.x, o.y, c.right, c.bottom);
  std::printf("enabled=%d\niconic=%d\nzoomed=%d\npid=%lu\n", IsWindowEnabled(h) ? 1 : 0,
              IsIconic(h) ? 1 : 0, IsZoomed(h) ? 1 : 0, pid);
  HWND owner = GetWindow(h, GW_OWNER);
  PrintText("owner", owner ? TextOf(owner) : L"");
  PrintText("class", ClassOf(h));
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTOPRIMARY), &mi);
  std::printf("workarea=%ld,%ld,%ld,%ld\n", mi.rcWork.left, mi.rcWork.top, mi.rcWork.right,
              mi.rcWork.bottom);
  HICON big = reinterpret_cast<HICON>(SendMessageW(h, WM_GETICON, ICON_BIG, 0));
  HICON small = reinterpret_cast<HICON>(SendMessageW(h, WM_GETICON, ICON_SMALL, 0));
  std::printf("bigicon=%d\nsmallicon=%d\n", big ? 1 : 0, small ? 1 : 0);
  return 0;
}

int CmdControls(HWND h) {
  for (HWND c = GetWindow(h, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    RECT r{};
    GetWindowRect(c, &r);
    POINT tl{r.left, r.top};
    ScreenToClient(h, &tl);
    std::printf("id=%d style=0x%08lX exstyle=0x%08lX visible=%d enabled=%d pos=%ld,%ld size=%ld,%ld ",
                GetDlgCtrlID(c), static_cast<unsigned long>(GetWindowLongW(c, GWL_STYLE)),
                static_cast<unsigned long>(GetWindowLongW(c, GWL_EXSTYLE)),
                IsWindowVisible(c) ? 1 : 0, IsWindowEnabled(c) ? 1 : 0, tl.x, tl.y,
                r.right - r.left, r.bottom - r.top);
    std::printf("class=%s ", Utf8(ClassOf(c)).c_str());
    PrintText("text", TextOf(c));
  }
  return 0;
}

int CmdFocus(HWND h) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  const DWORD tid = GetWindowThreadProcessId(h, nullptr);
  if (!GetGUIThreadInfo(tid, &info) || info.hwndFocus == nullptr) {
    std::printf("focus=none\n");
    return 0;
  }
  std::printf("focus=%d\n", GetDlgCtrlID(info.hwndFocus));
  PrintText("focusclass", ClassOf(info.hwndFocus));
  PrintText("focustext", TextOf(info.hwndFocus));
  HWND active = info.hwndActive;
  PrintText("active", active ? TextOf(active) : L"");
  return 0;
}

void SendKey(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &in, sizeof in);
}

int CmdKey(HWND h, int argc, wchar_t** argv) {
  // The keys go where a user's would: to the foreground window's focus.
  SetForegroundWindow(h);
  const DWORD start = GetTickCount();
  while (GetForegroundWindow() != h && GetTickCount() - start < 10000) {
    Sleep(50);
    SetForegroundWindow(h);
  }
  // Said before the keys go: a key that ends the dialog takes the window with it.
  std::printf("foreground=%d\n", GetForegroundWindow() == h ? 1 : 0);
  std::fflush(stdout);
  std::vector<WORD> mods;
  for (int i = 4; i < argc; ++i) {
    if (std::wcscmp(argv[i], L"shift") == 0) mods.push_back(VK_SHIFT);
    if (std::wcscmp(argv[i], L"ctrl") == 0) mods.push_back(VK_CONTROL);
    if (std::wcscmp(argv[i], L"alt") == 0) mods.push_back(VK_MENU);
  }
  const WORD vk = static_cast<WORD>(std::wcstoul(argv[3], nullptr, 0));
  for (WORD m : mods) SendKey(m, false);
  SendKey(vk, false);
  SendKey(vk, true);
  for (auto it = mods.rbegin(); it != mods.rend(); ++it) SendKey(*it, true);
  Sleep(300);
  return 0;
}

// ---- resources of the executable ----

HMODULE LoadExe(const wchar_t* path) {
  HMODULE m = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (m == nullptr) {
    std::fwprintf(stderr, L"probe: cannot load %ls\n", path);
    std::exit(2);
  }
  return m;
}

struct Reader {
  const unsigned char* p;
  WORD Word() { WORD v; std::memcpy(&v, p, 2); p += 2; return v; }
  DWORD Dword() { DWORD v; std::memcpy(&v, p, 4); p += 4; return v; }
  short Short() { short v; std::memcpy(&v, p, 2); p += 2; return v; }
  void Align4(const unsigned char* base) {
    while ((p - base) % 4 != 0) ++p;
  }
  // A resource name or ordinal: 0x0000 none, 0xFFFF then an ordinal, else a string.
  std::wstring SzOrOrd() {
    WORD first = Word();
    if (first == 0) return L"";
    if (first == 0xFFFF) return L"#" + std::to_wstring(Word());
    std::wstring s(1, static_cast<wchar_t>(first));
    for (WORD c; (c = Word()) != 0;) s += static_cast<wchar_t>(c);
    return s;
  }
  std::wstring Sz() {
    std::wstring s;
    for (WORD c; (c = Word()) != 0;) s += static_cast<wchar_t>(c);
    return s;
  }
};

int CmdTemplate(const wchar_t* exe, int id) {
  HMODULE m = LoadExe(exe);
  HRSRC r = FindResourceExW(m, MAKEINTRESOURCEW(5), MAKEINTRESOURCEW(id),
                            MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (r == nullptr) {
    std::printf("template=missing\n");
    return 1;
  }
  const auto* base = static_cast<const unsigned char*>(LockResource(LoadResource(m, r)));
  Reader rd{base};
  const WORD ver = rd.Word();
  const WORD sig = rd.Word();
  std::printf("version=%u\nsignature=0x%04X\n", ver, sig);
  std::printf("helpid=%lu\n", rd.Dword());
  std::printf("exstyle=0x%08lX\n", rd.Dword());
  std::printf("style=0x%08lX\n", rd.Dword());
  const WORD count = rd.Word();
  const short x = rd.Short(), y = rd.Short(), cx = rd.Short(), cy = rd.Short();
  std::printf("count=%u\npos=%d,%d\nsize=%d,%d\n", count, x, y, cx, cy);
  PrintText("menu", rd.SzOrOrd());
  PrintText("windowclass", rd.SzOrOrd());
  PrintText("caption", rd.Sz());
  const WORD points = rd.Word();
  const WORD weight = rd.Word();
  const unsigned italic = rd.p[0];
  const unsigned charset = rd.p[1];
  rd.p += 2;
  std::printf("font=%u,%u,%u,%u\n", points, weight, italic, charset);
  PrintText("typeface", rd.Sz());
  for (WORD i = 0; i < count; ++i) {
    rd.Align4(base);
    const DWORD help = rd.Dword();
    const DWORD ex = rd.Dword();
    const DWORD style = rd.Dword();
    const short ix = rd.Short(), iy = rd.Short(), icx = rd.Short(), icy = rd.Short();
    const auto cid = static_cast<int>(rd.Dword());
    const std::wstring cls = rd.SzOrOrd();
    const std::wstring title = rd.SzOrOrd();
    const WORD extra = rd.Word();
    rd.p += extra;
    std::printf("item=%u id=%d style=0x%08lX exstyle=0x%08lX helpid=%lu pos=%d,%d size=%d,%d class=%s ",
                i, cid, style, ex, help, ix, iy, icx, icy, Utf8(cls).c_str());
    PrintText("text", title);
  }
  return 0;
}

int CmdString(const wchar_t* exe, UINT id) {
  HMODULE m = LoadExe(exe);
  const wchar_t* s = nullptr;
  const int n = LoadStringW(m, id, reinterpret_cast<LPWSTR>(&s), 0);
  PrintText("string", n > 0 ? std::wstring(s, static_cast<std::size_t>(n)) : L"");
  // The language of the block that holds the string.
  HRSRC r = FindResourceExW(m, MAKEINTRESOURCEW(6), MAKEINTRESOURCEW(id / 16 + 1),
                            MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  std::printf("english_us=%d\n", r != nullptr ? 1 : 0);
  return n > 0 ? 0 : 1;
}

int CmdIcon(const wchar_t* exe, int id) {
  HMODULE m = LoadExe(exe);
  HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(14));
  if (r == nullptr) {
    std::printf("icon=missing\n");
    return 1;
  }
  const auto* p = static_cast<const unsigned char*>(LockResource(LoadResource(m, r)));
  Reader rd{p};
  rd.Word();
  rd.Word();
  const WORD count = rd.Word();
  std::printf("count=%u\n", count);
  for (WORD i = 0; i < count; ++i) {
    const unsigned w = rd.p[0], h = rd.p[1], colors = rd.p[2];
    rd.p += 4;
    rd.Word();  // planes
    const WORD bits = rd.Word();
    rd.Dword();
    const WORD nid = rd.Word();
    std::printf("image=%u width=%u height=%u colors=%u bits=%u id=%u\n", i, w ? w : 256,
                h ? h : 256, colors, bits, nid);
  }
  return 0;
}

int CmdManifest(const wchar_t* exe) {
  HMODULE m = LoadExe(exe);
  HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  if (r == nullptr) {
    std::printf("manifest=missing\n");
    return 1;
  }
  const char* p = static_cast<const char*>(LockResource(LoadResource(m, r)));
  std::fwrite(p, 1, SizeofResource(m, r), stdout);
  std::printf("\n");
  return 0;
}

int CmdWatch(HWND h) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dll(path);
  dll = dll.substr(0, dll.find_last_of(L"\\/") + 1) + L"q1_probe_hook.dll";
  HMODULE lib = LoadLibraryW(dll.c_str());
  if (lib == nullptr) return 2;
  const DWORD tid = GetWindowThreadProcessId(h, nullptr);
  auto callWnd = reinterpret_cast<HOOKPROC>(
      reinterpret_cast<void*>(GetProcAddress(lib, "ProbeCallWndProc")));
  auto getMsg = reinterpret_cast<HOOKPROC>(
      reinterpret_cast<void*>(GetProcAddress(lib, "ProbeGetMsgProc")));
  HHOOK a = SetWindowsHookExW(WH_CALLWNDPROC, callWnd, lib, tid);
  HHOOK b = SetWindowsHookExW(WH_GETMESSAGE, getMsg, lib, tid);
  auto callWndRet = reinterpret_cast<HOOKPROC>(
      reinterpret_cast<void*>(GetProcAddress(lib, "ProbeCallWndRetProc")));
  HHOOK c = SetWindowsHookExW(WH_CALLWNDPROCRET, callWndRet, lib, tid);
  std::printf("hooked=%d\n", a != nullptr && b != nullptr && c != nullptr ? 1 : 0);
  std::fflush(stdout);
  // The hooks live as long as this thread: keep it until the window goes.
  while (IsWindow(h)) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(50);
  }
  if (a) UnhookWindowsHookEx(a);
  if (b) UnhookWindowsHookEx(b);
  if (c) UnhookWindowsHookEx(c);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring cmd = argv[1];
  auto arg = [&](int i) -> const wchar_t* {
    if (i >= argc) {
      std::fwprintf(stderr, L"probe: %ls needs more arguments\n", argv[1]);
      std::exit(2);
    }
    return argv[i];
  };
  auto num = [&](int i) { return static_cast<int>(std::wcstol(arg(i), nullptr, 0)); };
  if (cmd == L"windows") return EnumWindows(ListProc, 0) ? 0 : 0;
  if (cmd == L"find") {
    HWND h = FindWait(arg(2), argc > 3 ? static_cast<DWORD>(num(3)) : 10000);
    std::printf("found=%d\n", h ? 1 : 0);
    return h ? 0 : 1;
  }
  if (cmd == L"gone") {
    const DWORD ms = argc > 3 ? static_cast<DWORD>(num(3)) : 10000;
    std::vector<std::wstring> captions;
    for (std::wstring rest = arg(2);;) {
      const std::size_t bar = rest.find(L'|');
      captions.push_back(rest.substr(0, bar));
      if (bar == std::wstring::npos) break;
      rest.erase(0, bar + 1);
    }
    auto anyLeft = [&] {
      for (const auto& c : captions)
        if (Find(c.c_str()) != nullptr) return true;
      return false;
    };
    const DWORD start = GetTickCount();
    while (anyLeft() && GetTickCount() - start < ms) Sleep(50);
    const bool gone = !anyLeft();
    std::printf("gone=%d\n", gone ? 1 : 0);
    return gone ? 0 : 1;
  }
  if (cmd == L"window") return CmdWindow(MustFind(arg(2)));
  if (cmd == L"controls") return CmdControls(MustFind(arg(2)));
  if (cmd == L"text") {
    PrintText("text", TextOf(GetDlgItem(MustFind(arg(2)), num(3))));
    return 0;
  }
  if (cmd == L"settext") {
    SendMessageW(GetDlgItem(MustFind(arg(2)), num(3)), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(arg(4)));
    return 0;
  }
  if (cmd == L"click" || cmd == L"postclick" || cmd == L"command") {
    HWND dlg = MustFind(arg(2));
    HWND c = GetDlgItem(dlg, num(3));
    if (c == nullptr) return 1;
    if (cmd == L"postclick") {
      PostMessageW(c, BM_CLICK, 0, 0);
      return 0;
    }
    DWORD_PTR r = 0;
    const LRESULT sent =
        cmd == L"click"
            ? SendMessageTimeoutW(c, BM_CLICK, 0, 0, SMTO_NORMAL, 30000, &r)
            : SendMessageTimeoutW(dlg, WM_COMMAND, MAKEWPARAM(num(3), BN_CLICKED),
                                  reinterpret_cast<LPARAM>(c), SMTO_NORMAL, 30000, &r);
    if (sent == 0) {
      std::printf("sent=0\n");
      return 1;
    }
    if (argc > 4) {
      // Timed from the handler's return, here, so that a busy machine's start
      // of another probe does not count.
      const DWORD ms = static_cast<DWORD>(num(4));
      const DWORD start = GetTickCount();
      while (IsWindow(dlg) && IsWindowVisible(dlg) && GetTickCount() - start < ms) Sleep(20);
      const bool gone = !IsWindow(dlg) || !IsWindowVisible(dlg);
      std::printf("gone=%d\n", gone ? 1 : 0);
      return gone ? 0 : 1;
    }
    return 0;
  }
  if (cmd == L"focus") return CmdFocus(MustFind(arg(2)));
  if (cmd == L"key") return CmdKey(MustFind(arg(2)), argc, argv);
  if (cmd == L"syscommand") {
    PostMessageW(MustFind(arg(2)), WM_SYSCOMMAND, static_cast<WPARAM>(num(3)), 0);
    return 0;
  }
  if (cmd == L"close") {
    PostMessageW(MustFind(arg(2)), WM_CLOSE, 0, 0);
    return 0;
  }
  if (cmd == L"paint") {
    // A paint even where nothing is invalid, as a minimized window with no
    // client area never gets one otherwise.
    return RedrawWindow(MustFind(arg(2)), nullptr, nullptr, RDW_INTERNALPAINT) ? 0 : 1;
  }
  if (cmd == L"watch") return CmdWatch(MustFind(arg(2)));
  if (cmd == L"dumpsysmenu") {
    PostMessageW(MustFind(arg(2)), RegisterWindowMessageW(L"Quorlen1.Probe.DumpSystemMenu"), 0, 0);
    return 0;
  }
  if (cmd == L"dragicon") {
    PostMessageW(MustFind(arg(2)), RegisterWindowMessageW(L"Quorlen1.Probe.DragIcon"), 0, 0);
    return 0;
  }
  if (cmd == L"template") return CmdTemplate(arg(2), num(3));
  if (cmd == L"string") return CmdString(arg(2), static_cast<UINT>(num(3)));
  if (cmd == L"icon") return CmdIcon(arg(2), num(3));
  if (cmd == L"manifest") return CmdManifest(arg(2));
  std::fwprintf(stderr, L"probe: unknown command %ls\n", cmd.c_str());
  return 2;
}
