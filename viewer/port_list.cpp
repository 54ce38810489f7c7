/*
 * Collects the ports on offer into a list model and keeps it current. A PortSource only says that
 * something may have changed, so PortListModel waits for a burst to settle, scans everything
 * again, appends the demo screens and resets its rows if the result differs. FolderPortSource is
 * one such source, reading a single folder; RememberPort works apart from the model, on names
 * alone.
 */
#include "viewer/port_list.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include "emulator/demo_line.h"
#include "viewer/capture_worker.h"

namespace quorlen1::viewer {

// With port A, recent B, A, C, D and keep 3 the result is A, B, C. An empty port adds nothing, but
// the list is still trimmed and rid of duplicates.
QStringList RememberPort(const QStringList& recent, const QString& port, int keep) {
  QStringList kept;
  if (!port.isEmpty()) kept << port;
  for (const QString& p : recent) {
    if (kept.size() >= keep) break;
    if (!p.isEmpty() && !kept.contains(p)) kept << p;
  }
  return kept;
}

FolderPortSource::FolderPortSource(const QString& folder, QObject* parent)
    : PortSource(parent), folder_(folder) {
  // The folder may come and go itself (by-id exists only while a USB adapter is
  // plugged in), so its parent is watched too.
  watcher_.addPath(QFileInfo(folder).absolutePath());
  if (QFileInfo::exists(folder)) watcher_.addPath(folder);
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
    // The watcher drops a folder that is deleted, so when it comes back, which the parent's watch
    // reports, it has to be added again.
    if (QFileInfo::exists(folder_) && !watcher_.directories().contains(folder_)) {
      watcher_.addPath(folder_);
    }
    emit changed();
  });
}

std::vector<PortInfo> FolderPortSource::Scan() {
  std::vector<PortInfo> ports;
  const QDir dir(folder_);
  // System is needed for device nodes, which Files alone leaves out. Sorting by name gives the
  // stable order that Rescan's comparison relies on.
  for (const QFileInfo& entry : dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot,
                                                  QDir::Name)) {
    PortInfo p;
    p.name = entry.absoluteFilePath().toStdString();
    p.node = entry.isSymLink() ? entry.canonicalFilePath().toStdString() : p.name;
    if (p.node.empty()) continue;  // a dangling link: the device has gone
    ports.push_back(p);
  }
  return ports;
}

PortListModel::PortListModel(std::unique_ptr<PortSource> source, QObject* parent)
    : QAbstractListModel(parent), source_(std::move(source)) {
  // Changes come in bursts (a node, then its links); one scan after they settle.
  settle_.setSingleShot(true);
  settle_.setInterval(150);
  connect(&settle_, &QTimer::timeout, this, &PortListModel::Rescan);
  // Starting a running timer restarts it: changes at 0, 100 and 200 ms give one scan, at 350 ms.
  connect(source_.get(), &PortSource::changed, &settle_, qOverload<>(&QTimer::start));
  Rescan();
}

void PortListModel::Rescan() {
  std::vector<PortInfo> next = source_->Scan();
  for (const board::DemoScreen& screen : board::DemoScreens()) {
    PortInfo demo;
    demo.name = board::DemoLineName(screen.name);
    demo.product = "built-in demo screen";
    next.push_back(demo);
  }
  // A reset makes views drop their selection and current row, so an unchanged list is left alone.
  if (next != ports_) {
    beginResetModel();
    ports_ = std::move(next);
    endResetModel();
  }
  emit scanned();
}

int PortListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(ports_.size());
}

// Gives, for example, "NAME  (/dev/ttyUSB0, VENDOR, PRODUCT, serial 12)"; empty parts are left
// out, and so is a node equal to the name.
QString PortListModel::Label(const PortInfo& port) {
  QStringList about;
  if (!port.node.empty() && port.node != port.name) about << QString::fromStdString(port.node);
  for (const std::string* s : {&port.vendor, &port.product}) {
    if (!s->empty()) about << QString::fromStdString(*s);
  }
  if (!port.serial.empty()) about << "serial " + QString::fromStdString(port.serial);
  QString label = QString::fromStdString(port.name);
  if (!about.isEmpty()) label += "  (" + about.join(", ") + ")";
  return label;
}

QVariant PortListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const PortInfo& p = ports_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole: return Label(p);
    // The bare name, so that an editable field receives something that can be opened, not the
    // label.
    case Qt::EditRole:
    case kPortNameRole: return QString::fromStdString(p.name);
    case Qt::ToolTipRole: return Label(p);
    default: return {};
  }
}

// The row holds only until the next reset.
int PortListModel::RowOf(const QString& name) const {
  const std::string n = name.toStdString();
  const auto it = std::find_if(ports_.begin(), ports_.end(),
                               [&](const PortInfo& p) { return p.name == n; });
  return it == ports_.end() ? -1 : static_cast<int>(it - ports_.begin());
}

}  // namespace quorlen1::viewer
