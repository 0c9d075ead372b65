// The quick-access flyout: the product name, a status card, the physical display list with its refresh
// button, the start/stop button and a hint line. Its whole appearance follows the eight properties below and
// the colour scheme; its four signals are the callbacks that the program installs handlers on.
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material

ApplicationWindow {
    id: root
    objectName: "quick_access_window"

    // The component's interface.
    property string state_label: "Stopped"
    property string status_text: "Select a physical display to begin"
    property string error_text: ""
    property var display_labels: []
    property var display_ids: []
    property int selected_index: -1
    property bool mapping_active: false
    property bool busy: false

    signal escape_pressed
    signal refresh
    signal start
    signal stop

    // Derived conditions.
    readonly property bool error: error_text !== ""
    readonly property bool dark: Material.theme === Material.Dark
    readonly property bool has_rows: display_labels !== undefined && display_labels !== null
                                     && display_labels.length > 0

    // Palette roles, light and dark.
    readonly property color palette_accent: dark ? "#D0BCFF" : "#6750A4"
    readonly property color palette_background: dark ? "#2A282D" : "#F8F3F9"
    readonly property color palette_alternate_background: dark ? "#1C1B1F" : "#FFFBFE"
    readonly property color palette_foreground: dark ? "#E6E1E5" : "#1C1B1F"
    readonly property color palette_alternate_foreground: dark ? "#E6E1E5" : "#1C1B1F"
    readonly property color palette_border: dark ? "#938F99" : "#79747E"
    // Text on the accent fill: white on the light scheme's dark accent, dark on the dark scheme's light one.
    readonly property color palette_on_accent: dark ? "#381E72" : "#FFFFFF"

    // The window's own fixed colours, light and dark.
    readonly property color error_fill: dark ? "#93000A" : "#FFDAD6"
    readonly property color error_ink: dark ? "#FFDAD6" : "#410002"
    readonly property color mapping_fill: dark ? "#4F378B" : "#EADDFF"
    readonly property color mapping_ink: dark ? "#EADDFF" : "#21005D"

    width: 384
    height: 360
    minimumWidth: 384
    maximumWidth: 384
    minimumHeight: 360
    maximumHeight: 360
    title: "NORV Quick Access"
    flags: Qt.Window | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    visible: false
    color: palette_background
    font.family: "Roboto"

    Material.theme: Material.System
    Material.accent: palette_accent
    Material.background: palette_background
    Material.foreground: palette_foreground

    // A text of the window: the window's font family, no wrapping, cut at its box.
    component WindowText: Text {
        font.family: root.font.family
        wrapMode: Text.NoWrap
        clip: true
    }

    // The controls draw their surfaces with plain rectangles: the software renderer that the programs use
    // draws no shader effect, so the style's elevation layers and ripples are left out.

    // The tint over a control's surface while it is hovered, pressed or has the keyboard focus.
    component StateLayer: Rectangle {
        required property Item control
        property color ink: root.palette_foreground
        anchors.fill: parent
        radius: parent.radius
        color: ink
        opacity: !control.enabled ? 0 : control.down || control.visualFocus ? 0.12 : control.hovered ? 0.08 : 0
    }

    // The keyboard focus: a ring in the accent colour around the control, 2 px away from its surface.
    component FocusRing: Rectangle {
        required property Item control
        objectName: "focus_ring"
        anchors.fill: parent
        anchors.margins: -4
        radius: parent.radius + 4
        color: "transparent"
        border.width: 2
        border.color: root.palette_accent
        visible: control.visualFocus
    }

    // A button of the window: its text as written, a plain surface, and Return or Enter acting as a click
    // like Space.
    component WindowButton: Button {
        id: button
        font.family: root.font.family
        font.capitalization: Font.MixedCase
        readonly property color ink: !enabled ? Material.hintTextColor
                                              : highlighted ? root.palette_on_accent : root.palette_foreground
        contentItem: Text {
            text: button.text
            font: button.font
            color: button.ink
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            implicitWidth: 64
            implicitHeight: 36
            radius: 4
            color: !button.enabled ? button.Material.buttonDisabledColor
                                   : button.highlighted ? root.palette_accent : button.Material.buttonColor
            StateLayer {
                control: button
                ink: button.highlighted ? root.palette_on_accent : root.palette_foreground
            }
            FocusRing {
                control: button
            }
        }
        Keys.onReturnPressed: event => activate(event)
        Keys.onEnterPressed: event => activate(event)
        function activate(event) {
            if (event.isAutoRepeat) {
                return;
            }
            event.accepted = true;
            if (enabled) {
                clicked();
            }
        }
    }

    FocusScope {
        id: key_scope
        objectName: "key_scope"
        x: 0
        y: 0
        width: 384
        height: 360
        // Holds the keyboard focus for the window; Tab moves it round the controls inside.
        focus: true

        Keys.onPressed: event => {
            if (event.text === "\u001b") {
                root.escape_pressed();
                event.accepted = true;
            } else {
                event.accepted = false;
            }
        }

        TapHandler {
            onTapped: key_scope.forceActiveFocus()
        }

        Rectangle {
            id: window_frame
            objectName: "window_frame"
            x: 1
            y: 1
            width: 382
            height: 358
            radius: 16
            border.width: 1
            border.color: root.palette_border
            color: root.palette_background
            clip: true

            ColumnLayout {
                id: content_column
                objectName: "content_column"
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                anchors.topMargin: 16
                anchors.bottomMargin: 16
                spacing: 8

                Item {
                    id: header_row
                    objectName: "header_row"
                    Layout.fillWidth: true
                    Layout.minimumHeight: 48
                    Layout.maximumHeight: 48
                    Layout.preferredHeight: 48

                    Item {
                        id: header_column
                        objectName: "header_column"
                        x: 0
                        y: 0
                        width: header_row.width
                        height: 48

                        readonly property real group_height: header_title.implicitHeight + 2
                                                             + header_subtitle.implicitHeight

                        WindowText {
                            id: header_title
                            objectName: "header_title"
                            x: 0
                            y: Math.floor((header_column.height - header_column.group_height) / 2)
                            width: header_column.width
                            height: implicitHeight
                            text: "NORV"
                            font.pixelSize: 22
                            font.weight: 500
                            color: root.palette_foreground
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        WindowText {
                            id: header_subtitle
                            objectName: "header_subtitle"
                            x: 0
                            y: header_title.y + header_title.implicitHeight + 2
                            width: header_column.width
                            height: implicitHeight
                            text: "Display mapping"
                            font.pixelSize: 12
                            color: root.palette_alternate_foreground
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }

                Rectangle {
                    id: status_card
                    objectName: "status_card"
                    Layout.fillWidth: true
                    Layout.minimumHeight: 72
                    Layout.maximumHeight: 72
                    Layout.preferredHeight: 72
                    radius: 12
                    border.width: 0
                    color: root.error ? root.error_fill
                                      : root.mapping_active ? root.mapping_fill : root.palette_alternate_background

                    Behavior on color {
                        objectName: "status_card_fill"
                        animation: ColorAnimation {
                            objectName: "status_card_fill_animation"
                            duration: 150
                            easing.type: Easing.BezierSpline
                            easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
                        }
                    }

                    RowLayout {
                        id: status_row
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        anchors.rightMargin: 16
                        anchors.topMargin: 16
                        anchors.bottomMargin: 16
                        spacing: 12

                        Rectangle {
                            id: status_dot_box
                            objectName: "status_dot_box"
                            Layout.fillHeight: true
                            Layout.minimumWidth: 12
                            Layout.maximumWidth: 12
                            Layout.preferredWidth: 12
                            color: "transparent"

                            Rectangle {
                                id: status_dot
                                objectName: "status_dot"
                                x: 0
                                y: 14
                                width: 12
                                height: 12
                                radius: 999
                                color: root.error ? root.error_ink : root.mapping_active ? root.palette_accent : root.palette_border
                            }
                        }

                        Item {
                            id: status_text_column
                            objectName: "status_text_column"
                            Layout.fillHeight: true
                            // The wider natural width of the two texts, narrowed to what the row has left
                            // beside the dot, the busy box and the spacings, but never below the title's.
                            readonly property real natural_width: Math.max(status_title.implicitWidth,
                                                                           status_line.implicitWidth)
                            Layout.preferredWidth: Math.max(status_title.implicitWidth,
                                                            Math.min(natural_width, status_row.width - 72))
                            Layout.minimumWidth: status_title.implicitWidth

                            readonly property real group_height: status_title.implicitHeight + 3
                                                                 + status_line.implicitHeight

                            WindowText {
                                id: status_title
                                objectName: "status_title"
                                x: 0
                                y: Math.floor((status_text_column.height - status_text_column.group_height) / 2)
                                width: status_text_column.width
                                height: implicitHeight
                                text: root.error ? "Action failed" : root.state_label
                                font.pixelSize: 16
                                font.weight: 500
                                color: root.error ? root.error_ink
                                                  : root.mapping_active ? root.mapping_ink : root.palette_foreground
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                            WindowText {
                                id: status_line
                                objectName: "status_line"
                                x: 0
                                y: status_title.y + status_title.implicitHeight + 3
                                width: status_text_column.width
                                height: implicitHeight
                                text: root.status_text
                                font.pixelSize: 12
                                maximumLineCount: 1
                                elide: Text.ElideRight
                                color: root.error ? root.error_ink
                                                  : root.mapping_active ? root.mapping_ink : root.palette_alternate_foreground
                                Accessible.role: Accessible.StaticText
                                Accessible.name: root.status_text
                            }
                        }

                        Item {
                            id: status_spacer
                            objectName: "status_spacer"
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            Layout.minimumWidth: 0
                        }

                        Rectangle {
                            id: busy_box
                            objectName: "busy_box"
                            Layout.fillHeight: true
                            Layout.minimumWidth: 24
                            Layout.maximumWidth: 24
                            Layout.preferredWidth: 24
                            color: "transparent"

                            ProgressBar {
                                id: busy_indicator
                                objectName: "busy_indicator"
                                x: 0
                                y: 8
                                width: 24
                                height: 24
                                indeterminate: true
                                visible: root.busy
                                Accessible.role: Accessible.ProgressBar
                                Accessible.name: ""
                            }
                        }
                    }
                }

                WindowText {
                    id: display_caption
                    objectName: "display_caption"
                    Layout.fillWidth: true
                    Layout.minimumHeight: 24
                    Layout.maximumHeight: 24
                    Layout.preferredHeight: 24
                    text: "Physical display"
                    font.pixelSize: 14
                    font.weight: 500
                    verticalAlignment: Text.AlignBottom
                    color: root.palette_alternate_foreground
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                RowLayout {
                    id: control_row
                    objectName: "control_row"
                    Layout.fillWidth: true
                    Layout.minimumHeight: 48
                    Layout.maximumHeight: 48
                    Layout.preferredHeight: 48
                    spacing: 8

                    ComboBox {
                        id: display_combo
                        objectName: "display_combo"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.minimumWidth: 160
                        model: root.display_labels
                        font.family: root.font.family
                        enabled: !root.mapping_active && !root.busy && root.has_rows
                        // The window's index and the combo box's row are one value: a choice of the user
                        // writes the index, and the index moves the row. New rows make the combo box pick its
                        // first row by itself before it reports the new model; the index decides instead.
                        currentIndex: root.selected_index
                        onActivated: index => root.selected_index = index
                        onModelChanged: currentIndex = Qt.binding(() => root.selected_index)

                        contentItem: Text {
                            leftPadding: 12
                            rightPadding: 4
                            text: display_combo.displayText
                            font: display_combo.font
                            color: display_combo.enabled ? root.palette_foreground
                                                         : display_combo.Material.hintTextColor
                            verticalAlignment: Text.AlignVCenter
                            elide: Text.ElideRight
                        }
                        background: Rectangle {
                            implicitWidth: 120
                            implicitHeight: 36
                            radius: 4
                            color: root.palette_alternate_background
                            border.width: 1
                            border.color: display_combo.enabled ? root.palette_border
                                                                : display_combo.Material.hintTextColor
                            StateLayer {
                                control: display_combo
                            }
                            FocusRing {
                                control: display_combo
                            }
                        }
                        delegate: ItemDelegate {
                            id: row
                            required property int index
                            required property var modelData
                            width: ListView.view.width
                            text: modelData
                            font: display_combo.font
                            highlighted: display_combo.highlightedIndex === index
                            contentItem: Text {
                                text: row.text
                                font: row.font
                                color: row.index === display_combo.currentIndex ? root.palette_accent
                                                                                : root.palette_foreground
                                verticalAlignment: Text.AlignVCenter
                                elide: Text.ElideRight
                            }
                            background: Rectangle {
                                implicitHeight: 48
                                color: row.highlighted || row.down ? Qt.rgba(root.palette_foreground.r,
                                                                             root.palette_foreground.g,
                                                                             root.palette_foreground.b, 0.12)
                                                                   : "transparent"
                            }
                        }
                        popup.background: Rectangle {
                            radius: 4
                            color: root.palette_alternate_background
                            border.width: 1
                            border.color: root.palette_border
                        }
                        Accessible.role: Accessible.ComboBox
                        Accessible.name: "Physical target display"
                    }

                    WindowButton {
                        id: refresh_button
                        objectName: "refresh_button"
                        Layout.fillHeight: true
                        Layout.minimumWidth: 88
                        Layout.maximumWidth: 88
                        Layout.preferredWidth: 88
                        text: "Refresh"
                        enabled: !root.mapping_active && !root.busy
                        onClicked: root.refresh()
                        Accessible.role: Accessible.Button
                        Accessible.name: "Refresh physical displays"
                    }
                }

                Item {
                    id: column_spacer
                    objectName: "column_spacer"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: 0
                }

                WindowButton {
                    id: main_button
                    objectName: "main_button"
                    Layout.fillWidth: true
                    Layout.minimumHeight: 48
                    Layout.maximumHeight: 48
                    Layout.preferredHeight: 48
                    highlighted: true
                    text: root.mapping_active ? "Stop and restore" : root.busy ? root.state_label : "Start mapping"
                    enabled: root.busy ? false : root.mapping_active ? true : root.selected_index >= 0
                    onClicked: root.mapping_active ? root.stop() : root.start()
                    Accessible.role: Accessible.Button
                    Accessible.name: root.mapping_active ? "Stop mapping and restore windows" : "Start mapping"
                }

                WindowText {
                    id: hint_line
                    objectName: "hint_line"
                    Layout.fillWidth: true
                    Layout.minimumHeight: 18
                    Layout.maximumHeight: 18
                    Layout.preferredHeight: 18
                    text: root.mapping_active ? "Press F8 to release mouse capture" : ""
                    font.pixelSize: 12
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: root.palette_alternate_foreground
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }
}
