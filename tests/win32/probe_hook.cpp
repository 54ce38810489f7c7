// Loaded into the dialog tool by the probe's hooks: it writes what only the
// tool's own process can see into a log beside this library — the commands its
// dialogs receive, their paints and background erases, every call of the help
// viewer's HtmlHelpW, and on request its system menu and its drag icon.
#ifndef UNICODE
#define UNICODE
#endif
#define NOMINMAX
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

HMODULE g_self = nullptr;

std::wstring LogPath() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(g_self, path, MAX_PATH);
  return std::wstring(path) + L".log";
}

void Log(const char* line) {
  FILE* f = _wfopen(LogPath().c_str(), L"ab");
  if (f == nullptr) return;
  std::fputs(line, f);
  std::fputs("\n", f);
  std::fclose(f);
}

void LogCommand(HWND hwnd, WPARAM wParam, const char* how) {
  // Only commands that reach a top-level window (a dialog) count.
  if ((GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD) != 0) return;
  wchar_t caption[128] = {};
  GetWindowTextW(hwnd, caption, 128);
  char line[256];
  std::snprintf(line, sizeof line, "command %s id=%u code=%u caption=%ls", how,
                static_cast<unsigned>(LOWORD(wParam)), static_cast<unsigned>(HIWORD(wParam)),
                caption);
  Log(line);
}

// A paint or background erase of a dialog, so tests can tell whether a click
// asked for a repaint.
void LogPaint(HWND hwnd, const char* what) {
  if ((GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD) != 0) return;
  wchar_t caption[128] = {};
  GetWindowTextW(hwnd, caption, 128);
  char line[256];
  std::snprintf(line, sizeof line, "%s caption=%ls", what, caption);
  Log(line);
}

std::wstring CaptionOf(HWND hwnd) {
  wchar_t caption[128] = {};
  if (hwnd != nullptr) GetWindowTextW(hwnd, caption, 128);
  return caption;
}

// ---- the help viewer's calls ----
// The tool finds HtmlHelpW with GetProcAddress once it has loaded the viewer; its
// own import of GetProcAddress is pointed here, so each call is logged with the
// window it names, its command and its data (for a context, the context), and
// whether a help window came of it.

using HtmlHelpFn = HWND(WINAPI*)(HWND, LPCWSTR, UINT, DWORD_PTR);
using GetProcAddressFn = FARPROC(WINAPI*)(HMODULE, LPCSTR);
HtmlHelpFn g_htmlHelp = nullptr;
GetProcAddressFn g_getProcAddress = nullptr;

HWND WINAPI LoggedHtmlHelp(HWND caller, LPCWSTR file, UINT command, DWORD_PTR data) {
  const HWND result = g_htmlHelp(caller, file, command, data);
  char line[400];
  std::snprintf(line, sizeof line, "htmlhelp command=0x%04X data=0x%llX window=%d caller=%ls",
                command, static_cast<unsigned long long>(data), result != nullptr ? 1 : 0,
                CaptionOf(caller).c_str());
  Log(line);
  return result;
}

FARPROC WINAPI WatchedGetProcAddress(HMODULE module, LPCSTR name) {
  const FARPROC proc = g_getProcAddress(module, name);
  const bool byName = (reinterpret_cast<ULONG_PTR>(name) >> 16) != 0;
  if (proc != nullptr && byName && std::strcmp(name, "HtmlHelpW") == 0) {
    g_htmlHelp = reinterpret_cast<HtmlHelpFn>(reinterpret_cast<void*>(proc));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&LoggedHtmlHelp));
  }
  return proc;
}

// Done once, from the first hook call in the tool's thread (not under the loader
// lock): every slot of the executable's import table that holds GetProcAddress.
void WatchHelpViewer() {
  g_getProcAddress = reinterpret_cast<GetProcAddressFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetProcAddress")));
  auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0 || g_getProcAddress == nullptr) {
    Log("htmlhelp unwatched");
    return;
  }
  int patched = 0;
  for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       imp->Name != 0; ++imp) {
    for (auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
         slot->u1.Function != 0; ++slot) {
      if (slot->u1.Function != reinterpret_cast<ULONG_PTR>(g_getProcAddress)) continue;
      DWORD old = 0;
      VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &old);
      slot->u1.Function = reinterpret_cast<ULONG_PTR>(&WatchedGetProcAddress);
      VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, old, &old);
      ++patched;
    }
  }
  // A tool that finds the viewer another way would log no call at all: say so.
  if (patched == 0) Log("htmlhelp unwatched");
}

