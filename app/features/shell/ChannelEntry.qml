import QtQuick
import Velmora.Core

// A channel's tile with, for a voice channel, the people in it underneath.
Column {
    id: entry

    required property string channelId
    required property string name
    required property bool voice
    required property bool selected
    required property bool bold
    required property bool muted
    required property string badge
    required property var occupants
    signal chosen(string channelId)
    signal menuRequested(string channelId, real x, real y)
    // An occupant's participant menu, in this channel.
    signal participantMenuRequested(string userId, string name, string channelId, real x, real y)

    ChannelTile {
        width: entry.width
        channelId: entry.channelId
        name: entry.name
        voice: entry.voice
        selected: entry.selected
        bold: entry.bold
        muted: entry.muted
        badge: entry.badge
        onChosen: entry.chosen(entry.channelId)
        onMenuRequested: (x, y) => entry.menuRequested(entry.channelId, x, y)
    }
    Repeater {
        model: entry.occupants
        onItemAdded: (index, item) => item.menuRequested.connect(
                         (userId, name, x, y) => entry.participantMenuRequested(userId, name, entry.channelId, x, y))
        delegate: VoiceOccupant {
            required property var modelData
            width: parent ? parent.width : 0
            occupant: modelData
        }
    }
}
