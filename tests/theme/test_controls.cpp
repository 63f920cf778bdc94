// Our Material 3 controls drawn in a real window: the text field's outline
// and label follow focus and errors, buttons answer the accessibility press,
// and the field's fill is the highest surface container at 40%.

#include "color_text.h"
#include "core/theme/app_theme.h"
#include "startup/main.h"
#include "test_registry.h"

#include <QAccessible>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>

using namespace velmora;

namespace {

// The scene is written to a temporary file and loaded once by initTestCase. Every control has an
// objectName so that child() can find it. The button, the row and the trailing icon button each
// count their clicks in a clicks property, which the tests read back to tell that a click reached
// them. "field" has only a label, while "decorated" also has a leading icon, supporting text and a
// trailing button.
const char *const scene = R"(
import QtQuick
import Velmora.Core
Rectangle {
    width: 320; height: 340
    color: Theme.surface
    FilledTextField { objectName: "field"; x: 10; y: 10; width: 300; label: "Email" }
    FilledButton {
        objectName: "button"; x: 10; y: 120; text: "Save"
        property int clicks: 0
        onClicked: clicks++
    }
    ListRow {
        objectName: "row"; x: 10; y: 170; width: 300; text: "general"; iconName: "tag"
        property int clicks: 0
        onClicked: clicks++
    }
    FilledTextField {
        objectName: "decorated"; x: 10; y: 220; width: 300; label: "Password"
        leadingIconName: "lock"; supportingText: "At least 12 characters"
        trailingItems: IconButton {
            objectName: "trailingButton"; iconName: "visibility"; tooltip: "Show password"
            property int clicks: 0
            onClicked: clicks++
        }
    }
}
)";

// Searches the whole object tree below root by objectName, so parts inside a control, such as
// "fieldBackground", can be reached from the field item. It returns null when nothing matches,
// which is why callers verify the pointers before using them.
QQuickItem *child(QQuickItem *root, const char *name)
{
    return root->findChild<QQuickItem *>(QLatin1String(name));
}

// An unknown property gives an invalid QVariant and so an invalid colour, which makes the later
// comparison fail rather than crash.
QColor colorOf(QObject *o, const char *property)
{
    return o->property(property).value<QColor>();
}

} // namespace

