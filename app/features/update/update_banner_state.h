#pragma once

#include "core/provider_container.h"
#include "data/update/update_offers.h"
#include "data/update/update_types.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velmora {

class Container;

// State of the update banner, the strip at the top of the main window: what
// it says about the current offer and its download, and its actions. Every
// banner shows the one download of the process (updateDownloadProvider); the
// view binds to these properties and forwards the buttons.
class UpdateBannerState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    // False: the banner takes no space at all (no offer, or dismissed).
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    // The status is a failure: drawn in the error colour.
    Q_PROPERTY(bool statusIsError READ statusIsError NOTIFY changed)
    // A progress bar (120 x 6) before the status, while downloading.
    Q_PROPERTY(bool progressVisible READ progressVisible NOTIFY changed)
    Q_PROPERTY(bool progressIndeterminate READ progressIndeterminate NOTIFY changed)
    Q_PROPERTY(double progressFraction READ progressFraction NOTIFY changed)
    // "Restart now", "Open in browser", or empty for no button.
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)
    Q_PROPERTY(QString dismissTooltip READ dismissTooltip CONSTANT)

public:
    static inline const QString restartLabel = QStringLiteral("Restart now");
    static inline const QString openInBrowserLabel = QStringLiteral("Open in browser");
    static inline const int browserMessageMs = 10'000;

    explicit UpdateBannerState(QObject *parent = nullptr);

    // Follows the process's offer and download (QML instances do this on completion).
    void attach(Container &container);

    [[nodiscard]] bool shown() const;
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] bool statusIsError() const;
    [[nodiscard]] bool progressVisible() const;
    [[nodiscard]] bool progressIndeterminate() const;
    [[nodiscard]] double progressFraction() const;
    [[nodiscard]] QString actionLabel() const;
    [[nodiscard]] static QString dismissTooltip() { return QStringLiteral("Dismiss"); }

    // The status line for an offer and the progress of its download.
    static QString statusFor(const AvailableUpdate &offer, const std::optional<UpdateProgress> &progress);

    // The button: "Restart now" when ready, "Open in browser" after a failure.
    Q_INVOKABLE void runAction();
    // Starts the ready installer with its windows; the program then quits.
    Q_INVOKABLE void restartNow();
    QCoro::Task<bool> restartNowAsync();
    // Opens the offer's address in the browser (http and https only).
    Q_INVOKABLE void openInBrowser();
    // Hides the banner for the rest of the run; a running download goes on.
    Q_INVOKABLE void dismiss();

    void classBegin() override {}
    void componentComplete() override;

signals:
    void changed();
    // A transient message for the window ("Could not open the browser. ..."), also
    // sent to the window's message host when the banner lives in QML.
    void messageRequested(const QString &text, int durationMs);

private:
    [[nodiscard]] const UpdateDownloadState *current() const;

    Container *m_container = nullptr;
    Subscription m_subscription;
};

} // namespace velmora
