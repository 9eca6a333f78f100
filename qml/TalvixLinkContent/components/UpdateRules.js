.pragma library

// Decisions of the firmware update section. `s` carries what the section reads
// of the services: deviceId, available, autoMode, fileName, isDfuUpdating,
// isPortA, dfuStatusMessage and the download manager's flags and values.

function rawId(deviceId) {
    return deviceId.startsWith("kalder:") ? deviceId.substring(7) : deviceId
}

// The status text is red for a refused port and for a failed update.
function statusIsAlert(s) {
    if (s.isDfuUpdating || s.deviceId === "")
        return false
    return !!s.updateFailure || s.isPortA
}

function canUpdate(s) {
    if (s.deviceId === "" || !s.available)
        return false
    const fileAtHand = s.autoMode ? s.isReady : s.fileName !== ""
    return fileAtHand && !s.isDfuUpdating && !s.isPortA
}

function updateStatusText(s) {
    if (s.isDfuUpdating)
        return s.dfuStatusMessage
    if (s.deviceId === "")
        return "Select a device"
    // A failed update of this device outranks its absence: the unit that never
    // reached DFU mode is gone, and the user must learn why.
    if (s.updateFailure)
        return s.updateFailure
    if (!s.available)
        return "Device disconnected. Plug in the device to retry."
    if (s.isPortA)
        return "Connect USB-B to update"
    if (s.autoMode) {
        if (s.isUpToDate)
            return "Device firmware is already up to date (v" + s.deviceCurrentVersion + ")"
        if (s.isError)
            return s.errorMessage !== "" ? s.errorMessage : "An error occurred"
        if (s.isNoFirmwareAvailable)
            return "No compatible firmware available in the registry."
        if (!s.isReady)
            return "Download firmware using the panel above"
        return "Ready to update"
    }
    if (s.fileName === "")
        return "Select a firmware file (.kfw)"
    if (s.dfuStatusMessage !== "")
        return s.dfuStatusMessage
    return "Ready to update"
}

// Whether the running update is the one of `deviceId`.
function isUpdatingDevice(isDfuUpdating, activeUpdateDeviceId, deviceId) {
    return !!isDfuUpdating && !!activeUpdateDeviceId && activeUpdateDeviceId === deviceId
}

function startButtonText(isDfuUpdating, activeUpdateDeviceId, deviceId) {
    if (!isDfuUpdating)
        return "Start Firmware Update"
    if (isUpdatingDevice(isDfuUpdating, activeUpdateDeviceId, deviceId))
        return "Updating..."
    return "Another update in progress"
}

// Download progress (0 to 1) as a whole percentage, halves rounded up.
function progressPercent(progress) {
    return Math.round(progress * 100) + "%"
}
