import QtQuick
import QtQuick.Controls
import Velmora.App

// Shows the screen the router decides on.
Item {
    id: root
    objectName: "rootRouter"

    RootRouter {
        id: router
    }

    Loader {
        id: screenLoader
        anchors.fill: parent
        sourceComponent: {
            switch (router.screen) {
            case RootRouter.FatalConfigError:
                return fatalComponent;
            case RootRouter.SignIn:
                return signInComponent;
            case RootRouter.Shell:
                return shellComponent;
            default:
                return splashComponent;
            }
        }
    }

    Component {
        id: splashComponent
        SplashScreen {}
    }

    Component {
        id: fatalComponent
        FatalConfigError {
            title: router.title
            body: router.body
        }
    }

    // The sign-in screen and the shell replace these placeholders when they land.
    Component {
        id: signInComponent
        Item {
            objectName: "signInPlaceholder"
            Label {
                anchors.centerIn: parent
                text: "Sign in"
                font.pixelSize: 22
            }
        }
    }

    Component {
        id: shellComponent
        Item {
            objectName: "shellPlaceholder"
            Label {
                anchors.centerIn: parent
                text: "Velmora"
                font.pixelSize: 22
            }
        }
    }
}
