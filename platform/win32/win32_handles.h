// Owners for what Win32 hands out: each gives back what it holds when it goes,
// with the call its kind needs, so that no way out of a function leaks a handle,
// a socket, a key, a device context or a COM reference, and a device context
// gets back what was selected into it. Included after win32_api.h's lean
// <windows.h>, so Winsock 2 comes without the old Winsock.
#pragma once
#include "platform/win32/win32_api.h"

#include <winsock2.h>
#include <objbase.h>
#include <setupapi.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace quorlen1::win32 {

// One handle of a Kind: Kind::Handle, Kind::None() (what holds nothing) and
// Kind::Close(h) (true when the system closed it).
template <typename Kind>
class Owned {
 public:
  using Handle = typename Kind::Handle;
  Owned() = default;
  explicit Owned(Handle h) : h_(h) {}
  ~Owned() { Close(); }
  Owned(Owned&& other) noexcept : h_(other.Release()) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      Close();
      h_ = other.Release();
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  Handle get() const { return h_; }
  bool valid() const { return h_ != Kind::None(); }
  explicit operator bool() const { return valid(); }
  // For a call that hands a new one back through a pointer; what was held goes first.
  Handle* out() {
    Close();
    return &h_;
  }
  Handle Release() { return std::exchange(h_, Kind::None()); }
  // Closes it now; false when the system could not, or nothing was held.
  bool Close() {
    if (!valid()) return false;
    return Kind::Close(std::exchange(h_, Kind::None()));
  }

 private:
  Handle h_ = Kind::None();
};

// Events, threads and other kernel objects that are null when absent.
struct KernelObject {
  using Handle = HANDLE;
  static HANDLE None() { return nullptr; }
  static bool Close(HANDLE h) { return ::CloseHandle(h) != FALSE; }
};
// Files and devices from CreateFileW, INVALID_HANDLE_VALUE when absent.
struct FileObject {
  using Handle = HANDLE;
  static HANDLE None() { return INVALID_HANDLE_VALUE; }
  static bool Close(HANDLE h) { return ::CloseHandle(h) != FALSE; }
};
struct RegistryKey {
  using Handle = HKEY;
  static HKEY None() { return nullptr; }
  static bool Close(HKEY k) { return ::RegCloseKey(k) == ERROR_SUCCESS; }
};
struct DeviceInfoSet {
  using Handle = HDEVINFO;
  static HDEVINFO None() { return INVALID_HANDLE_VALUE; }
  static bool Close(HDEVINFO set) { return ::SetupDiDestroyDeviceInfoList(set) != FALSE; }
};
struct WinsockSocket {
  using Handle = SOCKET;
  static SOCKET None() { return INVALID_SOCKET; }
  static bool Close(SOCKET s) { return ::closesocket(s) == 0; }
};
// A device context of our own making (CreateCompatibleDC), not one of a window's.
struct MemoryDc {
  using Handle = HDC;
  static HDC None() { return nullptr; }
  static bool Close(HDC dc) { return ::DeleteDC(dc) != FALSE; }
};
// A font, brush, pen or bitmap; it must not be selected into a context when it goes.
template <typename T>
struct GdiObject {
  using Handle = T;
  static T None() { return nullptr; }
  static bool Close(T object) { return ::DeleteObject(object) != FALSE; }
};

using UniqueKernelHandle = Owned<KernelObject>;
using UniqueFileHandle = Owned<FileObject>;
using UniqueRegKey = Owned<RegistryKey>;
using UniqueDeviceInfoSet = Owned<DeviceInfoSet>;
using UniqueSocket = Owned<WinsockSocket>;
using UniqueDc = Owned<MemoryDc>;
using UniqueFont = Owned<GdiObject<HFONT>>;
using UniqueBrush = Owned<GdiObject<HBRUSH>>;
using UniqueBitmap = Owned<GdiObject<HBITMAP>>;

// Restores what a device context held before, when the scope ends.
class Selection {
 public:
  Selection(HDC dc, HGDIOBJ object) : dc_(dc), old_(::SelectObject(dc, object)) {}
  ~Selection() {
    if (old_ != nullptr) ::SelectObject(dc_, old_);
  }
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;
  // Bitmaps and fonts: null is the only failure (HGDI_ERROR is for regions).
  bool ok() const { return old_ != nullptr; }

 private:
  HDC dc_;
  HGDIOBJ old_;
};

// COM for this thread for as long as the object lives; a thread that already
// has COM in another mode is used as it is.
class ComScope {
 public:
  ComScope() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

// One reference to a COM object, released when it goes.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_ != nullptr) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  T** out() { return &p_; }

 private:
  T* p_ = nullptr;
};

}  // namespace quorlen1::win32
