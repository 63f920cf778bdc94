import QtQuick
import Velmora.Core

// Text as written: never read as markup (a name like "<img src=…>" stays
// those characters and loads nothing), and always in the accessibility tree
// with its exact words. Use it for every text a view shows, above all for
// text from the server, other people or web pages.
Text {
    textFormat: Text.PlainText
    font.family: Theme.fontFamily
    font.pixelSize: Theme.bodyMedium
    color: Theme.onSurface
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
