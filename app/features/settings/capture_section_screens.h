#pragma once

// The "Audio" and "Video" sections as QML sees them: thin screens over
// AudioSectionState and VideoSectionState, which hold every text and action.
// Lists are republished only when they change, so that a drop-down stays
// open while the microphone test's meter moves.

#include "core/screen/screen_state.h"
#include "features/settings/capture_sections.h"

#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace velmora {

class AudioSectionScreen : public velmora::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString heading READ heading CONSTANT)
    Q_PROPERTY(QString explanation READ explanation CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString microphoneLabel READ microphoneLabel CONSTANT)
    Q_PROPERTY(QString speakersLabel READ speakersLabel CONSTANT)
    // "System default", then one label per device.
    Q_PROPERTY(QStringList inputChoices READ inputChoices NOTIFY devicesChanged)
    Q_PROPERTY(QStringList outputChoices READ outputChoices NOTIFY devicesChanged)
    // The entry shown: 0 for the system default (or a saved device not connected).
    Q_PROPERTY(int inputIndex READ inputIndex NOTIFY changed)
    Q_PROPERTY(int outputIndex READ outputIndex NOTIFY changed)
    Q_PROPERTY(QString gainLabel READ gainLabel CONSTANT)
    Q_PROPERTY(QString gainText READ gainText NOTIFY changed)
    Q_PROPERTY(double gainValue READ gainValue NOTIFY changed)
    Q_PROPERTY(QString hint READ hint NOTIFY changed)
    // The three processing rows, in order: titles and help texts, and the
    // value each shows (the user's override, else the server's, else on).
    Q_PROPERTY(QStringList processingTitles READ processingTitles NOTIFY changed)
    Q_PROPERTY(QStringList processingHelp READ processingHelp NOTIFY changed)
    Q_PROPERTY(QVariantList processingValues READ processingValues NOTIFY changed)
    Q_PROPERTY(bool testRunning READ testRunning NOTIFY changed)
    Q_PROPERTY(QString testButtonText READ testButtonText NOTIFY changed)
    // A Material Icons name: a microphone, or stop while the test runs.
    Q_PROPERTY(QString testIcon READ testIcon NOTIFY changed)
    Q_PROPERTY(QString serverDefaultsLabel READ serverDefaultsLabel CONSTANT)
    Q_PROPERTY(double meterLevel READ meterLevel NOTIFY changed)
    Q_PROPERTY(QString meterText READ meterText NOTIFY changed)
    // Empty when there is none.
    Q_PROPERTY(QString testError READ testError NOTIFY changed)
    Q_PROPERTY(QString sectionError READ sectionError NOTIFY changed)
    Q_PROPERTY(QString noticesHeading READ noticesHeading CONSTANT)
    Q_PROPERTY(QStringList notices READ notices NOTIFY changed)

public:
    explicit AudioSectionScreen(QObject *parent = nullptr);
    ~AudioSectionScreen() override;

    [[nodiscard]] static QString heading() { return QStringLiteral("Audio"); }
    [[nodiscard]] static QString explanation()
    {
        return QStringLiteral("Devices and capture processing. Changes apply to your next call.");
    }
    [[nodiscard]] static QString microphoneLabel() { return QStringLiteral("Microphone"); }
    [[nodiscard]] static QString speakersLabel() { return QStringLiteral("Speakers"); }
    [[nodiscard]] static QString systemDefaultLabel() { return QStringLiteral("System default"); }
    [[nodiscard]] static QString gainLabel() { return QStringLiteral("Microphone gain"); }
    [[nodiscard]] static QString serverDefaultsLabel() { return QStringLiteral("Use server defaults"); }
    [[nodiscard]] static QString noticesHeading() { return QStringLiteral("This system"); }

    [[nodiscard]] bool loading() const { return !m_state || m_state->loading(); }
    [[nodiscard]] const QStringList &inputChoices() const { return m_inputChoices; }
    [[nodiscard]] const QStringList &outputChoices() const { return m_outputChoices; }
    [[nodiscard]] int inputIndex() const;
    [[nodiscard]] int outputIndex() const;
    [[nodiscard]] QString gainText() const;
    [[nodiscard]] double gainValue() const;
    [[nodiscard]] QString hint() const;
    [[nodiscard]] const QStringList &processingTitles() const { return m_titles; }
    [[nodiscard]] const QStringList &processingHelp() const { return m_help; }
    [[nodiscard]] QVariantList processingValues() const;
    [[nodiscard]] bool testRunning() const { return m_state && m_state->testRunning(); }
    [[nodiscard]] QString testButtonText() const;
    [[nodiscard]] QString testIcon() const;
    [[nodiscard]] double meterLevel() const { return m_state ? m_state->meterLevel() : 0.0; }
    [[nodiscard]] QString meterText() const { return m_state ? m_state->meterText() : QString(); }
    [[nodiscard]] QString testError() const;
    [[nodiscard]] QString sectionError() const;
    [[nodiscard]] QStringList notices() const { return m_state ? m_state->noticeLines() : QStringList(); }

    // The section's own state (tests read it).
    [[nodiscard]] AudioSectionState *state() const { return m_state.get(); }

    // Entries of the drop-downs: 0 is the system default.
    Q_INVOKABLE void chooseMicrophone(int index);
    Q_INVOKABLE void chooseSpeakers(int index);
    Q_INVOKABLE void setGain(double gain);
    // `row` in the order of processingTitles.
    Q_INVOKABLE void setProcessing(int row, bool on);
    Q_INVOKABLE void useServerDefaults();
    Q_INVOKABLE void toggleTest();

signals:
    void changed();
    void devicesChanged();

protected:
    void onAttached() override;

private:
    void refresh();

    std::unique_ptr<AudioSectionState> m_state;
    QStringList m_inputChoices{systemDefaultLabel()};
    QStringList m_outputChoices{systemDefaultLabel()};
    QStringList m_titles;
    QStringList m_help;
};

class VideoSectionScreen : public velmora::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString heading READ heading CONSTANT)
    Q_PROPERTY(QString explanation READ explanation CONSTANT)
    // "Server default", "30 fps", "60 fps".
    Q_PROPERTY(QStringList choices READ choices CONSTANT)
    Q_PROPERTY(int choiceIndex READ choiceIndex NOTIFY changed)
    // The frame-rate line; empty when the rate is not known.
    Q_PROPERTY(QString lineText READ lineText NOTIFY changed)
    // The line informs of a ceiling below the choice (information icon, accent colour).
    Q_PROPERTY(bool lineLimited READ lineLimited NOTIFY changed)

public:
    explicit VideoSectionScreen(QObject *parent = nullptr);
    ~VideoSectionScreen() override;

    [[nodiscard]] static QString heading() { return QStringLiteral("Video"); }
    [[nodiscard]] static QString explanation()
    {
        return QStringLiteral("How smoothly your screen share moves. Higher costs more upload, so the server sets a "
                              "ceiling and this is kept under it.");
    }
    [[nodiscard]] static QStringList choices();
    [[nodiscard]] int choiceIndex() const;
    [[nodiscard]] QString lineText() const;
    [[nodiscard]] bool lineLimited() const;

    Q_INVOKABLE void choose(int index);

signals:
    void changed();

protected:
    void onAttached() override;

private:
    std::unique_ptr<VideoSectionState> m_state;
};

} // namespace velmora
