// The one list model: a new list changes only the rows that changed, by
// identifier, and never resets the view.

#include "core/screen/list_model.h"
#include "test_registry.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace velmora;

namespace {

// Records equal by id, like the domain's records.
struct Item {
    QString id;
    QString name;
    // Equality ignores the name, so a renamed item still compares equal; the rename row checks
    // that the model reports it as a data change anyway.
    bool operator==(const Item &other) const { return id == other.id; }
};

QList<Item> items(const QString &layout)
{
    // "a b:x c" -> a, b named x, c (a name defaults to the id)
    QList<Item> list;
    for (const QString &part : layout.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList p = part.split(QLatin1Char(':'));
        list.append({p[0], p.value(1, p[0])});
    }
    return list;
}

// Keys rows by id and exposes two roles, itemId and name, which rolesAreNamedForViews checks by
// name.
std::unique_ptr<ListModel<Item>> makeModel()
{
    return std::make_unique<ListModel<Item>>(
        [](const Item &i) { return i.id; },
        QList<ListModel<Item>::Role>{{"itemId", [](const Item &i) { return QVariant(i.id); }},
                                     {"name", [](const Item &i) { return QVariant(i.name); }}});
}

// Reverse of items(): prints the id alone when the name equals it and id:name otherwise, so a
// model's contents and a layout can be compared as text.
QString shown(const QList<Item> &list)
{
    QStringList out;
    for (const Item &i : list)
        out << (i.name == i.id ? i.id : i.id + QLatin1Char(':') + i.name);
    return out.join(QLatin1Char(' '));
}

QString shown(const ListModel<Item> &m)
{
    return shown(m.items());
}

// What a view was told, in order: "+row", "-row", "mfrom>to", "~row"; "reset" must never appear.
struct Recorder {
    QStringList events;
    explicit Recorder(QAbstractItemModel &m)
    {
        QObject::connect(&m, &QAbstractItemModel::rowsInserted, &m, [this](const QModelIndex &, int a, int b) {
            // Each inserted row becomes its own entry, so a two-row insertion reads "+0", "+1".
            for (int r = a; r <= b; ++r)
                events << QStringLiteral("+%1").arg(r);
        });
        QObject::connect(&m, &QAbstractItemModel::rowsRemoved, &m, [this](const QModelIndex &, int a, int b) {
            // A removed range becomes one entry, "-1..2", while a single row reads "-1".
            events << (a == b ? QStringLiteral("-%1").arg(a) : QStringLiteral("-%1..%2").arg(a).arg(b));
        });
        QObject::connect(&m, &QAbstractItemModel::rowsMoved, &m,
                         [this](const QModelIndex &, int from, int, const QModelIndex &, int to) {
                             events << QStringLiteral("m%1>%2").arg(from).arg(to);
                         });
        QObject::connect(&m, &QAbstractItemModel::dataChanged, &m,
                         [this](const QModelIndex &a, const QModelIndex &) { events << QStringLiteral("~%1").arg(a.row()); });
        // Resets are recorded so that any reset makes the expected event list mismatch.
        QObject::connect(&m, &QAbstractItemModel::modelReset, &m, [this] { events << QStringLiteral("reset"); });
    }
};

} // namespace

class TestListModel : public QObject {
    Q_OBJECT
private slots:
    void changesByIdentifier_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("told");

