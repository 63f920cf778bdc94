#pragma once

#include <exception>
#include <optional>
#include <utility>

namespace velmora {

// What a future or stream provider holds: loading, data or error. Loading and
// error may carry the previous data so that screens keep showing it.
template <class T>
class AsyncValue {
public:
    enum class Kind { Loading, Data, Error };

    static AsyncValue loading(std::optional<T> previous = std::nullopt)
    {
        return AsyncValue(Kind::Loading, std::move(previous), nullptr);
    }
    static AsyncValue data(T value) { return AsyncValue(Kind::Data, std::move(value), nullptr); }
    static AsyncValue error(std::exception_ptr error, std::optional<T> previous = std::nullopt)
    {
        return AsyncValue(Kind::Error, std::move(previous), std::move(error));
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] bool isLoading() const { return m_kind == Kind::Loading; }
    [[nodiscard]] bool hasError() const { return m_kind == Kind::Error; }
    // True for data, and for loading or error that carry previous data.
    [[nodiscard]] bool hasValue() const { return m_value.has_value(); }
    // Loading, or failed, with nothing earlier to show meanwhile (a spinner,
    // or an error with "Retry", rather than the rows).
    [[nodiscard]] bool isLoadingWithoutValue() const { return isLoading() && !hasValue(); }
    [[nodiscard]] bool hasErrorWithoutValue() const { return hasError() && !hasValue(); }
    [[nodiscard]] const T *valueOrNull() const { return m_value ? &*m_value : nullptr; }
    [[nodiscard]] const std::optional<T> &value() const { return m_value; }
    [[nodiscard]] std::exception_ptr error() const { return m_error; }

    // The same state carrying `previous` when it has no data of its own.
    [[nodiscard]] AsyncValue withPrevious(const std::optional<T> &previous) const
    {
        if (m_kind == Kind::Data || m_value || !previous)
            return *this;
        return AsyncValue(m_kind, previous, m_error);
    }

    bool operator==(const AsyncValue &other) const
    {
        return m_kind == other.m_kind && m_value == other.m_value && m_error == other.m_error;
    }

private:
    AsyncValue(Kind kind, std::optional<T> value, std::exception_ptr error)
        : m_kind(kind), m_value(std::move(value)), m_error(std::move(error))
    {
    }

    Kind m_kind;
    std::optional<T> m_value;
    std::exception_ptr m_error;
};

} // namespace velmora
