// The window on a screen of the size and scale factor this run is given (Xvfb
// under a window manager, see run_xvfb_wm.sh and CMakeLists.txt): the whole
// window, its frame included, inside the screen's available area; a minimum
// size that no message changes and that fits; at a first start, the whole
// picture at 1x where the screen has room for it.
#include <QDataStream>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/support/time_margin.h"
#include "viewer/port_list.h"
#include "viewer/viewer_window.h"

using namespace quorlen1;
using namespace quorlen1::viewer;

namespace {

int Margin(int baseMs) { return static_cast<int>(quorlen1::testing::MarginMs(baseMs)); }

QString Shown(const QRect& r) {
  return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// What saveGeometry() keeps for a window of that frame on a 1920 x 1080 screen.
QByteArray SavedGeometry(const QRect& frame) {
  QByteArray geometry;
  QDataStream out(&geometry, QIODevice::WriteOnly);
  out.setVersion(QDataStream::Qt_4_0);
  out << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << frame << frame << qint32(0)
      << quint8(0) << quint8(0) << qint32(1920) << frame;
  return geometry;
}

// A /dev/serial/by-id/ name of 116 characters, of no device there is.
QString LongMissingName() {
  QString name = "/dev/serial/by-id/usb-Quorlen_Labs_Board_Bridge_Rev_C_with_an_unusually_long_serial_";
  while (name.size() < 116 - 11) name += '0';
  name += "-if00-port0";
  return name;
}

}  // namespace

class FitTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QDir().mkpath(Q1_ARTIFACTS);
  }

  void theWindowFitsTheScreen_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QRect>("saved");  // empty: a first start
    QTest::newRow("first start, a demo board") << "demo:vga16" << QRect();
    QTest::newRow("first start, a 116-character name") << LongMissingName() << QRect();
    QTest::newRow("restored from a larger screen") << "demo:xga16" << QRect(1500, 900, 2400, 1500);
    QTest::newRow("restored at the bottom right") << "demo:vga16" << QRect(1200, 700, 700, 500);
  }
  void theWindowFitsTheScreen() {
    QFETCH(QString, port);
    QFETCH(QRect, saved);
    QSettings().clear();
    if (!saved.isEmpty()) QSettings().setValue("window/geometry", SavedGeometry(saved));
    QTemporaryDir dir;
    ViewerWindow w(MakeSystemLines(), std::make_unique<FolderPortSource>(dir.path()), port,
                   std::chrono::milliseconds(500));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QRect available = w.screen()->availableGeometry();
    // Framed by the window manager (so the test sees a frame to keep on the screen).
    QTRY_VERIFY_WITH_TIMEOUT(w.frameGeometry().size() != w.size(), Margin(5000));
    const bool picture = port.startsWith("demo:");
    if (picture) QTRY_VERIFY_WITH_TIMEOUT(w.FramesShown() > 0, Margin(10000));
    QTest::qWait(Margin(500));  // placed and sized as it will stay
    QVERIFY2(available.contains(w.frameGeometry()),
             qPrintable(Shown(w.frameGeometry()) + " outside " + Shown(available)));

    // The smallest window, frame and all, fits, whatever the status says.
    const QSize frame = w.frameGeometry().size() - w.size();
    const QSize least = w.minimumSizeHint();
    w.ChoosePort(LongMissingName());
    QCOMPARE(w.minimumSizeHint(), least);
    w.ChoosePort("x");
    QCOMPARE(w.minimumSizeHint(), least);
    QVERIFY2(least.width() + frame.width() <= available.width() &&
                 least.height() + frame.height() <= available.height(),
             qPrintable(QString("least %1x%2 and a frame of %3x%4")
                            .arg(least.width()).arg(least.height()).arg(frame.width()).arg(frame.height())));
    w.ChoosePort(port);
    if (picture) QTRY_VERIFY_WITH_TIMEOUT(!w.View().Picture().isNull(), Margin(10000));

    QWidget* viewport = w.findChild<QScrollArea*>()->viewport();
    const QRect whole(QPoint(0, 0), w.View().sizeHint());
    const bool allShown = w.View().visibleRegion().boundingRect().contains(whole);
    const QString name = QString("fit-%1x%2-scale%3-%4")
                             .arg(w.screen()->geometry().width()).arg(w.screen()->geometry().height())
                             .arg(qgetenv("QT_SCALE_FACTOR").isEmpty() ? "1" : qgetenv("QT_SCALE_FACTOR"))
                             .arg(QTest::currentDataTag()).replace(' ', '-').replace(',', "");
    QTest::qWait(200);
    w.screen()->grabWindow(0).save(QString(Q1_ARTIFACTS) + "/" + name + ".png");
    if (picture && saved.isEmpty()) {
      // The last row of the picture on the screen at a first start, unless the
      // window has grown to the whole available area and still lacks room.
      QVERIFY2(allShown || w.frameGeometry().height() == available.height() ||
                   w.frameGeometry().width() == available.width(),
               qPrintable(Shown(w.View().visibleRegion().boundingRect()) + " of " + Shown(whole) +
                          " shown in a frame of " + Shown(w.frameGeometry())));
    }
    QVERIFY(viewport->isVisible());
  }
};

QTEST_MAIN(FitTest)
#include "fit_test.moc"
