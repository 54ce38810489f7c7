// The port list over a temporary device folder standing in for /dev/serial/by-id:
// adapters plugged in and out show within a second, the demo screens are always
// offered, and a dangling link (a device gone before its link) is no port.
#include <QComboBox>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include "emulator/demo.h"
#include "emulator/demo_line.h"
#include "tests/support/time_margin.h"
#include "viewer/capture_worker.h"
#include "viewer/port_list.h"

using namespace quorlen1;
using namespace quorlen1::viewer;

// A QTRY time-out in milliseconds, scaled for the machine.
static int Margin(int baseMs) { return static_cast<int>(quorlen1::testing::MarginMs(baseMs)); }

class PortListTest : public QObject {
  Q_OBJECT

 private slots:
  void hotPlugShowsWithinASecond() {
    QTemporaryDir root;
    const QString byId = root.filePath("by-id");  // not there until a first adapter
    PortListModel model(std::make_unique<FolderPortSource>(byId));
    const int demos = static_cast<int>(board::DemoScreens().size());
    QCOMPARE(model.rowCount(), demos);
    QCOMPARE(model.index(0).data(PortListModel::kPortNameRole).toString(),
             QString::fromStdString(board::DemoLineName(board::DemoScreens()[0].name)));

    QVERIFY(QDir().mkpath(byId));
    const QString adapter = byId + "/usb-Acme_Bridge_A1B2-if00-port0";
    QVERIFY(::symlink("/dev/null", adapter.toUtf8().constData()) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), demos + 1, Margin(1000));
    QCOMPARE(model.RowOf(adapter), 0);
    QVERIFY(model.index(0).data(Qt::DisplayRole).toString().contains("/dev/null"));

    const QString second = byId + "/usb-Acme_Bridge_C3D4-if00-port0";
    QVERIFY(::symlink("/dev/zero", second.toUtf8().constData()) == 0);
    const QString dangling = byId + "/usb-Gone-if00";
    QVERIFY(::symlink(root.filePath("nothing").toUtf8().constData(), dangling.toUtf8().constData()) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), demos + 2, Margin(1000));
    QCOMPARE(model.RowOf(second), 1);
    QCOMPARE(model.RowOf(dangling), -1);

    QVERIFY(QFile::remove(adapter));
    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), demos + 1, Margin(1000));
    QCOMPARE(model.RowOf(adapter), -1);
    QCOMPARE(model.RowOf(second), 0);
  }

  // The system's list (udev) names only ports with a device behind them: never a
  // pseudo-terminal or a virtual console, and each one a character device there.
  void theSystemListHasOnlyRealPorts() {
    std::unique_ptr<PortSource> system = MakeSystemPortSource();
    for (const PortInfo& p : system->Scan()) {
      QVERIFY2(p.node.rfind("/dev/pts/", 0) != 0, p.node.c_str());
      QVERIFY2(!QRegularExpression("^/dev/tty[0-9]*$").match(QString::fromStdString(p.node)).hasMatch(),
               p.node.c_str());
      QVERIFY2(QFileInfo(QString::fromStdString(p.name)).exists(), p.name.c_str());
    }
  }

  // What a row says of a port: its name, then node, vendor, product and serial.
  void labelsSayWhatIsKnown_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("label");
    QTest::newRow("by-id link") << "/dev/serial/by-id/usb-X" << "/dev/ttyUSB0" << "A1"
                                << "/dev/serial/by-id/usb-X  (/dev/ttyUSB0, FTDI, FT232R, serial A1)";
    QTest::newRow("plain node") << "/dev/ttyS0" << "/dev/ttyS0" << ""
                                << "/dev/ttyS0  (FTDI, FT232R)";
  }
  // The recent ports: the newest first, each once, the oldest let go past the
  // number kept; an empty name is no port.
  void recentPortsKeepTheNewestFirst_data() {
    QTest::addColumn<QStringList>("recent");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("keep");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("the first") << QStringList{} << "/dev/ttyUSB0" << 8 << QStringList{"/dev/ttyUSB0"};
    QTest::newRow("a new one goes first") << QStringList{"a", "b"} << "c" << 8 << QStringList{"c", "a", "b"};
    QTest::newRow("one used again moves up") << QStringList{"a", "b", "c"} << "c" << 8
                                             << QStringList{"c", "a", "b"};
    QTest::newRow("the newest again: as it was") << QStringList{"a", "b"} << "a" << 8 << QStringList{"a", "b"};
    QTest::newRow("past the number kept") << QStringList{"a", "b", "c"} << "d" << 3 << QStringList{"d", "a", "b"};
    QTest::newRow("kept short, doubles dropped") << QStringList{"a", "a", "", "b"} << "" << 8
                                                 << QStringList{"a", "b"};
  }
  void recentPortsKeepTheNewestFirst() {
    QFETCH(QStringList, recent);
    QFETCH(QString, port);
    QFETCH(int, keep);
    QFETCH(QStringList, kept);
    QCOMPARE(RememberPort(recent, port, keep), kept);
  }

  void labelsSayWhatIsKnown() {
    QFETCH(QString, name);
    QFETCH(QString, node);
    QFETCH(QString, serial);
    QFETCH(QString, label);
    PortInfo p{name.toStdString(), node.toStdString(), "FTDI", "FT232R", serial.toStdString()};
    QCOMPARE(PortListModel::Label(p), label);
  }
};

QTEST_MAIN(PortListTest)
#include "port_list_test.moc"
