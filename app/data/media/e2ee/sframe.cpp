/*
 * Encrypts and opens media frames with SFrame-style AES-GCM keyed from one shared call key. The
 * encryptor derives a base key for its own identity, then a key and salt for its key id. It seals
 * each frame under a new counter as clear prefix, header, ciphertext and tag, with header then
 * prefix as associated data. The decryptor keeps a base key for each added sender and finds
 * senders through the tag inside each frame's key id. Each sender holds up to four active epochs,
 * each with its own replay window; epochs pushed out or dropped by removeSender are remembered as
 * retired and refused.
 */
#include "data/media/e2ee/sframe.h"

#include "data/media/e2ee/replay_window.h"
#include "data/media/e2ee/sframe_header.h"
#include "data/media/e2ee/sframe_keys.h"

#include <QHash>
#include <QList>
#include <QRandomGenerator>
#include <QVarLengthArray>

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
// Example: a fifth epoch that authenticates for one sender pushes the least recently used one into
// that identity's retired list, which keeps the latest 64.
constexpr int kMaxRetiredEpochs = 64;

// Codec prefixes are a few bytes; a longer one only costs a heap allocation.
using AadBuffer = QVarLengthArray<char, 64>;

AadBuffer joinAad(QByteArrayView header, QByteArrayView prefix)
{
    // Built as header then prefix, the order protect and unprotect must agree on for the tag to
    // match.
    AadBuffer aad;
    aad.append(header.data(), header.size());
    aad.append(prefix.data(), prefix.size());
    return aad;
}

} // namespace

struct SFrameEncryptor::State {
    quint64 keyId = 0;
    QByteArray salt;
    std::unique_ptr<GcmKey> cipher;
    quint64 nextCounter = 0;
    bool exhausted = false;
    ~State() { wipe(salt); }
};

SFrameEncryptor::SFrameEncryptor(QByteArray sharedKey, QString senderIdentity) : d(std::make_unique<State>())
{
    // makeKeyId combines the identity tag with a random 32-bit value; the decryptor reads the
    // sender back with keyIdTag and the epoch with keyIdEpoch of this same id.
    d->keyId = makeKeyId(identityTag(senderIdentity), QRandomGenerator::system()->generate());
    if (sharedKey.isEmpty()) {
        // The key id is still set, so keyId() answers, but every protect returns empty.
        d->exhausted = true; // nothing to protect with
        return;
    }
    QByteArray base = senderBaseKey(sharedKey, senderIdentity);
    const KeyMaterial keys = deriveKeySalt(d->keyId, base);
    d->cipher = std::make_unique<GcmKey>(keys.key);
    d->salt = keys.salt;
    // Detaching gives the state and the material a buffer each, so wipe, which skips shared
    // buffers, cleanses the material's copy when it is destroyed.
    d->salt.detach(); // the material wipes its own copy
    wipe(base);
    wipe(sharedKey);
}

SFrameEncryptor::~SFrameEncryptor() = default;

QByteArray SFrameEncryptor::protect(QByteArrayView frame, int clearBytes)
{
    if (d->exhausted || clearBytes < 0 || clearBytes > frame.size())
        return {};
    const quint64 counter = d->nextCounter;
    // The largest counter is used once, for this frame, and then the encryptor stops, so no
    // counter value repeats under this key.
    if (counter == std::numeric_limits<quint64>::max())
        d->exhausted = true;
    else
        ++d->nextCounter;

    const QByteArrayView prefix = frame.first(clearBytes);
    const QByteArrayView payload = frame.sliced(clearBytes);
    char header[kMaxHeaderSize];
    const int headerSize = writeHeader({d->keyId, counter}, header);
    // Example: 10 clear bytes, a 10-byte header and 100 payload bytes give 120 + kTagSize bytes;
    // seal writes ciphertext and tag straight after the header.
    QByteArray out(prefix.size() + headerSize + payload.size() + kTagSize, Qt::Uninitialized);
    char *o = out.data();
    std::copy(prefix.begin(), prefix.end(), o);
    std::copy_n(header, headerSize, o + prefix.size());
    // The AAD is the header followed by the clear prefix, the other order from
    // the output's.
    const AadBuffer aad = joinAad(QByteArrayView(header, headerSize), prefix);
    if (!d->cipher->seal(makeNonce(d->salt, counter), QByteArrayView(aad.data(), aad.size()), payload,
                         o + prefix.size() + headerSize))
        return {};
    return out;
}

quint64 SFrameEncryptor::keyId() const
{
    return d->keyId;
}

