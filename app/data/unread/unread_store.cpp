#include "data/unread/unread_store.h"

#include "data/platform/preference_store.h"
#include "domain/json_reader.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <cmath>
#include <limits>

namespace velmora {

using namespace Qt::StringLiterals;

namespace {

// The store is unreadable as a whole: nothing of it can be trusted.
struct StoreUnavailable {
    std::exception_ptr error;
};

class DecodeError : public std::runtime_error {
public:
    explicit DecodeError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

QJsonValue parseJson(const QString &text)
{
    QJsonParseError error{};
    // Wrapped in a list so that a lone scalar parses too.
    const QJsonDocument document = QJsonDocument::fromJson(u"["_s.append(text).append(u']').toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1)
        throw DecodeError(u"not JSON: "_s + error.errorString());
    return document.array().first();
}

// A stored count as an int: a whole number of messages, fraction dropped.
// Anything that is not finite or does not fit is no count at all.
std::optional<int> countFrom(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = std::trunc(value.toDouble());
    if (!std::isfinite(number) || number < 0 || number > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(number);
}

} // namespace

UnreadStore::UnreadStore(std::shared_ptr<PreferenceStore> preferences, Logger logger)
    : m_preferences(std::move(preferences)), m_logger(std::move(logger))
{}

void UnreadStore::requireReadable(const QString &key)
{
    try {
        (void)m_preferences->contains(key);
    } catch (...) {
        throw StoreUnavailable{std::current_exception()};
    }
}

std::optional<UnreadState> UnreadStore::read()
{
    try {
        UnreadState::Counts counts = readCounts();
        UnreadState::Mutes mutes = readMutes();
        return UnreadState(std::move(counts), {}, std::move(mutes), {});
    } catch (const StoreUnavailable &failure) {
        m_logger.warning(u"could not read unread state"_s, failure.error);
    } catch (...) {
        m_logger.warning(u"could not read unread state"_s, std::current_exception());
    }
    return std::nullopt;
}

std::optional<QJsonObject> UnreadStore::readObject(const QString &key, const QString &decodeWarning)
{
    std::optional<QString> text;
    try {
        text = m_preferences->getString(key);
    } catch (...) {
        requireReadable(key);
        m_logger.warning(decodeWarning, std::current_exception());
        return std::nullopt;
    }
    if (!text || text->isEmpty())
        return std::nullopt;
    QJsonValue json;
    try {
        json = parseJson(*text);
    } catch (const std::exception &e) {
        m_logger.warning(decodeWarning, e);
        return std::nullopt;
    }
    if (!json.isObject())
        return std::nullopt;
    return json.toObject();
}

UnreadState::Counts UnreadStore::readCounts()
{
    UnreadState::Counts counts;
    const std::optional<QJsonObject> object = readObject(countsKey, u"could not decode unread counts"_s);
    if (!object)
        return counts;
    for (auto it = object->begin(); it != object->end(); ++it) {
        if (const std::optional<int> count = countFrom(it.value()))
            counts.insert(it.key(), *count);
    }
    return counts;
}

UnreadState::Mutes UnreadStore::readMutes()
{
    UnreadState::Mutes mutes;
    try {
        if (const std::optional<QStringList> older = m_preferences->getStringList(olderMutedKey)) {
            for (const QString &id : *older)
                mutes.insert(id, Mute(MuteLevel::all));
        }
    } catch (...) {
        requireReadable(olderMutedKey);
        m_logger.warning(u"could not decode mutes"_s, std::current_exception());
    }

    const std::optional<QJsonObject> object = readObject(mutesKey, u"could not decode mutes"_s);
    if (!object)
        return mutes;
    for (auto it = object->begin(); it != object->end(); ++it) {
        if (!it.value().isObject())
            continue;
        const QJsonObject entry = it.value().toObject();
        try {
            // A level or end that is not text spoils this entry only.
            const JsonReader reader(entry, "mute");
            const MuteLevel level = muteLevels::fromId(reader.optionalString("level"_L1));
            std::optional<QDateTime> until;
            if (const std::optional<QString> untilText = reader.optionalString("until"_L1)) {
                // Text that does not parse leaves the mute without end.
                if (const QDateTime parsed = parseTimestamp(*untilText); parsed.isValid())
                    until = parsed.toLocalTime();
            }
            mutes.insert(it.key(), Mute(level, until));
        } catch (const std::exception &e) {
            m_logger.warning(u"could not decode mutes"_s, e);
        }
    }
    return mutes;
}

bool UnreadStore::write(const UnreadState &state)
{
    try {
        QJsonObject counts;
        for (auto it = state.counts().cbegin(); it != state.counts().cend(); ++it)
            counts.insert(it.key(), it.value());
        QJsonObject mutes;
        for (auto it = state.mutes().cbegin(); it != state.mutes().cend(); ++it)
            mutes.insert(it.key(), it.value().toJson());
        m_preferences->setString(countsKey,
                                 QString::fromUtf8(QJsonDocument(counts).toJson(QJsonDocument::Compact)));
        m_preferences->setString(mutesKey,
                                 QString::fromUtf8(QJsonDocument(mutes).toJson(QJsonDocument::Compact)));
        // Its ids are in the map just saved (or were unmuted since they were read).
        if (m_preferences->contains(olderMutedKey))
            m_preferences->remove(olderMutedKey);
        return true;
    } catch (...) {
        m_logger.warning(u"could not save unread state"_s, std::current_exception());
    }
    return false;
}

} // namespace velmora
