// Keeping the palette choice: the store over the in-memory and the QSettings
// preference stores, its fallbacks and warnings, and the notifier's order.

#include "await_task.h"
#include "core/logging.h"
#include "data/platform/memory_preference_store.h"
#include "data/platform/settings_preference_store.h"
#include "data/theme/palette_store.h"
#include "providers/theme_providers.h"
#include "test_registry.h"

#include <QCoro/QCoroSignal>
#include <QTemporaryDir>

using namespace velmora;

namespace {

// Captures what reaches the log while it lives.
class LogCapture {
public:
    // Swaps in a sink that formats each message with its level, and keeps the previous sink so the
    // destructor can restore it. The tests compare the collected lines with strings that begin
    // "WARNING: ".
    LogCapture()
    {
        m_previous = logging::setSink([this](LogLevel level, const QString &, const QString &message) {
            lines << logging::formatLine(level, message);
        });
    }
    ~LogCapture() { logging::setSink(m_previous); }
    // The sink captures this, so a copy would leave the sink writing into the original object.
    // Copying is therefore deleted.
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    QStringList lines;

private:
    logging::Sink m_previous;
};

// A preference store that cannot be read or written.
class BrokenPreferenceStore : public MemoryPreferenceStore {
protected:
    // Both overrides throw the same message, so each warning the store logs ends with "disk on
    // fire".
    std::optional<QVariant> value(const QString &) override { throw PreferenceStoreError("disk on fire"); }
    void setValue(const QString &, const QVariant &) override { throw PreferenceStoreError("disk on fire"); }
};

// Opens once; whoever awaits it waits until then.
class Gate : public QObject {
    Q_OBJECT
signals:
    void opened();
};

// A palette store whose read takes the stored value at once but delivers it
// only when told to, as a slow disk would.
class SlowPaletteStore : public PaletteStore {
public:
    using PaletteStore::PaletteStore;
    // The stored value is taken before the first suspension, so a write made while the read waits
    // on the gate does not change what this read returns. storedPaletteWinsOverAnEarlierChoice
    // depends on that.
    QCoro::Task<AppPalette> read() override
    {
        const AppPalette stored = co_await PaletteStore::read();
        co_await qCoro(&m_gate, &Gate::opened);
        co_return stored;
    }
    // Resumes a read that is suspended on the gate. The awaited signal is the next emission, so
    // emitting before any read waits wakes nothing.
    void finishRead() { emit m_gate.opened(); }

private:
    // The gate belongs to the store, not to a notifier, so finishRead still works after a notifier
    // using the store is gone.
    Gate m_gate;
};

AppPalette readNow(PaletteStore &store)
{
    return velmora::test::await(store.read());
}

} // namespace

