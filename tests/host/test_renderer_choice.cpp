// When the host draws with the scene graph's software renderer.

#include "host_platform.h"
#include "test_registry.h"

#include <QtTest>

using namespace velmora::host;

class TestRendererChoice : public QObject {
    Q_OBJECT
private slots:
    // Each row closes one way to the software renderer: any device node in the list, or either
    // backend variable being set, turns it off. Only the row with nothing at all expects true.
    void softwareRendererOnlyWithoutAGpuOrAChoice_data()
    {
        QTest::addColumn<QByteArray>("quickBackend");
        QTest::addColumn<QByteArray>("rhiBackend");
        QTest::addColumn<QStringList>("nodes");
        QTest::addColumn<bool>("software");
        const QStringList none;
        const QStringList gpu{QStringLiteral("renderD128")};
        QTest::newRow("no GPU, no choice") << QByteArray() << QByteArray() << none << true;
        QTest::newRow("GPU render node") << QByteArray() << QByteArray() << gpu << false;
        QTest::newRow("NVIDIA node") << QByteArray() << QByteArray() << QStringList{QStringLiteral("nvidia0")} << false;
        QTest::newRow("user chose a scene graph backend") << QByteArray("opengl") << QByteArray() << none << false;
        QTest::newRow("user chose a graphics API") << QByteArray() << QByteArray("opengl") << none << false;
    }

    void softwareRendererOnlyWithoutAGpuOrAChoice()
    {
        QFETCH(QByteArray, quickBackend);
        QFETCH(QByteArray, rhiBackend);
        QFETCH(QStringList, nodes);
        QFETCH(bool, software);
        // Every input is passed as an argument, so the result does not depend on the test
        // machine's GPU or environment.
        QCOMPARE(preferSoftwareRenderer(quickBackend, rhiBackend, nodes), software);
    }
};

VELMORA_TEST(TestRendererChoice)
#include "test_renderer_choice.moc"