        QTest::newRow("first load") << "" << "a b" << QStringList{"+0", "+1"};
        QTest::newRow("same list") << "a b c" << "a b c" << QStringList{};
        QTest::newRow("one appended") << "a b" << "a b c" << QStringList{"+2"};
        QTest::newRow("one inserted in the middle") << "a c" << "a b c" << QStringList{"+1"};
        QTest::newRow("one removed") << "a b c" << "a c" << QStringList{"-1"};
        // The adjacent rows b and c go in one removal signal, recorded as a range.
        QTest::newRow("a run removed") << "a b c d" << "a d" << QStringList{"-1..2"};
        QTest::newRow("renamed: equal by id, shown again") << "a b c" << "a b:bee c" << QStringList{"~1"};
        // c reaching the top is one move from row 2 to row 0, not a removal and an insertion.
        QTest::newRow("moved to the top") << "a b c" << "c a b" << QStringList{"m2>0"};
        // b is removed at row 1, then a (still row 0) is changed for its new name, then d is
        // inserted at row 2 after c.
        QTest::newRow("removed, renamed and added at once") << "a b c" << "a:x c d"
                                                            << QStringList{"-1", "~0", "+2"};
        QTest::newRow("emptied") << "a b" << "" << QStringList{"-0..1"};
        // The second a is dropped, so only two rows are inserted; the test body trims the expected
        // list to match for this row.
        QTest::newRow("a repeated id keeps the first") << "" << "a b a:dup" << QStringList{"+0", "+1"};
    }

    void changesByIdentifier()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QStringList, told);
        auto model = makeModel();
        // The tester checks the model's consistency on every signal it sends, in addition to the
        // recorded events.
        QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        model->setItems(items(before));
        // The recorder is attached after the first load, so only the signals of the change from
        // before to after are compared.
        Recorder recorder(*model);
        model->setItems(items(after));
        QCOMPARE(recorder.events, told);
        QList<Item> expected = items(after);
        if (QTest::currentDataTag() == QByteArray("a repeated id keeps the first"))
            expected.removeLast();
        QCOMPARE(shown(*model), shown(expected));
        QCOMPARE(model->count(), int(expected.size()));
    }

    void rolesAreNamedForViews()
    {
        auto model = makeModel();
        model->setItems(items("a:Alpha"));
        // roleNames returns a hash whose value order is unspecified, so the names are sorted
        // before comparing.
        QList<QByteArray> names = model->roleNames().values();
        std::sort(names.begin(), names.end());
        QCOMPARE(names, (QList<QByteArray>{"itemId", "name"}));
        // get(row) returns a map keyed by role name; a row past the end gives an empty map.
        QCOMPARE(model->get(0).value(QStringLiteral("name")).toString(), QStringLiteral("Alpha"));
        QVERIFY(model->get(5).isEmpty());
    }

    // Loading with nothing yet, an error, data carried through a reload and a failure.
    void statusFollowsTheAsynchronousList()
    {
        auto model = makeModel();
        QSignalSpy status(model.get(), &ListModelBase::statusChanged);
        model->setAsync(AsyncValue<QList<Item>>::loading());
        QVERIFY(model->loading());
        // While loading with no data the model does not report itself empty.
        QVERIFY(!model->empty());

        // An empty list as data means empty, neither loading nor failed.
        model->setAsync(AsyncValue<QList<Item>>::data({}));
        QVERIFY(!model->loading());
        QVERIFY(model->empty());
        QVERIFY(!model->failed());

        model->setAsync(AsyncValue<QList<Item>>::data(items("a b")));
        QVERIFY(!model->empty());
        // Reloading with earlier data: the rows stay and it does not count as loading.
        model->setAsync(AsyncValue<QList<Item>>::loading(items("a b")));
        QVERIFY(!model->loading());
        QCOMPARE(model->count(), 2);

        const auto failure = std::make_exception_ptr(std::runtime_error("offline"));
        // An error carrying earlier data keeps the rows, and error() gives the exception's text.
        model->setAsync(AsyncValue<QList<Item>>::error(failure, items("a b")));
        QVERIFY(model->failed());
        QCOMPARE(model->error(), QStringLiteral("offline"));
        QCOMPARE(model->count(), 2);
        // Only a lower bound on status signals is checked, not their exact number.
        QVERIFY(status.count() >= 4);
    }

    // Bound to a provider, the model follows it until the subscription ends.
    void followsAProvider()
    {
        // next is captured by reference, so each computation returns whatever next holds when it
        // runs.
        QList<Item> next = items("a");
        const FutureProvider<QList<Item>> list(QStringLiteral("list"),
                                               [&](Ref &) -> QCoro::Task<QList<Item>> { co_return next; });
        Container c;
        auto model = makeModel();
        Recorder recorder(*model);
        {
            auto sub = model->bind(c, list);
            // The future provider resolves asynchronously, so the comparison is retried until it
            // holds.
            QTRY_COMPARE(shown(*model), QStringLiteral("a"));
            next = items("a:renamed b");
            c.invalidate(list);
            QTRY_COMPARE(shown(*model), QStringLiteral("a:renamed b"));
        }
        // The subscription ended with its scope, so this invalidation must no longer reach the
        // model; the short wait gives a stray update the chance to arrive.
        next = items("z");
        c.invalidate(list);
        QTest::qWait(10);
        QCOMPARE(shown(*model), QStringLiteral("a:renamed b"));
        QVERIFY(!recorder.events.contains(QStringLiteral("reset")));
    }
};

VELMORA_TEST(TestListModel)
#include "test_list_model.moc"
