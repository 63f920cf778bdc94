#pragma once

// The application state container: named providers whose values are created
// lazily, recomputed when what they watch changes, and observed by screens and
// services. All of it runs on the UI thread; nothing here locks.

#include "core/async/cancel_token.h"
#include "core/async_value.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace velmora {

class Container;
class ElementBase;
class Ref;

class ProviderBase {
public:
    explicit ProviderBase(QString name) : m_name(std::move(name)) {}
    virtual ~ProviderBase() = default;
    ProviderBase(const ProviderBase &) = delete;
    ProviderBase &operator=(const ProviderBase &) = delete;
    ProviderBase(ProviderBase &&) = delete;
    ProviderBase &operator=(ProviderBase &&) = delete;

    [[nodiscard]] const QString &name() const { return m_name; }
    // Creates the element that holds this provider's value in `container`;
    // `key` is the provider the element is registered under (an overridden one).
    virtual std::unique_ptr<ElementBase> createElement(Container &container,
                                                       const ProviderBase &key) const = 0;

    // A member of a family: its element is released once nothing observes it,
    // and the member itself once no container holds an element for it.
    [[nodiscard]] bool releasable() const { return static_cast<bool>(m_onUnused); }
    // Called by containers as they create and drop elements for this provider.
    void retainUse() const { ++m_uses; }
    void releaseUse() const
    {
        if (--m_uses == 0 && m_onUnused) {
            // A copy: the call may destroy this provider and its own callback.
            const auto onUnused = m_onUnused;
            onUnused();
        }
    }
    void setOnUnused(std::function<void()> onUnused) { m_onUnused = std::move(onUnused); }

private:
    QString m_name;
    mutable int m_uses = 0;
    std::function<void()> m_onUnused;
};

// Building a provider needed its own value, directly or through others.
class ProviderCycle : public std::logic_error {
public:
    explicit ProviderCycle(const QString &name)
        : std::logic_error((QStringLiteral("cycle through ") + name).toStdString())
    {
    }
};

// Ends a listener registration when cancelled or destroyed.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    ~Subscription() { cancel(); }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    Subscription(Subscription &&other) noexcept : m_cancel(std::exchange(other.m_cancel, {})) {}
    Subscription &operator=(Subscription &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }
    void cancel()
    {
        if (auto c = std::exchange(m_cancel, {}))
            c();
    }
    // Still registered (not cancelled, not moved from).
    [[nodiscard]] bool active() const { return static_cast<bool>(m_cancel); }

private:
    std::function<void()> m_cancel;
};

class ElementBase {
public:
    ElementBase(Container &container, const ProviderBase &key) : m_container(container), m_key(key) {}
    virtual ~ElementBase() = default;
    ElementBase(const ElementBase &) = delete;
    ElementBase &operator=(const ElementBase &) = delete;
    ElementBase(ElementBase &&) = delete;
    ElementBase &operator=(ElementBase &&) = delete;

    [[nodiscard]] const ProviderBase &key() const { return m_key; }
    [[nodiscard]] bool observed() const { return !m_dependents.empty() || !m_listeners.empty(); }

    void ensureBuilt();
    // Discards the value; it is computed again now when observed, otherwise at the next read.
    void invalidate();
    // Tells dependents and listeners that the value changed.
    void notifyObservers();

    int addListener(std::function<void()> listener);
    void removeListener(int id);

    // Runs the disposal hooks, cancels the running computation's requests and
    // forgets the dependencies (recompute, release or container disposal).
    void tearDown();

protected:
    virtual void build(Ref &ref) = 0;
    // Drops the value before a rebuild; async elements remember it as previous data.
    virtual void discard() = 0;

    Container &m_container;

private:
    friend class Ref;
    void addDependency(ElementBase &dependency);
    void removeDependent(ElementBase *dependent);
    // Asks the container to drop this element if it stays unobserved.
    void lostObserver();

    const ProviderBase &m_key;
    std::optional<CancelToken> m_cancel;
    bool m_built = false;
    bool m_building = false;
    std::vector<ElementBase *> m_dependencies;
    std::vector<ElementBase *> m_dependents;
    std::vector<std::function<void()>> m_disposers;
    std::map<int, std::function<void()>> m_listeners;
    int m_nextListener = 0;
};

