#pragma once

#include "core/screen/screen_state.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velmora {

class AppConfig;

// Why a build cannot be used: the title and body of its refusal page.
struct ConfigRefusal {
    QString title;
    QString body;
};

// The refusal that applies to a configuration, if any.
std::optional<ConfigRefusal> refusalFor(const AppConfig &config);

// State of the refusal page: its texts, from the build's configuration.
class FatalConfigErrorState : public velmora::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString body READ body NOTIFY changed)

public:
    using ScreenState::ScreenState;
    [[nodiscard]] const QString &title() const { return m_refusal.title; }
    [[nodiscard]] const QString &body() const { return m_refusal.body; }

signals:
    void changed();

protected:
    void onAttached() override;

private:
    ConfigRefusal m_refusal;
};

} // namespace velmora
