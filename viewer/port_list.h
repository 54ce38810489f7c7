// The ports the viewer offers: this machine's serial ports, as a PortSource finds
// them and kept current as adapters come and go, then the built-in demo screens.
// A name typed in is the combo box's business, not a row here.
#pragma once
#include <QAbstractListModel>
#include <QFileSystemWatcher>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

namespace quorlen1::viewer {

struct PortInfo {
  std::string name;     // what to open: the by-id link where there is one, else the node
  std::string node;     // the device node (/dev/ttyUSB0)
  std::string vendor;
  std::string product;
  std::string serial;
  bool operator==(const PortInfo& o) const {
    return name == o.name && node == o.node && vendor == o.vendor && product == o.product &&
           serial == o.serial;
  }
};

// Finds ports and says when they may have changed.
class PortSource : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  // In a stable order.
  virtual std::vector<PortInfo> Scan() = 0;

 signals:
  void changed();
};

// Every entry of a folder of device links or nodes (such as /dev/serial/by-id),
// watched for entries coming and going.
class FolderPortSource : public PortSource {
  Q_OBJECT

 public:
  explicit FolderPortSource(const QString& folder, QObject* parent = nullptr);
  std::vector<PortInfo> Scan() override;

 private:
  QString folder_;
  QFileSystemWatcher watcher_;
};

// The ports last used with a good capture, newest first, that the port field
// offers as a name is typed: recent with port put first (once), at most keep.
constexpr int kRecentPorts = 8;
QStringList RememberPort(const QStringList& recent, const QString& port, int keep = kRecentPorts);

// This system's serial ports (Linux: udev; viewer/posix/ports_udev.cpp).
std::unique_ptr<PortSource> MakeSystemPortSource(QObject* parent = nullptr);

class PortListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  static constexpr int kPortNameRole = Qt::UserRole;
  // Takes the source; scans it now and within a second of each change.
  explicit PortListModel(std::unique_ptr<PortSource> source, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  const std::vector<PortInfo>& ports() const { return ports_; }
  // The row whose port name is name, or -1.
  int RowOf(const QString& name) const;
  // What a row shows: the name, then what is known of the port.
  static QString Label(const PortInfo& port);

 public slots:
  void Rescan();

 signals:
  // After every scan, whether or not the list changed: a port may have come back
  // under a name the list never shows (a name typed in).
  void scanned();

 private:
  std::unique_ptr<PortSource> source_;
  std::vector<PortInfo> ports_;  // the machine's ports, then one row per demo screen
  QTimer settle_;
};

}  // namespace quorlen1::viewer
