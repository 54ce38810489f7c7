// This machine's serial ports from udev: every tty with a device behind it, named
// by its /dev/serial/by-id link where udev made one, with the vendor, product and
// serial number udev knows. A udev monitor says when one comes or goes; where no
// udev daemon sends events (a container), a watch on /dev does.
#include <libudev.h>

#include <QFileSystemWatcher>
#include <QSocketNotifier>

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "viewer/port_list.h"

namespace quorlen1::viewer {
namespace {

std::string Property(udev_device* dev, const char* key) {
  const char* v = udev_device_get_property_value(dev, key);
  return v != nullptr ? v : "";
}

std::string FirstOf(udev_device* dev, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    std::string v = Property(dev, key);
    if (!v.empty()) return v;
  }
  return "";
}

class UdevPortSource : public PortSource {
 public:
  explicit UdevPortSource(QObject* parent) : PortSource(parent), udev_(udev_new()) {
    if (udev_ == nullptr) return;
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_ != nullptr && udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) >= 0 &&
        udev_monitor_enable_receiving(monitor_) >= 0) {
      notifier_ = new QSocketNotifier(udev_monitor_get_fd(monitor_), QSocketNotifier::Read, this);
      connect(notifier_, &QSocketNotifier::activated, this, [this] {
        while (udev_device* dev = udev_monitor_receive_device(monitor_)) udev_device_unref(dev);
        emit changed();
      });
    }
    watcher_.addPath("/dev");
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &PortSource::changed);
  }
  ~UdevPortSource() override {
    delete notifier_;
    if (monitor_ != nullptr) udev_monitor_unref(monitor_);
    if (udev_ != nullptr) udev_unref(udev_);
  }
  UdevPortSource(const UdevPortSource&) = delete;
  UdevPortSource& operator=(const UdevPortSource&) = delete;

  std::vector<PortInfo> Scan() override {
    std::vector<PortInfo> ports;
    if (udev_ == nullptr) return ports;
    udev_enumerate* e = udev_enumerate_new(udev_);
    udev_enumerate_add_match_subsystem(e, "tty");
    udev_enumerate_scan_devices(e);
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
      udev_device* dev = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
      if (dev == nullptr) continue;
      if (Accept(dev)) ports.push_back(Describe(dev));
      udev_device_unref(dev);
    }
    udev_enumerate_unref(e);
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return a.name < b.name; });
    return ports;
  }

 private:
  // A tty with hardware (or a driver such as a USB one) behind it; consoles and
  // pseudo-terminals have no parent device, and most ttyS nodes have no UART.
  static bool Accept(udev_device* dev) {
    const char* node = udev_device_get_devnode(dev);
    if (node == nullptr || udev_device_get_parent(dev) == nullptr) return false;
    const char* sysname = udev_device_get_sysname(dev);
    if (sysname != nullptr && std::strncmp(sysname, "ttyS", 4) == 0) {
      const char* type = udev_device_get_sysattr_value(dev, "type");
      if (type == nullptr || std::strcmp(type, "0") == 0) return false;
    }
    return true;
  }

  static PortInfo Describe(udev_device* dev) {
    PortInfo p;
    p.node = udev_device_get_devnode(dev);
    p.name = p.node;
    udev_list_entry* link;
    udev_list_entry_foreach(link, udev_device_get_devlinks_list_entry(dev)) {
      const std::string l = udev_list_entry_get_name(link);
      if (l.rfind("/dev/serial/by-id/", 0) == 0) p.name = l;
    }
    p.vendor = FirstOf(dev, {"ID_VENDOR_FROM_DATABASE", "ID_VENDOR"});
    p.product = FirstOf(dev, {"ID_MODEL_FROM_DATABASE", "ID_MODEL"});
    p.serial = Property(dev, "ID_SERIAL_SHORT");
    return p;
  }

  udev* udev_;
  udev_monitor* monitor_ = nullptr;
  QSocketNotifier* notifier_ = nullptr;
  QFileSystemWatcher watcher_;
};

}  // namespace

std::unique_ptr<PortSource> MakeSystemPortSource(QObject* parent) {
  return std::make_unique<UdevPortSource>(parent);
}

}  // namespace quorlen1::viewer
