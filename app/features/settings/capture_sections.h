#pragma once

// The state behind the options' "Audio" and "Video" sections: device lists,
// the gain, the processing switches with their effective values, the
// microphone test and the frame-rate line. Every text a view shows is made
// here; the view binds to it and forwards the user's choices.

#include "core/provider_container.h"
#include "data/media/audio_settings.h"
#include "data/media/microphone_test.h"
#include "data/platform/audio_devices.h"
#include "domain/media_policy.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

namespace captureTexts {
// "300%": the gain as a whole percentage.
QString gainPercent(double gain);
// The frame rate a share runs at: the ceiling when there is no choice or it is
// lower than the choice, else the choice; without a ceiling, the choice.
std::optional<int> effectiveFps(std::optional<int> choice, std::optional<qint64> ceiling);
struct FpsLine {
    QString text;
    bool limited = false; // the information form (the ceiling is below the choice)
};
std::optional<FpsLine> fpsLine(std::optional<int> choice, std::optional<qint64> ceiling);
// The message shown when the microphone could not be switched.
QString microphoneSwitchFailed(const QString &deviceLabel);
} // namespace captureTexts

struct ProcessingRow {
    QString title;
    QString help;
    bool value = true;
};

class AudioSectionState : public QObject {
    Q_OBJECT
public:
    enum class Processing { echoCancellation, noiseSuppression, autoGainControl };

    // Reads the settings, capabilities, policy, devices, microphone test and
    // voice service of `container`; lists the devices at once.
    explicit AudioSectionState(Container &container, QObject *parent = nullptr);
    ~AudioSectionState() override;

    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] const QList<platform::AudioDevice> &inputs() const { return m_inputs; }
    [[nodiscard]] const QList<platform::AudioDevice> &outputs() const { return m_outputs; }
    // The device a drop-down shows: the saved one when listed, else none ("System default").
    [[nodiscard]] std::optional<QString> shownInput() const;
    [[nodiscard]] std::optional<QString> shownOutput() const;
    [[nodiscard]] std::optional<QString> sectionError() const { return m_sectionError; }
    [[nodiscard]] QString gainText() const;
    [[nodiscard]] double sliderValue() const;
    [[nodiscard]] QString hint() const;
    [[nodiscard]] QList<ProcessingRow> processingRows() const;
    [[nodiscard]] bool testRunning() const;
    [[nodiscard]] QString testButtonText() const;
    [[nodiscard]] double meterLevel() const;
    [[nodiscard]] QString meterText() const;              // empty while the test is not running
    [[nodiscard]] std::optional<QString> testError() const; // "Microphone failed: ..."
    [[nodiscard]] QStringList noticeLines() const;         // "• ..." under "This system"

    QCoro::Task<> chooseMicrophone(std::optional<QString> deviceId);
    QCoro::Task<> chooseSpeakers(std::optional<QString> deviceId);
    void setGain(double gain);
    QCoro::Task<> setProcessing(Processing which, bool on);
    QCoro::Task<> useServerDefaults();
    QCoro::Task<> toggleTest();

signals:
    void changed();
    // A transient message for the user.
    void message(const QString &text);

private:
    QCoro::Task<> _listDevices();
    QString _label(const QList<platform::AudioDevice> &devices, const std::optional<QString> &id) const;
    const AudioSettings &_settings() const;

    Container &m_container;
    std::shared_ptr<MicrophoneTest> m_test;
    bool m_loading = true;
    QList<platform::AudioDevice> m_inputs, m_outputs;
    std::optional<QString> m_sectionError;
    std::optional<MicrophoneTestState> m_testState;
    QMetaObject::Connection m_testConnection;
    Subscription m_settingsSubscription;
    Subscription m_policySubscription;
};

class VideoSectionState : public QObject {
    Q_OBJECT
public:
    explicit VideoSectionState(Container &container, QObject *parent = nullptr);

    [[nodiscard]] std::optional<int> choice() const;
    [[nodiscard]] std::optional<captureTexts::FpsLine> line() const;
    QCoro::Task<> choose(std::optional<int> fps);

signals:
    void changed();

private:
    Container &m_container;
    Subscription m_settingsSubscription;
    Subscription m_policySubscription;
};

} // namespace velmora
