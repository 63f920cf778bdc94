/*
 * Copies of a token share one CancelSignal. The ambient token is a thread-local optional that
 * CancelScope swaps in and restores on destruction, so nested scopes unwind correctly.
 */
#include "core/async/cancel_token.h"

namespace velmora {

namespace {
thread_local std::optional<CancelToken> t_ambient;
}

CancelToken::CancelToken() : m_state(std::make_shared<CancelSignal>()) {}

void CancelToken::cancel()
{
    // Makes cancelled emit at most once.
    if (m_state->isCancelled)
        return;
    m_state->isCancelled = true;
    emit m_state->cancelled();
}

bool CancelToken::isCancelled() const
{
    return m_state->isCancelled;
}

std::optional<CancelToken> CancelToken::ambient()
{
    return t_ambient;
}

CancelScope::CancelScope(CancelToken token) : m_previous(std::exchange(t_ambient, std::move(token))) {}

CancelScope::~CancelScope()
{
    t_ambient = std::move(m_previous);
}

} // namespace velmora