// Handed to a provider's create function: watch and read other providers,
// register disposal hooks.
class Ref {
public:
    Ref(Container &container, ElementBase &self) : m_container(container), m_self(self) {}

    template <class P>
    decltype(auto) watch(const P &provider);
    template <class P>
    decltype(auto) read(const P &provider);
    template <class P>
    auto &notifier(const P &provider);

    void onDispose(std::function<void()> hook) { m_self.m_disposers.push_back(std::move(hook)); }
    [[nodiscard]] Container &container() const { return m_container; }
    // Cancelled when this computation is superseded (recompute, release,
    // disposal). Requests made synchronously by a future provider's create
    // function adopt it on their own; pass it on explicitly after an await.
    [[nodiscard]] CancelToken cancelToken() const;

private:
    Container &m_container;
    ElementBase &m_self;
};

// Replaces one provider's definition in a container (start-up's configuration, tests).
struct Override {
    const ProviderBase *target;
    std::shared_ptr<const ProviderBase> replacement;
};

class Container {
public:
    explicit Container(std::vector<Override> overrides = {});
    ~Container();
    Container(const Container &) = delete;
    Container &operator=(const Container &) = delete;
    Container(Container &&) = delete;
    Container &operator=(Container &&) = delete;

    // The current value, without subscribing.
    template <class P>
    decltype(auto) read(const P &provider)
    {
        auto &e = elementFor<P>(provider);
        e.ensureBuilt();
        return e.get();
    }

    // The object of a state-notifier provider (its operations change the state).
    template <class P>
    auto &notifier(const P &provider)
    {
        auto &e = elementFor<P>(provider);
        e.ensureBuilt();
        return e.notifier();
    }

    // Calls `listener` with the new value after every change. The value is
    // built now; the listener is not called for the current value.
    template <class P, class F>
    [[nodiscard]] Subscription listen(const P &provider, F listener)
    {
        auto &e = elementFor<P>(provider);
        e.ensureBuilt();
        ElementBase *base = &e;
        const int id = base->addListener([&e, listener = std::move(listener)]() mutable {
            e.ensureBuilt();
            listener(e.get());
        });
        QPointer<QObject> alive = m_alive;
        return Subscription([alive, base, id] {
            if (alive)
                base->removeListener(id);
        });
    }

    // Listens for as long as `context` exists.
    template <class P, class F>
    void listen(const P &provider, QObject *context, F listener)
    {
        const int id = ++m_nextContextSubscription;
        m_contextSubscriptions.emplace(id, listen(provider, std::move(listener)));
        QObject::connect(context, &QObject::destroyed, m_alive,
                         [this, id] { m_contextSubscriptions.erase(id); });
    }

    // Replaces the value of a state provider; observers hear of real changes only.
    template <class P>
    void set(const P &provider, typename P::Value value)
    {
        auto &e = elementFor<P>(provider);
        e.ensureBuilt();
        e.set(std::move(value));
    }

    void invalidate(const ProviderBase &provider);
    [[nodiscard]] bool exists(const ProviderBase &provider) const;
    [[nodiscard]] std::size_t elementCount() const { return m_elements.size(); }
    [[nodiscard]] std::size_t contextSubscriptionCount() const { return m_contextSubscriptions.size(); }

    // Runs every disposal hook and drops every value (the client does this only in tests).
    void dispose();

    template <class P>
    typename P::Element &elementFor(const P &provider)
    {
        auto it = m_elements.find(&provider);
        if (it == m_elements.end()) {
            const ProviderBase *definition = &provider;
            if (auto o = m_overrides.find(&provider); o != m_overrides.end())
                definition = o->second.get();
            auto element = definition->createElement(*this, provider);
            m_order.push_back(element.get());
            provider.retainUse();
            it = m_elements.emplace(&provider, std::move(element)).first;
        }
        return static_cast<typename P::Element &>(*it->second);
    }

private:
    friend class ElementBase;
    // Family elements that lost their last observer are dropped at the next
    // turn of the event loop, unless something observes them again by then
    // (a screen rebuilt in place re-subscribes within the same turn).
    void scheduleRelease(const ProviderBase &key);
    void releaseUnobserved();
    void erase(const ProviderBase &key);

