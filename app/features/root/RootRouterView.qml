import QtQuick
import QtQuick.Controls
import Velmora.App
import Velmora.Auth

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
        // The refusal's texts are fixed for the life of the process: hand them over once.
        onLoaded: {
            if (router.screen === RootRouter.FatalConfigError) {
                item.title = router.title;
                item.body = router.body;
            }
        }
    }

    Component {
        id: splashComponent
        SplashScreen {}
    }

    Component {
        id: fatalComponent
        FatalConfigError {}
    }

    Component {
        id: signInComponent
        SignInScreen {}
    }

    // The shell replaces this placeholder when it lands.
    Component {
        id: shellComponent
        ShellPlaceholder {}
    }
}