struct SFrameDecryptor::State {
    struct Epoch {
        quint32 epoch = 0;
        QByteArray salt;
        std::unique_ptr<GcmKey> cipher;
        ReplayWindow window;
        Epoch() = default;
        Epoch(Epoch &&) = default;
        Epoch &operator=(Epoch &&) = default;
        ~Epoch() { wipe(salt); }
    };
    struct Sender {
        QByteArray baseKey;
        // Kept in this order by the rotate in open, so the back is the epoch retired when a fifth
        // one arrives.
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

    // Opens into `clear` after its first `offset` bytes, which the caller fills.
    static bool openWith(Epoch &epoch, quint64 counter, QByteArrayView aad, QByteArrayView sealed, QByteArray &clear,
                         qsizetype offset)
    {
        if (sealed.size() < kTagSize)
            return false;
        // The first offset bytes already hold the prefix; the plaintext is decrypted in after
        // them.
        clear.resize(offset + sealed.size() - kTagSize);
        if (epoch.cipher->open(makeNonce(epoch.salt, counter), aad, sealed, clear.data() + offset))
            return true;
        // GcmKey::open writes decrypted bytes before it checks the tag, so a failed frame's output
        // is cleansed rather than left in memory.
        wipe(clear);
        return false;
    }

    std::optional<QByteArray> open(const QString &identity, Sender &sender, quint64 keyId, quint64 counter,
                                   QByteArrayView aad, QByteArrayView prefix, QByteArrayView sealed)
    {
        const quint32 epoch = keyIdEpoch(keyId);
        // A retired epoch is refused before any key is derived, so replayed frames of an old
        // session cost no derivation.
        if (const auto gone = retired.constFind(identity); gone != retired.cend() && gone->contains(epoch))
            return std::nullopt;
        QByteArray clear(prefix.size(), Qt::Uninitialized);
        std::copy(prefix.begin(), prefix.end(), clear.data());
        for (auto it = sender.active.begin(); it != sender.active.end(); ++it) {
            if (it->epoch != epoch)
                continue;
            // The replay check comes before decryption and the mark after it, so a forged frame
            // moves no window.
            if (!it->window.accepts(counter) || !openWith(*it, counter, aad, sealed, clear, prefix.size()))
                return std::nullopt;
            it->window.mark(counter);
            // Moves the matched epoch to the front, keeping the list ordered by last
            // authentication.
            std::rotate(sender.active.begin(), it, it + 1);
            return clear;
        }
        // An unknown epoch is derived from the sender's base key and kept only if this frame
        // authenticates, so forged key ids add no epochs.
        Epoch fresh;
        fresh.epoch = epoch;
        {
            const KeyMaterial keys = deriveKeySalt(keyId, sender.baseKey);
            fresh.cipher = std::make_unique<GcmKey>(keys.key);
            fresh.salt = keys.salt;
            fresh.salt.detach();
        }
        if (!openWith(fresh, counter, aad, sealed, clear, prefix.size()))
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
    // Without a shared key no sender is added and every frame fails; adding a known sender again
    // keeps its epochs and windows.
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
    // The sender's epochs are retired, and that list outlives the sender, so its recorded frames
    // stay refused after a rejoin.
    for (const auto &epoch : it->second.active)
        d->retire(senderIdentity, epoch.epoch);
    d->byTag.remove(identityTag(senderIdentity), senderIdentity);
    d->senders.erase(it);
}

std::optional<QByteArray> SFrameDecryptor::unprotect(QByteArrayView data, int clearBytes)
{
    // A clearBytes outside the frame, a header cut short, or no sender whose key opens the frame
    // each end at the single failure count below.
    if (clearBytes >= 0 && clearBytes <= data.size()) {
        const QByteArrayView prefix = data.first(clearBytes);
        if (const auto parsed = parseHeader(data.sliced(clearBytes))) {
            const QByteArrayView header = data.sliced(clearBytes, parsed->length);
            const QByteArrayView sealed = data.sliced(clearBytes + parsed->length);
            const AadBuffer aad = joinAad(header, prefix);
            const QByteArrayView aadView(aad.data(), aad.size());
            const quint64 keyId = parsed->header.keyId;
            // Two identities may share a tag; only the right key authenticates.
            const quint32 tag = keyIdTag(keyId);
            // QMultiHash keeps equal keys together, so the loop ends at the first entry with
            // another tag.
            for (auto it = d->byTag.constFind(tag); it != d->byTag.cend() && it.key() == tag; ++it) {
                auto sender = d->senders.find(it.value());
                if (sender == d->senders.end())
                    continue;
                if (auto clear =
                        d->open(it.value(), sender->second, keyId, parsed->header.counter, aadView, prefix, sealed))
                    return clear;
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