    std::unordered_map<const ProviderBase *, std::unique_ptr<ElementBase>> m_elements;
    std::vector<ElementBase *> m_order;
    std::unordered_map<const ProviderBase *, std::shared_ptr<const ProviderBase>> m_overrides;
    std::unordered_map<int, Subscription> m_contextSubscriptions;
    int m_nextContextSubscription = 0;
    std::vector<const ProviderBase *> m_pendingRelease;
    bool m_releaseScheduled = false;
    bool m_disposing = false;
    QObject *m_alive; // lives exactly as long as the container; guards late cancellations
};

template <class P>
decltype(auto) Ref::watch(const P &provider)
{
    auto &e = m_container.elementFor<P>(provider);
    e.ensureBuilt();
    m_self.addDependency(e);
    return e.get();
}

template <class P>
decltype(auto) Ref::read(const P &provider)
{
    return m_container.read(provider);
}

template <class P>
auto &Ref::notifier(const P &provider)
{
    return m_container.notifier(provider);
}

namespace detail {
template <class T>
bool sameValue(const T &a, const T &b)
{
    if constexpr (std::equality_comparable<T>)
        return a == b;
    else
        return false;
}
} // namespace detail

// A value (or a service object) computed from other providers.
template <class T>
class Provider : public ProviderBase {
public:
    using Value = T;
    using Create = std::function<T(Ref &)>;

    Provider(QString name, Create create) : ProviderBase(std::move(name)), m_create(std::move(create)) {}

    class Element : public ElementBase {
    public:
        Element(Container &c, const ProviderBase &key, const Provider &def) : ElementBase(c, key), m_def(def)
        {
        }
        const T &get() const { return *m_value; }

    protected:
        void build(Ref &ref) override { m_value.emplace(m_def.m_create(ref)); }
        void discard() override { m_value.reset(); }

    private:
        const Provider &m_def;
        std::optional<T> m_value;
    };

    std::unique_ptr<ElementBase> createElement(Container &c, const ProviderBase &key) const override
    {
        return std::make_unique<Element>(c, key, *this);
    }

    [[nodiscard]] Override overrideWithValue(T value) const
    {
        return {this,
                std::make_shared<Provider>(name(), [value = std::move(value)](Ref &) { return value; })};
    }
    [[nodiscard]] Override overrideWith(Create create) const
    {
        return {this, std::make_shared<Provider>(name(), std::move(create))};
    }

private:
    Create m_create;
};

// A plain value that any screen may replace.
template <class T>
class StateProvider : public ProviderBase {
public:
    using Value = T;
    using Create = std::function<T(Ref &)>;

    StateProvider(QString name, Create initial) : ProviderBase(std::move(name)), m_initial(std::move(initial))
    {
    }

    class Element : public ElementBase {
    public:
        Element(Container &c, const ProviderBase &key, const StateProvider &def)
            : ElementBase(c, key), m_def(def)
        {
        }
        const T &get() const { return *m_value; }
        void set(T value)
        {
            if (m_value && detail::sameValue(*m_value, value))
                return;
            m_value = std::move(value);
            notifyObservers();
        }

    protected:
        void build(Ref &ref) override { m_value.emplace(m_def.m_initial(ref)); }
        void discard() override { m_value.reset(); }

    private:
        const StateProvider &m_def;
        std::optional<T> m_value;
    };

    std::unique_ptr<ElementBase> createElement(Container &c, const ProviderBase &key) const override
    {
        return std::make_unique<Element>(c, key, *this);
    }

    [[nodiscard]] Override overrideWithValue(T value) const
    {
        return {this, std::make_shared<StateProvider>(name(), [value](Ref &) { return value; })};
    }

private:
    Create m_initial;
};

// Base of the objects held by state-notifier providers: owns one state value
// and publishes each real change.
template <class S>
class StateNotifier {
public:
    using State = S;
    explicit StateNotifier(S initial) : m_state(std::move(initial)) {}
    virtual ~StateNotifier() = default;
    StateNotifier(const StateNotifier &) = delete;
    StateNotifier &operator=(const StateNotifier &) = delete;
    StateNotifier(StateNotifier &&) = delete;
    StateNotifier &operator=(StateNotifier &&) = delete;

