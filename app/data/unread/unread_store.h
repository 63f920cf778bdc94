#pragma once

// The unread state in the key-value preference store: counts and mutes as
// JSON texts. The older list of fully muted ids is still read; the first save
// carries its ids into the mutes and retires it, so that unmuting one of them
// lasts.
// Nothing escapes: failures are logged as warnings.

#include "core/logging.h"
#include "data/unread/unread_state.h"

#include <QJsonObject>
#include <QString>
#include <memory>
#include <optional>

namespace velmora {

class PreferenceStore;

class UnreadStore {
public:
    static inline const QString countsKey = QStringLiteral("velmora.unread.counts");
    static inline const QString mutesKey = QStringLiteral("velmora.unread.mutes");
    // Older form: ids muted at level all without end. Read; removed by the first save.
    static inline const QString olderMutedKey = QStringLiteral("velmora.unread.muted");

    UnreadStore(std::shared_ptr<PreferenceStore> preferences, Logger logger);
    virtual ~UnreadStore() = default;
    UnreadStore(const UnreadStore &) = delete;
    UnreadStore &operator=(const UnreadStore &) = delete;
    UnreadStore(UnreadStore &&) = delete;
    UnreadStore &operator=(UnreadStore &&) = delete;

    // The stored counts and mutes (divider counts and communities are never
    // stored). An entry that does not decode is skipped with a warning. Nothing
    // when the preference store could not be read at all: then nothing may be
    // written over what it holds.
    virtual std::optional<UnreadState> read();
    // Saves the counts and every mute (expired ones too); false after a
    // failure. `state` is one read from this store and changed since: the
    // older list is retired once the mutes are saved.
    virtual bool write(const UnreadState &state);

    [[nodiscard]] const Logger &logger() const { return m_logger; }

private:
    // The JSON object stored under a key; nothing when it is missing, empty or
    // no object (text that is no JSON, or a value of another type, is logged).
    std::optional<QJsonObject> readObject(const QString &key, const QString &decodeWarning);
    UnreadState::Counts readCounts();
    UnreadState::Mutes readMutes();
    // After a typed read threw: returns when only the value was of another
    // type, throws when the store itself cannot be read.
    void requireReadable(const QString &key);

    std::shared_ptr<PreferenceStore> m_preferences;
    Logger m_logger;
};

} // namespace velmora
