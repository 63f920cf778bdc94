import QtQuick
import Velmora.Core

// Shows the page a router chose, by name: the view is whatever the feature
// that owns the page registered (Pages in C++). Changing the name replaces
// the page; the same name keeps it.
Loader {
    id: host

    // The page's name ("signIn", "chat", ...); empty shows nothing.
    property string page
    // Shown when no feature registered the page.
    property string fallback

    source: {
        if (Pages.has(host.page))
            return Pages.view(host.page);
        return Pages.has(host.fallback) ? Pages.view(host.fallback) : "";
    }
}
