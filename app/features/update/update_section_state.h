#pragma once

#include "core/provider_container.h"
#include "data/update/update_types.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velmora {

class Container;

// State of the "Updates" section of the options dialog: the running version
// and a check on demand with its outcome line.
class UpdateSectionState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(QString heading READ heading CONSTANT)
    // The muted line under the heading.
    Q_PROPERTY(QString explanation READ explanation CONSTANT)
    // "Version 0.8.4+1376", or "Version unknown".
    Q_PROPERTY(QString versionLine READ versionLine NOTIFY changed)
    Q_PROPERTY(QString checkLabel READ checkLabel CONSTANT)
    // A check runs: the button shows a small progress indicator and is disabled.
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // Which outcome line to show (icon and colour); None: no line.
    Q_PROPERTY(Outcome outcome READ outcome NOTIFY changed)
    Q_PROPERTY(QString outcomeText READ outcomeText NOTIFY changed)

public:
    // UpToDate: check mark in the "good" colour; Offered: download icon in the
    // primary colour; Failed: error icon in the tertiary colour.
    enum class Outcome { None, UpToDate, Offered, Failed };
    Q_ENUM(Outcome)

    static inline const QString unknownBuildMessage = QStringLiteral(
        "This build does not know its own version number, so it cannot be compared with what is published.");

    explicit UpdateSectionState(QObject *parent = nullptr);

    void attach(Container &container);

    [[nodiscard]] static QString heading() { return QStringLiteral("Updates"); }
    [[nodiscard]] static QString explanation()
    {
        return QStringLiteral("Checked automatically at launch and every few hours. This is only here for "
                              "when you want to know now.");
    }
    [[nodiscard]] QString versionLine() const;
    [[nodiscard]] static QString checkLabel() { return QStringLiteral("Check for updates"); }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] Outcome outcome() const;
    [[nodiscard]] QString outcomeText() const;

    // The text of an outcome line.
    static QString outcomeTextFor(const UpdateCheckOutcome &outcome);

    // Asks the update origin now; ignored while a check runs. An offer goes to
    // the banner at once, which downloads it unless this run already did.
    Q_INVOKABLE void checkForUpdates();
    QCoro::Task<> checkForUpdatesAsync();

    void classBegin() override {}
    void componentComplete() override;

signals:
    void changed();
    // An outcome was stored: the view scrolls its line into view after the next frame.
    void outcomeShown();

private:
    Container *m_container = nullptr;
    Subscription m_subscription;
    bool m_busy = false;
    std::optional<UpdateCheckOutcome> m_outcome;
};

} // namespace velmora
