// The notification-area icon of the quick-access UI: its tooltip tells the controller's state, activating it
// raises `activate`, and its menu offers "Open NORV" and "Exit".
import QtQuick
import Qt.labs.platform as Platform

Platform.SystemTrayIcon {
    id: tray
    objectName: "quick_access_tray"

    property string status: "Stopped"

    signal activate
    signal open
    signal exit

    icon.source: "norv-tray.svg"
    tooltip: "NORV \u00b7 " + status
    visible: true

    onActivated: reason => {
        if (reason === Platform.SystemTrayIcon.Trigger) {
            tray.activate();
        }
    }

    menu: Platform.Menu {
        objectName: "tray_menu"

        Platform.MenuItem {
            objectName: "open_entry"
            text: "Open NORV"
            onTriggered: tray.open()
        }
        Platform.MenuSeparator {
            objectName: "separator_entry"
        }
        Platform.MenuItem {
            objectName: "exit_entry"
            text: "Exit"
            onTriggered: tray.exit()
        }
    }
}
