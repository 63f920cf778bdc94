#pragma once

// The sound devices calls can capture from and play to, and the output the
// user chose for them. Ids are the sound system's own device ids; no id means
// the system default.

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace velmora::platform {

struct AudioDevice {
    QString id;
    QString label;
    friend bool operator==(const AudioDevice &, const AudioDevice &) = default;
};

class AudioDeviceEnumerator : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Each throws std::runtime_error, in the sound system's words, when it
    // cannot be asked. Microphones only: an output's loop-back is not an input.
    virtual QCoro::Task<QList<AudioDevice>> listInputs() = 0;
    virtual QCoro::Task<QList<AudioDevice>> listOutputs() = 0;

    // Calls play on this output from now on, calls in progress included
    // (they follow outputSelected). Throws, keeping the previous choice, when
    // no current output has the id or the outputs cannot be listed.
    QCoro::Task<> selectOutput(QString id);
    [[nodiscard]] std::optional<QString> selectedOutput() const { return m_selectedOutput; }

signals:
    void outputSelected(const QString &id);

private:
    std::optional<QString> m_selectedOutput;
};

} // namespace velmora::platform