void InTheTool() {
  static const bool watched = (WatchHelpViewer(), true);
  static_cast<void>(watched);
}

// What the window answers to WM_QUERYDRAGICON, beside the executable's icon 128
// and the window's big and small icons.
void LogDragIcon(HWND hwnd) {
  const auto answer = reinterpret_cast<HICON>(SendMessageW(hwnd, WM_QUERYDRAGICON, 0, 0));
  const HICON icon128 = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(128));
  const auto big = reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0));
  const auto small = reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0));
  char line[256];
  std::snprintf(line, sizeof line, "dragicon answer=%p icon128=%p big=%p small=%p",
                static_cast<void*>(answer), static_cast<void*>(icon128), static_cast<void*>(big),
                static_cast<void*>(small));
  Log(line);
}

void DumpSystemMenu(HWND hwnd) {
  HMENU m = GetSystemMenu(hwnd, FALSE);
  if (m == nullptr) {
    Log("sysmenu none");
    return;
  }
  const int n = GetMenuItemCount(m);
  for (int i = 0; i < n; ++i) {
    wchar_t text[256] = {};
    MENUITEMINFOW mii{};
    mii.cbSize = sizeof mii;
    mii.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
    mii.dwTypeData = text;
    mii.cch = 256;
    GetMenuItemInfoW(m, static_cast<UINT>(i), TRUE, &mii);
    char line[400];
    std::snprintf(line, sizeof line, "sysmenu item=%d id=0x%04X separator=%d text=%ls", i,
                  mii.wID, (mii.fType & MFT_SEPARATOR) ? 1 : 0, text);
    Log(line);
  }
  Log("sysmenu end");
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK ProbeCallWndProc(int code, WPARAM wParam,
                                                                   LPARAM lParam) {
  InTheTool();
  if (code == HC_ACTION) {
    const auto* cwp = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (cwp->message == WM_COMMAND) LogCommand(cwp->hwnd, cwp->wParam, "sent");
    if (cwp->message == WM_ERASEBKGND) LogPaint(cwp->hwnd, "erase");
    if (cwp->message == WM_ICONERASEBKGND) LogPaint(cwp->hwnd, "iconerase");
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Which window answers the request for a help context (WM_COMMANDHELP), and how.
extern "C" __declspec(dllexport) LRESULT CALLBACK ProbeCallWndRetProc(int code, WPARAM wParam,
                                                                      LPARAM lParam) {
  InTheTool();
  if (code == HC_ACTION) {
    const auto* ret = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
    if (ret->message == 0x0365) {
      wchar_t caption[128] = {};
      GetWindowTextW(ret->hwnd, caption, 128);
      char line[256];
      std::snprintf(line, sizeof line, "commandhelp result=%lld child=%d caption=%ls",
                    static_cast<long long>(ret->lResult),
                    (GetWindowLongW(ret->hwnd, GWL_STYLE) & WS_CHILD) != 0 ? 1 : 0, caption);
      Log(line);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

extern "C" __declspec(dllexport) LRESULT CALLBACK ProbeGetMsgProc(int code, WPARAM wParam,
                                                                  LPARAM lParam) {
  InTheTool();
  if (code == HC_ACTION && wParam == PM_REMOVE) {
    auto* msg = reinterpret_cast<MSG*>(lParam);
    static const UINT dump = RegisterWindowMessageW(L"Quorlen1.Probe.DumpSystemMenu");
    static const UINT dragIcon = RegisterWindowMessageW(L"Quorlen1.Probe.DragIcon");
    if (msg->message == dump) {
      DumpSystemMenu(msg->hwnd);
      msg->message = WM_NULL;
    } else if (msg->message == dragIcon) {
      LogDragIcon(msg->hwnd);
      msg->message = WM_NULL;
    } else if (msg->message == WM_COMMAND && msg->hwnd != nullptr) {
      LogCommand(msg->hwnd, msg->wParam, "posted");
    } else if (msg->message == WM_PAINT && msg->hwnd != nullptr) {
      LogPaint(msg->hwnd, "paint");
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_self = instance;
  return TRUE;
}
