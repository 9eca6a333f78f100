import QtQuick
import TalvixLink

// A host that loads and reads the pad panel as the controller view does: the
// loading flag around each switch, the loop lengths before loadConfig, records
// with 0-based channels, a save on every configChanged outside a load, and the
// stored press event 63 while a press sends MIDI.
Item {
    id: host

    property int selectedPadIndex: -1
    property string activeProfile: "Ableton"
    property bool isDeviceView: false
    // Pad records by button number (2 to 5), in the form the view keeps them.
    property var padConfigs: ({})
    property var loopCreate: [[4, 4, 4], [4, 4, 4], [4, 4, 4], [4, 4, 4]]
    // What reached the model, by button number.
    property var stored: ({})
    property int saveCount: 0
    readonly property alias panel: padConfigPanel

    readonly property int _firstPad: 2
    readonly property int _lastPad: 5
    readonly property int _midiNoteEvent: 63
    readonly property int _anyValue: 128
    readonly property var _presses: ["short", "double", "long"]
    readonly property var _defaultLoop: [4, 4, 4]

    function isPad(button) {
        return button >= _firstPad && button <= _lastPad
    }

    function selectPad(button) {
        padConfigPanel.isLoadingConfig = true
        if (isPad(selectedPadIndex) && !isDeviceView)
            savePadConfig(selectedPadIndex)
        selectedPadIndex = button
        if (isPad(button))
            loadPanel(padConfigs[button] || {}, button - _firstPad)
        padConfigPanel.isLoadingConfig = false
    }

    function loadPanel(r, position) {
        const triple = Array.isArray(loopCreate[position]) ? loopCreate[position] : _defaultLoop
        padConfigPanel.loopCreateShort = triple[0] !== undefined ? triple[0] : 4
        padConfigPanel.loopCreateDouble = triple[1] !== undefined ? triple[1] : 4
        padConfigPanel.loopCreateLong = triple[2] !== undefined ? triple[2] : 4
        padConfigPanel.loadConfig(r.name, r.color, r.colorName, r.shortPress, r.doublePress, r.longPress,
                                  r.shortPressEnum, r.doublePressEnum, r.longPressEnum, r.midiEnabled, r.midiType,
                                  r.midiChannel, r.midiNote, r.midiValue, r.midiValueAny, r.shortPressMidiEnabled,
                                  r.shortPressMidiType, r.shortPressMidiChannel, r.shortPressMidiNote,
                                  r.shortPressMidiValue, r.doublePressMidiEnabled, r.doublePressMidiType,
                                  r.doublePressMidiChannel, r.doublePressMidiNote, r.doublePressMidiValue,
                                  r.longPressMidiEnabled, r.longPressMidiType, r.longPressMidiChannel,
                                  r.longPressMidiNote, r.longPressMidiValue, r.isModified)
    }

    function savePadConfig(button) {
        const p = padConfigPanel
        const position = button - _firstPad
        const lengths = [p.loopCreateShort, p.loopCreateDouble, p.loopCreateLong]
        const loops = loopCreate.slice()
        loops[position] = lengths
        loopCreate = loops

        const r = {
            name: p.padName, color: String(p.padColor), colorName: p.padColorName,
            midiEnabled: p.midiTriggerEnabled, midiType: p.midiType, midiChannel: p.midiChannel - 1,
            midiNote: p.midiNote, midiValue: p.midiValue, midiValueAny: p.midiValueAny, isModified: p.isModified
        }
        const model = { events: [], triggerValue: p.midiValueAny ? _anyValue : p.midiValue, pressActive: [] }
        for (const press of _presses) {
            const key = press + "Press"
            r[key] = p[key + "Function"]
            r[key + "Enum"] = p[key + "FunctionEnum"]
            for (const field of ["MidiEnabled", "MidiType", "MidiNote", "MidiValue"])
                r[key + field] = p[key + field]
            r[key + "MidiChannel"] = p[key + "MidiChannel"] - 1
            model.events.push(p[key + "MidiEnabled"] ? _midiNoteEvent : p[key + "FunctionEnum"])
            model.pressActive.push(p[key + "MidiEnabled"])
        }
        const records = Object.assign({}, padConfigs)
        records[button] = r
        padConfigs = records
        const models = Object.assign({}, stored)
        models[button] = model
        stored = models
        ++saveCount
    }

    width: 300
    height: 600

    PadConfigPanel {
        id: padConfigPanel
        selectedMode: host.activeProfile
        readOnly: host.isDeviceView
        padIndex: host.selectedPadIndex
        onCloseRequested: host.selectPad(-1)
        onConfigChanged: {
            if (isLoadingConfig)
                return
            if (host.isPad(host.selectedPadIndex))
                host.savePadConfig(host.selectedPadIndex)
        }
    }
}
