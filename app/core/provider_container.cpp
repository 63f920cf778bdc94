#include "core/provider_container.h"

#include <algorithm>

namespace velmora {

void ElementBase::ensureBuilt()
{
    if (m_built || m_building)
        return;
    m_building = true;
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

void ElementBase::addDependency(ElementBase &dependency)
{
    if (std::find(m_dependencies.begin(), m_dependencies.end(), &dependency) != m_dependencies.end())
        return;
    m_dependencies.push_back(&dependency);
    dependency.m_dependents.push_back(this);
}

void ElementBase::tearDown()
{
    auto disposers = std::exchange(m_disposers, {});
    for (auto &d : disposers)
        d();
    for (ElementBase *dep : std::exchange(m_dependencies, {})) {
        auto &list = dep->m_dependents;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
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
    m_listeners.erase(id);
}

Container::Container(std::vector<Override> overrides) : m_alive(new QObject)
{
    for (auto &o : overrides)
        m_overrides[o.target] = std::move(o.replacement);
}

Container::~Container()
{
    dispose();
    delete m_alive;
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

void Container::dispose()
{
    m_contextSubscriptions.clear();
    // Newest first: a service is closed before what it was built from.
    for (auto it = m_order.rbegin(); it != m_order.rend(); ++it)
        (*it)->tearDown();
    m_order.clear();
    m_elements.clear();
    // Subscriptions still held elsewhere must not reach the dropped elements.
    delete m_alive;
    m_alive = new QObject;
}

} // namespace velmora