    [[nodiscard]] const S &state() const { return m_state; }
    // False once the container has dropped this notifier; work that resumes
    // after an await checks it before touching state.
    [[nodiscard]] bool mounted() const { return m_mounted; }

    // Whether replacing `previous` by `next` is a change observers hear of.
    // By default equal values are not; a state whose == ignores fields that
    // matter (records equal by identifier) decides here instead.
    [[nodiscard]] virtual bool updateShouldNotify(const S &previous, const S &next) const
    {
        return !detail::sameValue(previous, next);
    }

    // Called by the container; not for application code.
    void attach(std::function<void()> onChange) { m_onChange = std::move(onChange); }
    void unmount()
    {
        m_mounted = false;
        m_onChange = {};
    }

protected:
    void setState(S state)
    {
        if (!updateShouldNotify(m_state, state))
            return;
        m_state = std::move(state);
        if (m_onChange)
            m_onChange();
    }

private:
    S m_state;
    std::function<void()> m_onChange;
    bool m_mounted = true;
};

// An object with operations that owns one state value (N derives from StateNotifier<S>).
template <class N>
class NotifierProvider : public ProviderBase {
public:
    using State = typename N::State;
    using Create = std::function<std::unique_ptr<N>(Ref &)>;

    NotifierProvider(QString name, Create create) : ProviderBase(std::move(name)), m_create(std::move(create))
    {
    }

    class Element : public ElementBase {
    public:
        Element(Container &c, const ProviderBase &key, const NotifierProvider &def)
            : ElementBase(c, key), m_def(def)
        {
        }
        ~Element() override { release(); }
        Element(const Element &) = delete;
        Element &operator=(const Element &) = delete;
        Element(Element &&) = delete;
        Element &operator=(Element &&) = delete;
        const State &get() const { return m_notifier->state(); }
        N &notifier() { return *m_notifier; }

    protected:
        void build(Ref &ref) override
        {
            m_notifier = m_def.m_create(ref);
            m_notifier->attach([this] { notifyObservers(); });
        }
        void discard() override { release(); }

    private:
        void release()
        {
            if (!m_notifier)
                return;
            m_notifier->unmount();
            if constexpr (std::is_base_of_v<QObject, N>)
                m_notifier.release()->deleteLater(); // it may be mid-call on the stack
            else
                m_notifier.reset();
        }
        const NotifierProvider &m_def;
        std::unique_ptr<N> m_notifier;
    };

    std::unique_ptr<ElementBase> createElement(Container &c, const ProviderBase &key) const override
    {
        return std::make_unique<Element>(c, key, *this);
    }

    [[nodiscard]] Override overrideWith(Create create) const
    {
        return {this, std::make_shared<NotifierProvider>(name(), std::move(create))};
    }

private:
    Create m_create;
};

// An asynchronous computation; recomputed when watched providers change or
// when invalidated. Only the latest computation's result is published.
template <class T>
class FutureProvider : public ProviderBase {
public:
    using Value = T;
    using Create = std::function<QCoro::Task<T>(Ref &)>;

    FutureProvider(QString name, Create create) : ProviderBase(std::move(name)), m_create(std::move(create))
    {
    }

    class Element : public ElementBase {
    public:
        Element(Container &c, const ProviderBase &key, const FutureProvider &def)
            : ElementBase(c, key), m_def(def), m_alive(std::make_shared<int>(0))
        {
        }
        const AsyncValue<T> &get() const { return m_value; }

    protected:
        void build(Ref &ref) override
        {
            const int generation = ++m_generation;
            m_value = AsyncValue<T>::loading(m_previous);
            QCoro::Task<T> task;
            try {
                const CancelScope scope(ref.cancelToken());
                task = m_def.m_create(ref);
            } catch (...) {
                m_value = AsyncValue<T>::error(std::current_exception(), m_previous);
                return;
            }
            complete(std::move(task), std::weak_ptr<int>(m_alive), generation);
        }
        void discard() override
        {
            if (m_value.hasValue())
                m_previous = m_value.value();
        }

