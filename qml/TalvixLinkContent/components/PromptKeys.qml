import QtQuick

// A prompt's answers from the keyboard, through its buttons only: Tab and
// Shift+Tab move the focus between the buttons that can be pressed (none has
// it when the prompt opens), and Return, Enter or Space press the one that has
// it. Escape is left to the prompt; no other control takes the focus by Tab.
QtObject {
    id: keys

    // The buttons in Tab order; a hidden one, or one whose `available` is false, is passed over.
    property var buttons: []
    property Item focusedButton: null

    // A button was pressed from the keyboard: the prompt does what its click does.
    signal activated(Item button)

    function reset() {
        focusedButton = null
    }

    function usable(button) {
        return !!button && button.visible && button.available !== false
    }

    function hasFocus(button) {
        return focusedButton === button && usable(button)
    }

    function move(forward) {
        const count = buttons.length
        let at = buttons.indexOf(focusedButton)
        for (let step = 0; step < count; ++step) {
            if (at < 0)
                at = forward ? 0 : count - 1
            else
                at = (at + (forward ? 1 : count - 1)) % count
            if (usable(buttons[at])) {
                focusedButton = buttons[at]
                return
            }
        }
        focusedButton = null
    }

    function press() {
        if (usable(focusedButton))
            activated(focusedButton)
    }

    // A key pressed in the prompt; true when it was one of the keys above.
    function handle(event) {
        switch (event.key) {
        case Qt.Key_Tab:
            move(true)
            return true
        case Qt.Key_Backtab:
            move(false)
            return true
        case Qt.Key_Return:
        case Qt.Key_Enter:
        case Qt.Key_Space:
            press()
            return true
        default:
            return false
        }
    }
}
