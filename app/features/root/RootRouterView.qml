import QtQuick
import Velmora.Core
import Velmora.Root

// Shows the page the router decides on.
Item {
    id: root
    objectName: "rootRouter"

    RootRouter {
        id: router
    }

    PageHost {
        id: screenLoader
        anchors.fill: parent
        page: router.page
    }
}
