#pragma once

// "Still alive and still current" after an await: the one check every
// coroutine of a screen or service makes before it touches state again.
//
//   const auto guard = guardOf(this, m_loads);   // alive, and no newer load began
//   co_await something();
//   if (!guard) co_return;
//
// A Generation is bumped by whatever supersedes running work (a reload, a
// channel change, a sign-out); a stamp taken before the await no longer
// matches afterwards. Both survive their owner: a stamp of a destroyed
// generation is simply not current.

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <type_traits>

namespace velmora {

class Generation {
public:
    class Stamp {
    public:
        Stamp() = default;
        [[nodiscard]] bool current() const
        {
            const auto counter = m_counter.lock();
            return counter && *counter == m_value;
        }

    private:
        friend class Generation;
        Stamp(std::weak_ptr<std::uint64_t> counter, std::uint64_t value)
            : m_counter(std::move(counter)), m_value(value)
        {
        }
        std::weak_ptr<std::uint64_t> m_counter;
        std::uint64_t m_value = 0;
    };

    Generation() : m_counter(std::make_shared<std::uint64_t>(0)) {}
    Generation(const Generation &) = delete;
    Generation &operator=(const Generation &) = delete;
    Generation(Generation &&) = delete;
    Generation &operator=(Generation &&) = delete;

    // Supersedes every stamp taken so far and returns the new current one.
    Stamp bump()
    {
        ++*m_counter;
        return stamp();
    }
    [[nodiscard]] Stamp stamp() const { return Stamp(m_counter, *m_counter); }
    [[nodiscard]] std::uint64_t value() const { return *m_counter; }

private:
    std::shared_ptr<std::uint64_t> m_counter;
};

// Liveness of a non-QObject owner: the owner holds a Lifetime; a guard
// holds a weak reference to it.
class Lifetime {
public:
    Lifetime() : m_token(std::make_shared<char>(0)) {}
    Lifetime(const Lifetime &) = delete;
    Lifetime &operator=(const Lifetime &) = delete;
    Lifetime(Lifetime &&) = delete;
    Lifetime &operator=(Lifetime &&) = delete;
    // Ends it early (a service that is disposed before it is destroyed).
    void end() { m_token.reset(); }
    [[nodiscard]] std::weak_ptr<char> token() const { return m_token; }

private:
    std::shared_ptr<char> m_token;
};

template <class T>
class Guard {
public:
    // QObject owners are tracked with QPointer.
    Guard(T *owner, Generation::Stamp stamp, bool checkStamp) requires std::is_base_of_v<QObject, T>
        : m_object(owner), m_owner(owner), m_stamp(std::move(stamp)), m_checkStamp(checkStamp)
    {
    }
    Guard(T *owner, std::weak_ptr<char> life, Generation::Stamp stamp, bool checkStamp)
        : m_life(std::move(life)), m_owner(owner), m_stamp(std::move(stamp)), m_checkStamp(checkStamp),
          m_useLife(true)
    {
    }

    [[nodiscard]] bool alive() const
    {
        if (m_useLife)
            return !m_life.expired();
        return !m_object.isNull();
    }
    [[nodiscard]] bool current() const { return !m_checkStamp || m_stamp.current(); }
    explicit operator bool() const { return alive() && current(); }
    // Only after a true check.
    T *operator->() const { return m_owner; }
    T &operator*() const { return *m_owner; }

private:
    QPointer<QObject> m_object;
    std::weak_ptr<char> m_life;
    T *m_owner;
    Generation::Stamp m_stamp;
    bool m_checkStamp;
    bool m_useLife = false;
};

// Alive only.
template <class T>
    requires std::is_base_of_v<QObject, T>
Guard<T> guardOf(T *owner)
{
    return Guard<T>(owner, {}, false);
}
// Alive, and `generation` not bumped since.
template <class T>
    requires std::is_base_of_v<QObject, T>
Guard<T> guardOf(T *owner, const Generation &generation)
{
    return Guard<T>(owner, generation.stamp(), true);
}
template <class T>
Guard<T> guardOf(T *owner, const Lifetime &life)
{
    return Guard<T>(owner, life.token(), {}, false);
}
template <class T>
Guard<T> guardOf(T *owner, const Lifetime &life, const Generation &generation)
{
    return Guard<T>(owner, life.token(), generation.stamp(), true);
}

} // namespace velmora
