/*
 * Builds the serial port list in two passes and joins them. The first pass walks the registry
 * values under SERIALCOMM and collects port names; the second asks SetupAPI for friendly names and
 * is made only when the first found something. The two meet through the upper-cased port name, so
 * a difference in case neither repeats a port nor loses its friendly name. A port without a match
 * stays in the list with an empty friendly name, and the result is sorted last.
 */
#include "platform/win32/port_list_win32.h"

#include "platform/win32/win32_api.h"
// After <windows.h>, which they need.
#include <setupapi.h>
#include <devguid.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "platform/win32/console_win32.h"
#include "platform/win32/win32_handles.h"

namespace quorlen1 {
namespace {

using win32::UniqueDeviceInfoSet;
using win32::UniqueRegKey;

// A REG_SZ value, or empty.
std::wstring StringValue(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD bytes = 0;
  if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
      type != REG_SZ || bytes == 0) {
    return L"";
  }
  // One character more than the data needs, all zero, so a value stored without its terminator
  // still ends. "COM3" with its terminator is 10 bytes: 6 characters here, cut to 4 by the resize
  // below.
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value[0]), &bytes) !=
      ERROR_SUCCESS) {
    return L"";
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

std::string Upper(std::string s) {
  // The cast matters: toupper is undefined for negative values, which UTF-8 bytes above 0x7F are
  // where char is signed.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Port name (upper case) to friendly name, for the present devices of the ports class.
std::map<std::string, std::string> FriendlyNames() {
  std::map<std::string, std::string> names;
  const UniqueDeviceInfoSet set(::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT));
  if (!set) return names;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set.get(), i, &device); ++i) {
    std::wstring port;
    // INVALID_HANDLE_VALUE, not null, when the device has no key.
    const HKEY opened = ::SetupDiOpenDevRegKey(set.get(), &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    const UniqueRegKey key(opened != INVALID_HANDLE_VALUE ? opened : nullptr);
    if (key) port = StringValue(key.get(), L"PortName");
    if (port.empty()) continue;
    // Zeroed, and the size passed below leaves out the last character, so the text stays
    // terminated even if the stored string was not.
    wchar_t friendly[512] = L"";
    DWORD type = 0;
    if (::SetupDiGetDeviceRegistryPropertyW(set.get(), &device, SPDRP_FRIENDLYNAME, &type,
                                            reinterpret_cast<BYTE*>(friendly), sizeof friendly - sizeof(wchar_t),
                                            nullptr) &&
        type == REG_SZ && friendly[0] != L'\0') {
      names[Upper(Utf8FromWide(port))] = Utf8FromWide(friendly);
    }
  }
  return names;
}

}  // namespace

// Walks both names together, a run of digits as one step and other characters one by one. For COM2
// and COM10 the letters match, then the runs "2" and "10" have lengths 1 and 2, so COM2 is less.
bool PortNameLess(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ie = i;
      std::size_t je = j;
      while (ie < a.size() && digit(a[ie])) ++ie;
      while (je < b.size() && digit(b[je])) ++je;
      // Leading zeros do not count; then the longer run is the larger number.
      std::size_t is = i;
      std::size_t js = j;
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      // Lengths without leading zeros, so no run is converted and none can overflow. One digit is
      // always kept: "000" counts as "0". Runs of equal length compare as text, which for digits
      // is numeric order.
      if (ie - is != je - js) return ie - is < je - js;
      const int c = a.compare(is, ie - is, b, js, je - js);
      if (c != 0) return c < 0;
      i = ie;
      j = je;
      continue;
    }
    const int ca = std::toupper(static_cast<unsigned char>(a[i]));
    const int cb = std::toupper(static_cast<unsigned char>(b[j]));
    if (ca != cb) return ca < cb;
    ++i;
    ++j;
  }
  // At least one name is used up here, so the one with nothing left comes first: "COM" before
  // "COM1".
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  return a < b;  // equal but for case or zeros: any fixed order
}

std::vector<ListedPort> ListSerialPortsWin32(std::string* error) {
  std::vector<ListedPort> ports;
  UniqueRegKey key;
  const LSTATUS opened = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                                         KEY_QUERY_VALUE, key.out());
  // A missing key means that there are no ports, not an error; other failures are reported.
  if (opened != ERROR_SUCCESS) {
    if (opened != ERROR_FILE_NOT_FOUND && error != nullptr) {
      *error = "cannot read the serial port list: " + Win32ErrorText(static_cast<DWORD>(opened));
    }
    return ports;
  }
  // Each value: the device's kernel name, holding its COM name.
  for (DWORD i = 0;; ++i) {
    wchar_t valueName[512];
    // Set anew on each turn, because the call overwrites both sizes with what it stored. The name
    // is counted in characters, the data in bytes.
    DWORD nameLen = 512;
    wchar_t data[256];
    DWORD dataBytes = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LSTATUS r = ::RegEnumValueW(key.get(), i, valueName, &nameLen, nullptr, &type,
                                      reinterpret_cast<BYTE*>(data), &dataBytes);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) {
      if (r == ERROR_MORE_DATA) continue;  // no COM name is that long
      // Ports read before the failure are still returned, so a caller can get both a list and an
      // error.
      if (error != nullptr) *error = "cannot read the serial port list: " + Win32ErrorText(static_cast<DWORD>(r));
      break;
    }
    if (type != REG_SZ) continue;
    // dataBytes is at most 510, so the index is at most 255, the last element, which was kept out
    // of the size given to the call.
    data[dataBytes / sizeof(wchar_t)] = L'\0';
    const std::string name = Utf8FromWide(data);
    if (name.empty()) continue;
    const bool seen = std::any_of(ports.begin(), ports.end(), [&](const ListedPort& p) {
      return Upper(p.name) == Upper(name);
    });
    if (!seen) ports.push_back({name, ""});
  }
  if (ports.empty()) return ports;
  const std::map<std::string, std::string> friendly = FriendlyNames();
  for (ListedPort& p : ports) {
    const auto it = friendly.find(Upper(p.name));
    if (it != friendly.end()) p.friendlyName = it->second;
  }
  std::sort(ports.begin(), ports.end(),
            [](const ListedPort& a, const ListedPort& b) { return PortNameLess(a.name, b.name); });
  return ports;
}

}  // namespace quorlen1