    private:
        // Detached: finishes on its own and publishes only if still the latest.
        QCoro::Task<> complete(QCoro::Task<T> task, std::weak_ptr<int> alive, int generation)
        {
            std::optional<AsyncValue<T>> result;
            try {
                result = AsyncValue<T>::data(co_await std::move(task));
            } catch (...) {
                result = AsyncValue<T>::error(std::current_exception());
            }
            if (alive.expired() || generation != m_generation)
                co_return;
            if (result->hasValue())
                m_previous = result->value();
            m_value = result->withPrevious(m_previous);
            notifyObservers();
        }

        const FutureProvider &m_def;
        AsyncValue<T> m_value = AsyncValue<T>::loading();
        std::optional<T> m_previous;
        int m_generation = 0;
        std::shared_ptr<int> m_alive;
    };

    std::unique_ptr<ElementBase> createElement(Container &c, const ProviderBase &key) const override
    {
        return std::make_unique<Element>(c, key, *this);
    }

    [[nodiscard]] Override overrideWith(Create create) const
    {
        return {this, std::make_shared<FutureProvider>(name(), std::move(create))};
    }

private:
    Create m_create;
};

// Receives the events of a stream provider's source.
template <class T>
class StreamSink {
public:
    explicit StreamSink(std::function<void(AsyncValue<T>)> publish) : m_publish(std::move(publish)) {}
    void add(T value) const { m_publish(AsyncValue<T>::data(std::move(value))); }
    void addError(std::exception_ptr error) const { m_publish(AsyncValue<T>::error(std::move(error))); }

private:
    std::function<void(AsyncValue<T>)> m_publish;
};

// The latest event of a stream. The create function subscribes the sink to its
// source and registers the unsubscription with ref.onDispose.
template <class T>
class StreamProvider : public ProviderBase {
public:
    using Value = T;
    using Create = std::function<void(Ref &, StreamSink<T>)>;

    StreamProvider(QString name, Create create) : ProviderBase(std::move(name)), m_create(std::move(create))
    {
    }

    class Element : public ElementBase {
    public:
        Element(Container &c, const ProviderBase &key, const StreamProvider &def)
            : ElementBase(c, key), m_def(def), m_alive(std::make_shared<int>(0))
        {
        }
        const AsyncValue<T> &get() const { return m_value; }

    protected:
        void build(Ref &ref) override
        {
            m_value = AsyncValue<T>::loading(m_value.value());
            const int generation = ++m_generation;
            // A source that outlives this element (or forgot its unsubscription)
            // reaches nothing: the sink holds the element only weakly.
            std::weak_ptr<int> alive = m_alive;
            m_def.m_create(ref, StreamSink<T>([this, alive, generation](const AsyncValue<T> &v) {
                               if (alive.expired() || generation != m_generation)
                                   return;
                               m_value = v.withPrevious(m_value.value());
                               notifyObservers();
                           }));
        }
        void discard() override { ++m_generation; }

    private:
        const StreamProvider &m_def;
        AsyncValue<T> m_value = AsyncValue<T>::loading();
        int m_generation = 0;
        std::shared_ptr<int> m_alive;
    };

    std::unique_ptr<ElementBase> createElement(Container &c, const ProviderBase &key) const override
    {
        return std::make_unique<Element>(c, key, *this);
    }

private:
    Create m_create;
};

// One provider per string key ("the channels of community c").
template <class P>
class Family {
public:
    using Make = std::function<std::unique_ptr<P>(const QString &key)>;

    Family(QString name, Make make) : m_name(std::move(name)), m_make(std::move(make)) {}

    // The member for `key`. The reference is for immediate use with a
    // container: a member that no container holds an element for may be
    // dropped once a container has released its element.
    const P &operator()(const QString &key) const
    {
        auto it = m_instances.find(key);
        if (it == m_instances.end()) {
            it = m_instances.emplace(key, m_make(key)).first;
            it->second->setOnUnused([this, key] { m_instances.erase(key); });
        }
        return *it->second;
    }
    [[nodiscard]] const QString &name() const { return m_name; }
    [[nodiscard]] std::size_t size() const { return m_instances.size(); }

private:
    QString m_name;
    Make m_make;
    // Provider identities must stay stable: they key the container's elements.
    mutable std::map<QString, std::unique_ptr<P>> m_instances;
};

} // namespace velmora
