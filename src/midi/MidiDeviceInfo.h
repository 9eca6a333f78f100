#pragma once

#include "midi/DeviceIdentity.h"
#include "midi/EndpointCapabilities.h"
#include "midi/MidiEndpointDescriptor.h"
#include "midi/MidiPortInfo.h"
#include "midi/UsbDeviceInfo.h"
#include "midi/UsbPortProfile.h"

#include <QList>
#include <QMetaType>

// One CoreMIDI device as discovered: its USB record, its profile, its endpoints
// and how to reach them.
struct MidiDeviceInfo
{
    static constexpr int NO_DEFAULT_PORT = -1;

    UsbDeviceInfo usb;
    QString name;
    QString manufacturer;
    QString model;
    int32_t uniqueId = 0;
    bool isOnline = true;
    QString profileName;
    int defaultInput = NO_DEFAULT_PORT;
    int defaultOutput = NO_DEFAULT_PORT;
    bool autoConnect = false;
    bool inputRequired = false;
    bool outputRequired = false;
    UsbPortProfile portA;
    UsbPortProfile portB;
    QList<MidiPortInfo> inputPorts;
    QList<MidiPortInfo> outputPorts;
    MidiEndpointDescriptor endpoint;
    DeviceIdentity identity;
    EndpointCapabilities capabilities;

    // The identity's serial when known, else the USB serial.
    QString effectiveSerialNumber() const;
    // What the unit's nickname is stored under: its serial, or for a unit told
    // apart by its place the serial with its location, as its id has them.
    QString nicknameKey() const;
    // The endpoint's persistent id, else the unique id in decimal.
    QString deviceId() const;
    bool isOnUsb() const { return usb.vendorId != 0 && usb.productId != 0; }
    bool isPortA() const;
    // The profile's name of the USB port the device is on; empty when neither.
    QString portName() const;
};

Q_DECLARE_METATYPE(MidiDeviceInfo)
