/*
 * Adapts AudioSectionState and VideoSectionState for QML. Each screen creates its state object
 * from the container in onAttached, forwards that object's change signals, and turns drop-down and
 * row indexes into the values the state methods take. Until attachment m_state is null, so every
 * getter returns an empty or zero value and every action does nothing. In the audio drop-downs the
 * system default sits at index 0 and each device at its list position plus one; the helpers below
 * convert between those indexes and device ids.
 */
#include "features/settings/capture_section_screens.h"

#include <QVariant>

#include <algorithm>

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

// The system default label comes first, so the entry for devices[i] lands at index i + 1, the
// numbering that indexOf and deviceAt expect.
QStringList choicesOf(const QList<platform::AudioDevice> &devices)
{
    QStringList choices{AudioSectionScreen::systemDefaultLabel()};
    for (const platform::AudioDevice &d : devices)
        choices.append(d.label);
    return choices;
}

// Inverse of deviceAt: no id, or an id not among the devices, gives 0, the system default entry.
// For example, with devices [A, B] and id B, the loop finds i = 1 and returns 2.
int indexOf(const QList<platform::AudioDevice> &devices, const std::optional<QString> &id)
{
    if (!id)
        return 0;
    for (qsizetype i = 0; i < devices.size(); ++i)
        if (devices[i].id == *id)
            return int(i) + 1;
    return 0;
}

// The device of a drop-down entry; none for the system default or an entry that is gone.
std::optional<QString> deviceAt(const QList<platform::AudioDevice> &devices, int index)
{
    // Index 0 and anything past the end, such as 3 with two devices, both mean no specific device.
    // A valid index n maps to devices[n - 1].
    if (index <= 0 || index > devices.size())
        return std::nullopt;
    return devices[index - 1].id;
}

} // namespace

AudioSectionScreen::AudioSectionScreen(QObject *parent) : ScreenState(parent) {}

// The section's state stops a test left running when it goes.
AudioSectionScreen::~AudioSectionScreen() = default;

void AudioSectionScreen::onAttached()
{
    // The state needs the container, which exists only once attached, so it is created here and
    // not in the constructor.
    m_state = std::make_unique<AudioSectionState>(*container());
    // Titles and help texts are fixed strings, so they are copied once; only the values are
    // re-read through processingValues on each change.
    for (const ProcessingRow &row : m_state->processingRows()) {
        m_titles.append(row.title);
        m_help.append(row.help);
    }
    connect(m_state.get(), &AudioSectionState::changed, this, &AudioSectionScreen::refresh);
    connect(m_state.get(), &AudioSectionState::message, this, [this](const QString &text) { show(text); });
    // Publishes the first device lists and emits changed, so bindings made before attachment pick
    // up real values.
    refresh();
}

void AudioSectionScreen::refresh()
{
    QStringList inputs = choicesOf(m_state->inputs());
    QStringList outputs = choicesOf(m_state->outputs());
    // QStringList compares its contents, so devicesChanged fires only when a label was added,
    // removed or renamed. changed still fires on every state update, for example each meter level
    // from the running test.
    if (inputs != m_inputChoices || outputs != m_outputChoices) {
        m_inputChoices = std::move(inputs);
        m_outputChoices = std::move(outputs);
        emit devicesChanged();
    }
    emit changed();
}

int AudioSectionScreen::inputIndex() const
{
    return m_state ? indexOf(m_state->inputs(), m_state->shownInput()) : 0;
}

int AudioSectionScreen::outputIndex() const
{
    return m_state ? indexOf(m_state->outputs(), m_state->shownOutput()) : 0;
}

QString AudioSectionScreen::gainText() const
{
    return m_state ? m_state->gainText() : QString();
}

double AudioSectionScreen::gainValue() const
{
    return m_state ? m_state->sliderValue() : 0.0;
}

QString AudioSectionScreen::hint() const
{
    return m_state ? m_state->hint() : QString();
}

QVariantList AudioSectionScreen::processingValues() const
{
    QVariantList values;
    if (m_state)
        for (const ProcessingRow &row : m_state->processingRows())
            values.append(row.value);
    return values;
}

QString AudioSectionScreen::testButtonText() const
{
    return m_state ? m_state->testButtonText() : QString();
}

QString AudioSectionScreen::testIcon() const
{
    return testRunning() ? u"stop"_s : u"mic"_s;
}

QString AudioSectionScreen::testError() const
{
    // An absent error becomes an empty string, which the QML side treats as no error.
    return m_state ? m_state->testError().value_or(QString()) : QString();
}

QString AudioSectionScreen::sectionError() const
{
    return m_state ? m_state->sectionError().value_or(QString()) : QString();
}

void AudioSectionScreen::chooseMicrophone(int index)
{
    if (m_state)
        startAction(m_state->chooseMicrophone(deviceAt(m_state->inputs(), index)));
}

void AudioSectionScreen::chooseSpeakers(int index)
{
    if (m_state)
        startAction(m_state->chooseSpeakers(deviceAt(m_state->outputs(), index)));
}

void AudioSectionScreen::setGain(double gain)
{
    // Keeps the stored and applied gain within 0 to 5, the same range the state's sliderValue
    // clamps to.
    if (m_state)
        m_state->setGain(std::clamp(gain, 0.0, 5.0));
}

void AudioSectionScreen::setProcessing(int row, bool on)
{
    using Processing = AudioSectionState::Processing;
    // Maps the row index to a switch in the order of processingTitles. Indexes outside 0 to 2 do
    // nothing.
    static constexpr Processing order[] = {Processing::echoCancellation, Processing::noiseSuppression,
                                           Processing::autoGainControl};
    if (m_state && row >= 0 && row < int(std::size(order)))
        startAction(m_state->setProcessing(order[row], on));
}

void AudioSectionScreen::useServerDefaults()
{
    if (m_state)
        startAction(m_state->useServerDefaults());
}

void AudioSectionScreen::toggleTest()
{
    if (m_state)
        startAction(m_state->toggleTest());
}

VideoSectionScreen::VideoSectionScreen(QObject *parent) : ScreenState(parent) {}

VideoSectionScreen::~VideoSectionScreen() = default;

void VideoSectionScreen::onAttached()
{
    m_state = std::make_unique<VideoSectionState>(*container());
    connect(m_state.get(), &VideoSectionState::changed, this, &VideoSectionScreen::changed);
    emit changed();
}

QStringList VideoSectionScreen::choices()
{
    return {u"Server default"_s, u"30 fps"_s, u"60 fps"_s};
}

int VideoSectionScreen::choiceIndex() const
{
    const std::optional<int> choice = m_state ? m_state->choice() : std::nullopt;
    // Only 30 and 60 have their own entries. Any other stored rate, for example 45, shows index 0,
    // the same as no choice.
    return !choice ? 0 : *choice == 30 ? 1 : *choice == 60 ? 2 : 0;
}

QString VideoSectionScreen::lineText() const
{
    if (!m_state)
        return {};
    const std::optional<captureTexts::FpsLine> line = m_state->line();
    return line ? line->text : QString();
}

bool VideoSectionScreen::lineLimited() const
{
    if (!m_state)
        return false;
    const std::optional<captureTexts::FpsLine> line = m_state->line();
    return line && line->limited;
}

void VideoSectionScreen::choose(int index)
{
    // Entry 0 stores no rate, so the server default applies; entries 1 and 2 store 30 and 60. An
    // out-of-range index does nothing.
    static constexpr std::optional<int> rates[] = {std::nullopt, 30, 60};
    if (m_state && index >= 0 && index < int(std::size(rates)))
        startAction(m_state->choose(rates[index]));
}

} // namespace velmora