class TestPaletteStore : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test. The Warning level keeps lower-level messages out, so each test can
    // expect exactly the warning lines it lists.
    void init() { logging::setRootLevel(LogLevel::Warning); }

    void roundTripInMemory()
    {
        auto prefs = std::make_shared<MemoryPreferenceStore>();
        PaletteStore store(prefs, Logger());
        // For every palette, write stores its id under velmora.palette, and a read returns the
        // same enum value.
        for (const auto &p : palettes::all()) {
            velmora::test::await(store.write(p.value));
            QCOMPARE(prefs->getString(QStringLiteral("velmora.palette")), std::optional(p.id));
            QCOMPARE(int(readNow(store)), int(p.value));
        }
    }

    void roundTripThroughSettingsFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.ini"));
        {
            // The inner scope destroys the first store and its settings object before the second
            // store opens the same file, as a later run would.
            PaletteStore store(std::make_shared<SettingsPreferenceStore>(path), Logger());
            // A file that does not exist yet gives the default, greenOrange.
            QCOMPARE(int(readNow(store)), int(AppPalette::greenOrange)); // first start
            velmora::test::await(store.write(AppPalette::orangeBlue));
        }
        // A later run, with nothing of the first left in memory.
        PaletteStore again(std::make_shared<SettingsPreferenceStore>(path), Logger());
        QCOMPARE(int(readNow(again)), int(AppPalette::orangeBlue));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file holds the palette's id string, the same ids the in-memory round trip checks.
        QVERIFY(file.readAll().contains("velmora.palette=orange_blue"));
    }

    void missingOrUnknownGivesTheDefaultQuietly_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("missing") << QVariant();
        QTest::newRow("empty") << QVariant(QString());
        QTest::newRow("unknown") << QVariant(QStringLiteral("sepia"));
    }
    // A missing key, an empty string and an unknown id all give greenOrange, and none of them logs
    // anything.
    void missingOrUnknownGivesTheDefaultQuietly()
    {
        QFETCH(QVariant, stored);
        auto prefs = std::make_shared<MemoryPreferenceStore>();
        // The "missing" row stores nothing, so the key stays unset.
        if (stored.isValid())
            prefs->setString(QStringLiteral("velmora.palette"), stored.toString());
        LogCapture log;
        PaletteStore store(prefs, Logger());
        QCOMPARE(int(readNow(store)), int(AppPalette::greenOrange));
        QCOMPARE(log.lines, QStringList());
    }

    void failuresAreWarnedAndSurvived()
    {
        LogCapture log;
        PaletteStore store(std::make_shared<BrokenPreferenceStore>(), Logger());
        QCOMPARE(int(readNow(store)), int(AppPalette::greenOrange));
        velmora::test::await(store.write(AppPalette::blue));
        // The read fails first and the write second, each logging one warning in that order. Both
        // calls still complete: the read with the default, the write silently.
        QCOMPARE(log.lines,
                 QStringList({QStringLiteral("WARNING: could not read the saved palette: disk on fire"),
                              QStringLiteral("WARNING: could not save the palette choice: disk on fire")}));
    }

    void valueOfAnotherTypeIsAReadFailure()
    {
        auto prefs = std::make_shared<MemoryPreferenceStore>();
        // Unlike an unknown string, which is quiet, an int under the key counts as a read failure
        // and warns.
        prefs->setInt(QStringLiteral("velmora.palette"), 3);
        LogCapture log;
        PaletteStore store(prefs, Logger());
        QCOMPARE(int(readNow(store)), int(AppPalette::greenOrange));
        QCOMPARE(log.lines.size(), 1);
        QVERIFY(log.lines[0].startsWith(QStringLiteral("WARNING: could not read the saved palette: ")));
    }

    void unwritableSettingsFileIsWarned()
    {
        QTemporaryDir dir;
        // A folder cannot be made below a plain file, whoever runs the test.
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        LogCapture log;
        PaletteStore store(
            std::make_shared<SettingsPreferenceStore>(dir.filePath(QStringLiteral("file/prefs.ini"))),
            Logger());
        velmora::test::await(store.write(AppPalette::blue));
        QCOMPARE(log.lines,
                 QStringList(QStringLiteral(
                     "WARNING: could not save the palette choice: the preference file cannot be written")));

        // Once the folder can be made, the next write succeeds and says so:
        // one failure does not mark every later write as failed.
        QVERIFY(blocker.remove());
        // With the blocker removed, this write succeeds, and the line count stays at 1.
        velmora::test::await(store.write(AppPalette::orange));
        QCOMPARE(log.lines.size(), 1);
        // A fresh store on the same path reads orange, which shows that the second write reached
        // the file.
        PaletteStore again(
            std::make_shared<SettingsPreferenceStore>(dir.filePath(QStringLiteral("file/prefs.ini"))),
            Logger());
        QCOMPARE(int(readNow(again)), int(AppPalette::orange));
    }

    void storedPaletteWinsOverAnEarlierChoice()
    {
        auto prefs = std::make_shared<MemoryPreferenceStore>();
        prefs->setString(QStringLiteral("velmora.palette"), QStringLiteral("orange"));
        auto store = std::make_shared<SlowPaletteStore>(prefs, Logger());
        PaletteNotifier notifier(store);
        // The slow read has not delivered yet, so the notifier shows the default.
        QCOMPARE(int(notifier.state()), int(AppPalette::greenOrange));

        // select sets the state and writes "blue" without waiting for the pending read.
        velmora::test::await(notifier.select(AppPalette::blue));
        QCOMPARE(int(notifier.state()), int(AppPalette::blue)); // at once
        QCOMPARE(prefs->getString(QStringLiteral("velmora.palette")), std::optional(QStringLiteral("blue")));

        // The read began before the choice and brings the value stored then.
        store->finishRead();
        // The read resumes with "orange", taken before the choice, and it replaces blue.
        QTRY_COMPARE(int(notifier.state()), int(AppPalette::orange));
    }

    void readFinishingAfterTheNotifierIsGoneIsIgnored()
    {
        auto store = std::make_shared<SlowPaletteStore>(std::make_shared<MemoryPreferenceStore>(), Logger());
        {
            // The notifier is destroyed while its read is still suspended on the gate. finishRead
            // then resumes that read, and the test passes if nothing crashes.
            PaletteNotifier notifier(store);
        }
        store->finishRead(); // must not touch the destroyed notifier
        QVERIFY(true);
    }

    void providersReadAndSaveThroughThePreferenceStore()
    {
        auto prefs = std::make_shared<MemoryPreferenceStore>();
        prefs->setString(QStringLiteral("velmora.palette"), QStringLiteral("orange_blue"));
        // Only the preference store is overridden, so the palette provider reads the stored
        // orange_blue through it.
        Container c({preferenceStoreProvider.overrideWithValue(prefs)});
        QCOMPARE(int(c.read(paletteProvider)), int(AppPalette::orangeBlue));

        QList<AppPalette> seen;
        // The listener gets only changes made after it subscribes. seen therefore holds exactly
        // blueGreen, not the starting orange_blue.
        auto sub = c.listen(paletteProvider, [&](AppPalette p) { seen << p; });
        velmora::test::await(c.notifier(paletteProvider).select(AppPalette::blueGreen));
        QCOMPARE(seen, QList<AppPalette>{AppPalette::blueGreen});
        QCOMPARE(prefs->getString(QStringLiteral("velmora.palette")),
                 std::optional(QStringLiteral("blue_green")));
    }
};

VELMORA_TEST(TestPaletteStore)

#include "test_palette_store.moc"
