// Showing a saved file: the desktop's file manager over D-Bus, the folder when
// there is none or it does not answer, and never a wait without end.

#include "test_registry.h"

#include "await_task.h"
#include "environment.h"

#include "data/platform/file_revealer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QTemporaryDir>

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

// Stands in for the desktop's file manager on the session bus.
class FakeFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // When false, ShowItems sends no reply, leaving the caller waiting until it gives up.
    bool answer = true;
    QStringList shown;
    QString startupId;

public slots:
    // The slot's name and argument types form the exported D-Bus method, which ExportAllSlots
    // exposes when the object is registered.
    void ShowItems(const QStringList &uris, const QString &startup)
    {
        shown = uris;
        startupId = startup;
        // setDelayedReply tells QtDBus not to send the automatic reply; since none is ever sent,
        // the caller hears nothing until its own timeout.
        if (!answer)
            setDelayedReply(true); // and never reply
    }
};

class TestFileReveal : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString savedFile()
    {
        const QString path = m_dir.filePath(u"a1-report.pdf"_s);
        QFile f(path);
        // One byte is written so the file exists on disk when it is revealed.
        f.open(QIODevice::WriteOnly);
        f.write("x");
        return path;
    }

private slots:
    void windowsSelectsTheFileWithExplorer()
    {
        const auto command = revealCommand(u"C:/Users/u/Downloads/a1-x.pdf"_s, u"C:/Users/u/Downloads"_s);
#ifdef Q_OS_WIN
        QVERIFY(command);
        QCOMPARE(command->program, u"explorer.exe"_s);
        // Explorer gets the native backslash path as its own argument after "/select,".
        QCOMPARE(command->arguments, (QStringList{u"/select,"_s, u"C:\\Users\\u\\Downloads\\a1-x.pdf"_s}));
#else
        QVERIFY(!command); // here the file manager's D-Bus interface serves
#endif
    }

    void theFileManagerShowsTheFile()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        VELMORA_REQUIRE_ENVIRONMENT(bus.isConnected(), "no session bus");
        FakeFileManager manager;
        // The object is registered before the well-known name is claimed, so a call that arrives
        // once the name is owned finds it.
        QVERIFY(bus.registerObject(u"/org/freedesktop/FileManager1"_s, &manager, QDBusConnection::ExportAllSlots));
        VELMORA_REQUIRE_ENVIRONMENT(bus.registerService(u"org.freedesktop.FileManager1"_s),
                                    "a file manager already owns the name on this bus");
        auto opener = std::make_shared<FakeUrlOpener>();
        const QString path = savedFile();
        await(FileRevealer::create(opener)->reveal(path));
        QCOMPARE(manager.shown, QStringList{QUrl::fromLocalFile(path).toString()});
        // A successful reveal passes a non-empty startup id and leaves the folder opener
        // untouched.
        QVERIFY(!manager.startupId.isEmpty());
        QVERIFY(opener->opened.isEmpty());

        // One that never answers is given up on, and the folder opens instead.
        manager.answer = false;
        QElapsedTimer timer;
        timer.start();
        await(FileRevealer::create(opener)->reveal(path));
        // The unanswered call must be given up within 8 seconds, and opened then holds just the
        // containing folder, since the first reveal opened nothing.
        QVERIFY2(timer.elapsed() < 8'000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(opener->opened, QList<QUrl>{QUrl::fromLocalFile(m_dir.path())});
        // Releasing the name and the object lets the later test, which needs no file manager on
        // the bus, run instead of skipping.
        bus.unregisterService(u"org.freedesktop.FileManager1"_s);
        bus.unregisterObject(u"/org/freedesktop/FileManager1"_s);
    }

    void withoutAFileManagerTheFolderOpens()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // A file manager owning the name could take the reveal, so the folder check is skipped;
        // without a session bus at all the test still runs.
        if (bus.isConnected() && bus.interface()->isServiceRegistered(u"org.freedesktop.FileManager1"_s))
            QSKIP("a file manager is running on this bus");
        auto opener = std::make_shared<FakeUrlOpener>();
        const QString path = savedFile();
        await(FileRevealer::create(opener)->reveal(path));
        QCOMPARE(opener->opened, QList<QUrl>{QUrl::fromLocalFile(m_dir.path())});
    }
};

VELMORA_TEST(TestFileReveal)

#include "test_file_reveal.moc"
