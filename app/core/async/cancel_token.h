#pragma once

// Cancels asynchronous work from outside: the composer's remove button on an
// upload, or a provider whose value is recomputed while its fetch is running.
// Copies share one state; cancelling any copy cancels every holder.

#include <QObject>

#include <memory>
#include <optional>

namespace velmora {

// The object a request listens on; emits `cancelled` once.
class CancelSignal : public QObject {
    Q_OBJECT
public:
    bool isCancelled = false;
signals:
    void cancelled();
};

class CancelToken {
public:
    CancelToken();
    void cancel();
    [[nodiscard]] bool isCancelled() const;
    // What a request connects to; lives as long as any copy of the token.
    [[nodiscard]] CancelSignal *notifier() const { return m_state.get(); }

    // The token of the provider computation running right now on this thread,
    // if any: requests built while it runs (synchronously, before their first
    // suspension) adopt it, so that recomputing the provider aborts them.
    [[nodiscard]] static std::optional<CancelToken> ambient();

private:
    std::shared_ptr<CancelSignal> m_state;
};

// Makes `token` the ambient token for the life of the scope.
class CancelScope {
public:
    explicit CancelScope(CancelToken token);
    ~CancelScope();
    CancelScope(const CancelScope &) = delete;
    CancelScope &operator=(const CancelScope &) = delete;
    CancelScope(CancelScope &&) = delete;
    CancelScope &operator=(CancelScope &&) = delete;

private:
    std::optional<CancelToken> m_previous;
};

} // namespace velmora
