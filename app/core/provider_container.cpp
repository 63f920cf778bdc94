#include "core/provider_container.h"

#include <QTimer>

#include <algorithm>

namespace velmora {

void ElementBase::ensureBuilt()
{
    if (m_built)
        return;
    // Building again while building means the value depends on itself: there
    // is no value to hand out, so say where the loop is instead of reading an empty one.
    if (m_building)
        throw ProviderCycle(m_key.name());
    m_building = true;
    m_cancel.emplace();
    Ref ref(m_container, *this);
    try {
        build(ref);
    } catch (...) {
        m_building = false;
        throw;
    }
    m_building = false;
    m_built = true;
}

CancelToken Ref::cancelToken() const
{
    if (!m_self.m_cancel)
        m_self.m_cancel.emplace();
    return *m_self.m_cancel;
}

void ElementBase::addDependency(ElementBase &dependency)
{
    if (std::find(m_dependencies.begin(), m_dependencies.end(), &dependency) != m_dependencies.end())
        return;
    m_dependencies.push_back(&dependency);
    dependency.m_dependents.push_back(this);
}

void ElementBase::removeDependent(ElementBase *dependent)
{
    auto &list = m_dependents;
    list.erase(std::remove(list.begin(), list.end(), dependent), list.end());
    if (!observed())
        lostObserver();
}

void ElementBase::lostObserver()
{
    if (m_key.releasable())
        m_container.scheduleRelease(m_key);
}

void ElementBase::tearDown()
{
    if (auto cancel = std::exchange(m_cancel, std::nullopt))
        cancel->cancel();
    auto disposers = std::exchange(m_disposers, {});
    for (auto &d : disposers)
        d();
    for (ElementBase *dep : std::exchange(m_dependencies, {}))
        dep->removeDependent(this);
}

void ElementBase::invalidate()
{
    if (!m_built)
        return;
    tearDown();
    discard();
    m_built = false;
    if (observed()) {
        ensureBuilt();
        notifyObservers();
    }
}

void ElementBase::notifyObservers()
{
    // Copies: observers may subscribe or unsubscribe while being told.
    const auto dependents = m_dependents;
    for (ElementBase *d : dependents)
        d->invalidate();
    std::vector<int> ids;
    ids.reserve(m_listeners.size());
    for (const auto &[id, _] : m_listeners)
        ids.push_back(id);
    for (int id : ids) {
        auto it = m_listeners.find(id);
        if (it != m_listeners.end()) {
            auto listener = it->second;
            listener();
        }
    }
}

int ElementBase::addListener(std::function<void()> listener)
{
    const int id = ++m_nextListener;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void ElementBase::removeListener(int id)
{
    if (m_listeners.erase(id) && !observed())
        lostObserver();
}

Container::Container(std::vector<Override> overrides) : m_alive(new QObject)
{
    for (auto &o : overrides) {
        // An overridden family member stays what it is for this container's life.
        if (!m_overrides.contains(o.target))
            o.target->retainUse();
        m_overrides[o.target] = std::move(o.replacement);
    }
}

Container::~Container()
{
    dispose();
    delete m_alive;
    for (const auto &[target, _] : m_overrides)
        target->releaseUse();
}

void Container::invalidate(const ProviderBase &provider)
{
    auto it = m_elements.find(&provider);
    if (it != m_elements.end())
        it->second->invalidate();
}

bool Container::exists(const ProviderBase &provider) const
{
    return m_elements.contains(&provider);
}

void Container::scheduleRelease(const ProviderBase &key)
{
    if (m_disposing)
        return;
    m_pendingRelease.push_back(&key);
    if (m_releaseScheduled)
        return;
    m_releaseScheduled = true;
    QTimer::singleShot(0, m_alive, [this] { releaseUnobserved(); });
}

void Container::releaseUnobserved()
{
    m_releaseScheduled = false;
    // Releasing one element can leave what it watched unobserved in turn.
    while (!m_pendingRelease.empty()) {
        const ProviderBase *key = m_pendingRelease.back();
        m_pendingRelease.pop_back();
        auto it = m_elements.find(key);
        if (it == m_elements.end() || it->second->observed())
            continue;
        it->second->tearDown();
        erase(*key);
    }
}

void Container::erase(const ProviderBase &key)
{
    auto it = m_elements.find(&key);
    if (it == m_elements.end())
        return;
    ElementBase *element = it->second.get();
    m_order.erase(std::remove(m_order.begin(), m_order.end(), element), m_order.end());
    m_elements.erase(it);
    // Last: it may drop the family member that `key` is.
    key.releaseUse();
}

void Container::dispose()
{
    m_disposing = true;
    m_contextSubscriptions.clear();
    // Newest first: a service is closed before what it was built from.
    for (auto it = m_order.rbegin(); it != m_order.rend(); ++it)
        (*it)->tearDown();
    m_order.clear();
    // Subscriptions still held elsewhere, including by the values about to be
    // destroyed, must not reach the dropped elements: values are freed in no
    // particular order.
    delete m_alive;
    m_alive = new QObject;
    std::vector<const ProviderBase *> keys;
    keys.reserve(m_elements.size());
    for (const auto &[key, _] : m_elements)
        keys.push_back(key);
    m_elements.clear();
    for (const ProviderBase *key : keys)
        key->releaseUse();
    m_pendingRelease.clear();
    m_releaseScheduled = false;
    m_disposing = false;
}

} // namespace velmora