// All tests share one view, and QtTest runs them in declaration order, so what one test leaves
// behind carries into the next. That includes focus, error text, field text and click counts. The
// checks that clicks equals 1 hold only because each clickable item is pressed in one test alone.
class TestControls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        importQmlModules();
        m_view = std::make_unique<QQuickView>();
        // Adds qrc:/qt/qml, the default resource prefix for Qt QML modules, so that the engine can
        // resolve the scene's import of Velmora.Core.
        m_view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The file lives in m_dir, which exists as long as the test object, so the view can load
        // it from a local URL.
        QFile file(m_dir.filePath(QStringLiteral("Scene.qml")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(scene);
        file.close();
        m_view->setSource(QUrl::fromLocalFile(file.fileName()));
        // On failure, the message shows the first QML error, or nothing when the view reports no
        // errors.
        QVERIFY2(m_view->status() == QQuickView::Ready,
                 qPrintable(m_view->errors().isEmpty() ? QString() : m_view->errors().first().toString()));
        m_view->show();
        // The window must be exposed before items have real geometry and before the mouse click in
        // textFieldDecorations can be delivered.
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        // The root item belongs to the view and stays valid until cleanupTestCase resets m_view.
        m_root = m_view->rootObject();
    }

    void textFieldOutlineFollowsFocusAndError()
    {
        // Expected colours come from the light greenOrange scheme, the state the Theme starts in.
        const ColorScheme light = AppTheme::light(AppPalette::greenOrange);
        QQuickItem *field = child(m_root, "field");
        QQuickItem *background = child(field, "fieldBackground");
        QQuickItem *label = child(field, "fieldLabel");
        QVERIFY(field && background && label);

        // border is a grouped property returned as a QObject, and it is re-read after each change.
        // A width of 0 at rest means no outline is drawn.
        QObject *border = background->property("border").value<QObject *>();
        QCOMPARE(border->property("width").toReal(), 0.0);
        const qreal restingY = label->y();
        const QColor fill = colorOf(background, "color");
        // The RGB is compared apart from the alpha. The alpha is checked as a percentage: 0.4 is
        // stored as 102 of 255, and 102/255 × 100 rounds back to 40.
        QCOMPARE(hex(fill.rgb()), hex(QColor::fromRgba(light.surfaceContainerHighest).rgb()));
        QCOMPARE(qRound(fill.alphaF() * 100), 40);
        QCOMPARE(background->property("radius").toReal(), 8.0);

        // The width is awaited with QTRY because it may change over several event loop turns.
        field->forceActiveFocus();
        QTRY_COMPARE(border->property("width").toReal(), 1.5);
        QCOMPARE(hex(colorOf(border, "color")), hex(QColor::fromRgba(light.primary)));
        QTRY_VERIFY(label->y() < restingY); // the label floats up

        // While the field is focused, an error switches the outline to the error colour at once;
        // no QTRY wait is needed.
        field->setProperty("errorText", QStringLiteral("Enter an email address"));
        QCOMPARE(hex(colorOf(border, "color")), hex(QColor::fromRgba(light.error)));
        QQuickItem *error = child(field, "fieldError");
        QVERIFY(error->isVisible());
        // The error text must start at or below the bottom edge of the filled background.
        QVERIFY(error->y() >= background->y() + background->height()); // below the fill, not on it

        // Taking focus away leaves the error outline at width 1.0, thinner than the focused 1.5.
        // Clearing the error then brings back width 0 and the resting label position.
        m_root->forceActiveFocus();
        QTRY_COMPARE(border->property("width").toReal(), 1.0); // the error outline stays
        field->setProperty("errorText", QString());
        QTRY_COMPARE(border->property("width").toReal(), 0.0);
        QTRY_COMPARE(label->y(), restingY);
    }

    // Icon, caption and trailing button sit around the text without covering it;
    // an error takes the caption's place.
    void textFieldDecorations()
    {
        QQuickItem *field = child(m_root, "decorated");
        QQuickItem *background = child(field, "fieldBackground");
        QQuickItem *icon = child(field, "fieldLeadingIcon");
        QQuickItem *caption = child(field, "fieldCaption");
        QQuickItem *error = child(field, "fieldError");
        QQuickItem *button = child(m_root, "trailingButton");
        QVERIFY(background && icon && caption && error && button);

        QVERIFY(icon->isVisible());
        // The text area runs from leftPadding to width minus rightPadding, in field coordinates.
        // The icon must end before it and the trailing button must start after it.
        const qreal textStart = field->property("leftPadding").toReal();
        const qreal textEnd = field->width() - field->property("rightPadding").toReal();
        QVERIFY(icon->x() + icon->width() <= textStart);
        // The trailing button sits inside trailingItems, so its origin is mapped into field
        // coordinates before it is compared with the padding bounds and the background height.
        const QPointF buttonInField = button->mapToItem(field, QPointF(0, 0));
        QVERIFY(buttonInField.x() >= textEnd);
        QVERIFY(buttonInField.y() >= 0);
        QVERIFY(buttonInField.y() + button->height() <= background->height());
        QCOMPARE(child(field, "fieldLabel")->x(), textStart); // the label lines up with the text

        QVERIFY(caption->isVisible());
        QCOMPARE(caption->property("text").toString(), QStringLiteral("At least 12 characters"));
        // The caption, like the error, sits below the filled background.
        QVERIFY(caption->y() >= background->y() + background->height());
        QVERIFY(!error->isVisible());
        const QColor muted = QColor::fromRgba(AppTheme::light(AppPalette::greenOrange).onSurfaceVariant);
        QCOMPARE(hex(colorOf(caption, "color")), hex(muted));

        // The error replaces the caption, and clearing the error brings the caption back. The
        // visibility changes are awaited because they may not be immediate.
        field->setProperty("errorText", QStringLiteral("Use at least 12 characters."));
        QTRY_VERIFY(error->isVisible());
        QVERIFY(!caption->isVisible());
        QVERIFY(error->y() >= background->y() + background->height());
        field->setProperty("errorText", QString());
        QTRY_VERIFY(caption->isVisible());

        // The trailing button takes the click; the field keeps its text.
        field->setProperty("text", QStringLiteral("secret"));
        // The click goes to the button's centre in scene coordinates, which for a QQuickView are
        // window coordinates. The field's text must come through unchanged.
        QTest::mouseClick(m_view.get(), Qt::LeftButton, Qt::NoModifier,
                          button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        QCOMPARE(button->property("clicks").toInt(), 1);
        QCOMPARE(field->property("text").toString(), QStringLiteral("secret"));
    }

    void accessibilityNamesAndPress()
    {
        QQuickItem *field = child(m_root, "field");
        // queryAccessibleInterface returns null for an object without an interface, so the pointer
        // is verified before use. The field's accessible name must be its label.
        QAccessibleInterface *fieldA11y = QAccessible::queryAccessibleInterface(field);
        QVERIFY(fieldA11y);
        QCOMPARE(fieldA11y->text(QAccessible::Name), QStringLiteral("Email"));

        // The press action must run each item's onClicked handler exactly once, just as a real
        // click would.
        for (const char *name : {"button", "row"}) {
            QQuickItem *item = child(m_root, name);
            QAccessibleInterface *a11y = QAccessible::queryAccessibleInterface(item);
            QVERIFY(a11y && a11y->actionInterface());
            a11y->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            QCOMPARE(item->property("clicks").toInt(), 1);
        }
        // The button's accessible name comes from its text.
        QCOMPARE(QAccessible::queryAccessibleInterface(child(m_root, "button"))->text(QAccessible::Name),
                 QStringLiteral("Save"));
    }

    // Releases the view and its QML items at the end of the test case rather than with the test
    // object.
    void cleanupTestCase() { m_view.reset(); }

private:
    // Holds Scene.qml. A QTemporaryDir removes itself and its files when destroyed.
    QTemporaryDir m_dir;
    std::unique_ptr<QQuickView> m_view;
    // Set in initTestCase; it is null before that.
    QQuickItem *m_root = nullptr;
};

VELMORA_TEST(TestControls)

#include "test_controls.moc"
