// Loaded into the dialog tool by the probe's hooks: it writes what only the
// tool's own process can see into a log beside this library — the commands its
// dialogs receive, their paints and background erases, and its system menu on
// request.
#ifndef UNICODE
#define UNICODE
#endif
#define NOMINMAX
#include <windows.h>

#include <cstdio>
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
  if (code == HC_ACTION && wParam == PM_REMOVE) {
    auto* msg = reinterpret_cast<MSG*>(lParam);
    static const UINT dump = RegisterWindowMessageW(L"Quorlen1.Probe.DumpSystemMenu");
    if (msg->message == dump) {
      DumpSystemMenu(msg->hwnd);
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
