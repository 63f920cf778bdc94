#include "data/media/e2ee/sframe.h"

#include "data/media/e2ee/replay_window.h"
#include "data/media/e2ee/sframe_header.h"
#include "data/media/e2ee/sframe_keys.h"

#include <QHash>
#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <limits>
#include <map>
#include <vector>

namespace velmora::media {

using namespace sframe;

namespace {

// Epochs of one sender still accepted at once (a rejoin overlaps its old session briefly),
// and retired epochs remembered per identity so their recorded frames cannot be replayed.
constexpr int kMaxActiveEpochs = 4;
constexpr int kMaxRetiredEpochs = 64;

} // namespace

struct SFrameEncryptor::State {
    quint64 keyId = 0;
    KeyMaterial keys;
    quint64 nextCounter = 0;
    bool exhausted = false;
};

SFrameEncryptor::SFrameEncryptor(QByteArray sharedKey, QString senderIdentity) : d(std::make_unique<State>())
{
    d->keyId = makeKeyId(identityTag(senderIdentity), QRandomGenerator::system()->generate());
    if (sharedKey.isEmpty()) {
        d->exhausted = true; // nothing to protect with
        return;
    }
    QByteArray base = senderBaseKey(sharedKey, senderIdentity);
    d->keys = deriveKeySalt(d->keyId, base);
    wipe(base);
    wipe(sharedKey);
}

SFrameEncryptor::~SFrameEncryptor() = default;

QByteArray SFrameEncryptor::protect(QByteArrayView frame, int clearBytes)
{
    if (d->exhausted || clearBytes < 0 || clearBytes > frame.size())
        return {};
    const quint64 counter = d->nextCounter;
    if (counter == std::numeric_limits<quint64>::max())
        d->exhausted = true;
    else
        ++d->nextCounter;

    const QByteArrayView prefix = frame.first(clearBytes);
    const QByteArray header = encodeHeader({d->keyId, counter});
    QByteArray out;
    out.reserve(frame.size() + header.size() + kTagSize);
    out.append(prefix);
    out.append(header);
    QByteArray aad = header;
    aad.append(prefix);
    out.append(gcmSeal(d->keys.key, makeNonce(d->keys.salt, counter), aad, frame.sliced(clearBytes)));
    return out;
}

quint64 SFrameEncryptor::keyId() const
{
    return d->keyId;
}

struct SFrameDecryptor::State {
    struct Epoch {
        quint32 epoch = 0;
        KeyMaterial keys;
        ReplayWindow window;
    };
    struct Sender {
        QByteArray baseKey;
        std::vector<Epoch> active; // most recently authenticated first
        ~Sender() { wipe(baseKey); }
        Sender() = default;
        Sender(Sender &&) = default;
        Sender &operator=(Sender &&) = default;
    };

    QByteArray sharedKey;
    std::map<QString, Sender> senders;
    QMultiHash<quint32, QString> byTag;
    QHash<QString, QList<quint32>> retired; // outlives removeSender, for a later rejoin
    quint64 failed = 0;

    ~State() { wipe(sharedKey); }

    void retire(const QString &identity, quint32 epoch)
    {
        QList<quint32> &list = retired[identity];
        list.append(epoch);
        if (list.size() > kMaxRetiredEpochs)
            list.removeFirst();
    }

    std::optional<QByteArray> open(const QString &identity, Sender &sender, quint64 keyId, quint64 counter,
                                   QByteArrayView aad, QByteArrayView sealed)
    {
        const quint32 epoch = keyIdEpoch(keyId);
        if (retired.value(identity).contains(epoch))
            return std::nullopt;
        for (auto it = sender.active.begin(); it != sender.active.end(); ++it) {
            if (it->epoch != epoch)
                continue;
            if (!it->window.accepts(counter))
                return std::nullopt;
            auto clear = gcmOpen(it->keys.key, makeNonce(it->keys.salt, counter), aad, sealed);
            if (!clear)
                return std::nullopt;
            it->window.mark(counter);
            std::rotate(sender.active.begin(), it, it + 1);
            return clear;
        }
        Epoch fresh;
        fresh.epoch = epoch;
        fresh.keys = deriveKeySalt(keyId, sender.baseKey);
        auto clear = gcmOpen(fresh.keys.key, makeNonce(fresh.keys.salt, counter), aad, sealed);
        if (!clear)
            return std::nullopt;
        fresh.window.mark(counter);
        sender.active.insert(sender.active.begin(), std::move(fresh));
        if (sender.active.size() > size_t(kMaxActiveEpochs)) {
            retire(identity, sender.active.back().epoch);
            sender.active.pop_back();
        }
        return clear;
    }
};

SFrameDecryptor::SFrameDecryptor(QByteArray sharedKey) : d(std::make_unique<State>())
{
    d->sharedKey = std::move(sharedKey);
}

SFrameDecryptor::~SFrameDecryptor() = default;

void SFrameDecryptor::addSender(QString senderIdentity)
{
    if (d->sharedKey.isEmpty() || d->senders.count(senderIdentity) > 0)
        return;
    State::Sender sender;
    sender.baseKey = senderBaseKey(d->sharedKey, senderIdentity);
    d->byTag.insert(identityTag(senderIdentity), senderIdentity);
    d->senders.emplace(std::move(senderIdentity), std::move(sender));
}

void SFrameDecryptor::removeSender(const QString &senderIdentity)
{
    auto it = d->senders.find(senderIdentity);
    if (it == d->senders.end())
        return;
    for (const auto &epoch : it->second.active)
        d->retire(senderIdentity, epoch.epoch);
    d->byTag.remove(identityTag(senderIdentity), senderIdentity);
    d->senders.erase(it);
}

std::optional<QByteArray> SFrameDecryptor::unprotect(QByteArrayView data, int clearBytes)
{
    if (clearBytes >= 0 && clearBytes <= data.size()) {
        const QByteArrayView prefix = data.first(clearBytes);
        if (const auto parsed = parseHeader(data.sliced(clearBytes))) {
            const QByteArrayView header = data.sliced(clearBytes, parsed->length);
            const QByteArrayView sealed = data.sliced(clearBytes + parsed->length);
            QByteArray aad = header.toByteArray();
            aad.append(prefix);
            const quint64 keyId = parsed->header.keyId;
            // Two identities may share a tag; only the right key authenticates.
            for (const QString &identity : d->byTag.values(keyIdTag(keyId))) {
                auto sender = d->senders.find(identity);
                if (sender == d->senders.end())
                    continue;
                if (auto clear = d->open(identity, sender->second, keyId, parsed->header.counter, aad, sealed))
                    return prefix.toByteArray().append(*clear);
            }
        }
    }
    ++d->failed;
    return std::nullopt;
}

quint64 SFrameDecryptor::failedFrames() const
{
    return d->failed;
}

} // namespace velmora::media
