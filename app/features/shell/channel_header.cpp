/*
 * Publishes the resolved channel's id, display name, topic and kind for the content header. All of
 * them are recomputed, and changed is emitted, whenever the selected channel object changes; with
 * no channel every field resets to empty or false.
 */
#include "features/shell/channel_header.h"

#include "providers/list_providers.h"
#include "providers/session_providers.h"

namespace velmora {

void ChannelHeaderState::onAttached()
{
    watch(selectedChannelObjectProvider, [this](const auto &) { update(); });
    update();
}

void ChannelHeaderState::update()
{
    const std::optional<Channel> channel = read(selectedChannelObjectProvider);
    m_id = channel ? channel->id() : QString();
    m_name = channel ? channel->titleFor(read(currentUserIdProvider)) : QString();
    m_topic = channel ? channel->topic() : QString();
    m_voice = channel && channel->kind() == ChannelKind::voice;
    m_direct = channel && channel->isDirect();
    emit changed();
}

} // namespace velmora
