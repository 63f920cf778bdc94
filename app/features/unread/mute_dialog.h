#pragma once

// The state of the mute dialog: how strongly and for how long a channel or a
// community is muted. Every opening starts from "Only when mentioned" and
// "1 hour"; "Mute" mutes through the unread notifier, "Cancel" (and any other
// dismissal) changes nothing.

#include "data/unread/mute.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>
#include <optional>

namespace velmora {

class Container;

class MuteDialogState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_NAMED_ELEMENT(MuteDialogState)

    Q_PROPERTY(QString targetId READ targetId NOTIFY targetChanged)
    Q_PROPERTY(QString name READ name NOTIFY targetChanged)
    Q_PROPERTY(QString title READ title NOTIFY targetChanged)
    Q_PROPERTY(QString levelSectionLabel READ levelSectionLabel CONSTANT)
    Q_PROPERTY(QString durationSectionLabel READ durationSectionLabel CONSTANT)
    // [{title, subtitle}] in the order offered; levelIndex is the chosen one.
    Q_PROPERTY(QVariantList levelChoices READ levelChoices CONSTANT)
    // [{label}] in the order offered; durationIndex is the chosen one.
    Q_PROPERTY(QVariantList durationChoices READ durationChoices CONSTANT)
    Q_PROPERTY(int levelIndex READ levelIndex WRITE setLevelIndex NOTIFY choiceChanged)
    Q_PROPERTY(int durationIndex READ durationIndex WRITE setDurationIndex NOTIFY choiceChanged)
    // The line under the durations.
    Q_PROPERTY(QString explanation READ explanation NOTIFY choiceChanged)
    Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
    Q_PROPERTY(QString confirmLabel READ confirmLabel CONSTANT)
    // A level and a duration are always chosen.
    Q_PROPERTY(bool canConfirm READ canConfirm CONSTANT)
    Q_PROPERTY(Result result READ result NOTIFY finished)

public:
    enum class Result { open, cancelled, muted };
    Q_ENUM(Result)

    // What "Mute" calls: the unread notifier's mute (tests pass their own).
    using MuteAction = std::function<void(const QString &id, MuteLevel level,
                                          std::optional<std::chrono::milliseconds> length)>;

    explicit MuteDialogState(QObject *parent = nullptr);

    // Mutes through the unread notifier of a container (QML instances do this on completion).
    void attach(Container &container);
    void setMuteAction(MuteAction action) { m_mute = std::move(action); }

    // Shows the dialog for a channel ("#" and its name) or a community (its
    // name), with the choices back at their defaults.
    Q_INVOKABLE void open(const QString &id, const QString &name);
    Q_INVOKABLE void confirm();
    // Also what clicking outside or Escape does.
    Q_INVOKABLE void cancel();

    [[nodiscard]] const QString &targetId() const { return m_id; }
    [[nodiscard]] const QString &name() const { return m_name; }
    [[nodiscard]] QString title() const;
    [[nodiscard]] static QString levelSectionLabel();
    [[nodiscard]] static QString durationSectionLabel();
    [[nodiscard]] static QVariantList levelChoices();
    [[nodiscard]] static QVariantList durationChoices();
    [[nodiscard]] int levelIndex() const;
    [[nodiscard]] int durationIndex() const;
    void setLevelIndex(int index);
    void setDurationIndex(int index);
    [[nodiscard]] QString explanation() const;
    [[nodiscard]] static QString cancelLabel();
    [[nodiscard]] static QString confirmLabel();
    [[nodiscard]] static bool canConfirm() { return true; }
    [[nodiscard]] Result result() const { return m_result; }

    [[nodiscard]] MuteLevel chosenLevel() const { return m_level; }
    [[nodiscard]] MuteDuration chosenDuration() const { return m_duration; }
    void chooseLevel(MuteLevel level);
    void chooseDuration(MuteDuration duration);

    // The levels the dialog offers (none is not one of them).
    static QList<MuteLevel> offeredLevels();

    void classBegin() override {}
    void componentComplete() override;

signals:
    void targetChanged();
    void choiceChanged();
    // The dialog closes: after muting or cancelling.
    void finished(velmora::MuteDialogState::Result result);

private:
    MuteAction m_mute;
    QString m_id;
    QString m_name;
    MuteLevel m_level = MuteLevel::exceptMentions;
    MuteDuration m_duration = MuteDuration::oneHour;
    Result m_result = Result::open;
};

} // namespace velmora
