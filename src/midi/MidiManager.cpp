/*
 * Owns the input and output port objects, connects them by name and publishes the device list.
 * Device changes from CoreMIDI or USB restart one short timer; when it fires, the list is built
 * from both scanners and the port names, sent out if it differs or a publish is forced, and
 * connections whose port was renumbered are opened again. Received messages go from the input
 * callback through deliver to one direct target or the messageReceived signal. The output object
 * lives in a shared gate and is used here under the gate's lock, as sends may come from other
 * threads.
 */
#include "midi/MidiManager.h"

#include "platform/hostclock/HostClock.h"
#include "midi/MidiDeviceScanner.h"
#include "midi/RtMidi.h"
#include "midi/UsbDeviceScanner.h"

#include <QHash>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTimer>

#include <exception>

Q_LOGGING_CATEGORY(lcMidiManager, "midi.manager")

namespace {

constexpr unsigned char SYSEX_START = 0xF0;
constexpr unsigned char SYSEX_END = 0xF7;

QString errorText(const RtMidiError& error)
{
    return QString::fromStdString(error.getMessage());
}

} // namespace

MidiManager::MidiManager(QObject* parent)
    : QObject(parent)
    , m_output(std::make_shared<MidiOutputGate>())
{
    qRegisterMetaType<QList<MidiDeviceInfo>>();
    QString error;
    if (!createInput(&error))
        qDebug().noquote() << QStringLiteral("RtMidiIn construction failed: %1").arg(error);
    if (!createOutput(&error))
        qDebug().noquote() << QStringLiteral("RtMidiOut construction failed: %1").arg(error);

    // Starting a running single-shot timer begins its interval anew, so a burst of changes ends in
    // one rescan.
    m_rescanTimer = new QTimer(this);
    m_rescanTimer->setObjectName(QStringLiteral("midiRescanTimer"));
    m_rescanTimer->setSingleShot(true);
    m_rescanTimer->setInterval(RESCAN_DELAY_MS);
    connect(m_rescanTimer, &QTimer::timeout, this, &MidiManager::onUsbDevicesChanged);

    m_retryTimer = new QTimer(this);
    m_retryTimer->setObjectName(QStringLiteral("midiRetryTimer"));
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &MidiManager::retryMidiInitialization);

    if (!m_midiIn || !hasOutputObject()) {
        qCInfo(lcMidiManager) << "MIDI initialization incomplete (CoreMIDI server not ready?)"
                              << "— scheduling retry in" << FIRST_RETRY_DELAY_MS << "ms";
        m_retryTimer->start(FIRST_RETRY_DELAY_MS);
    }

    m_scanner = new MidiDeviceScanner(this);
    connect(
        m_scanner, &MidiDeviceScanner::midiSetupChanged, this,
        [this] {
            // sameDeviceLists looks at some fields only, so a change that CoreMIDI reports is
            // published even when the lists compare equal.
            m_forcePublish = true;
            m_rescanTimer->start();
        },
        Qt::QueuedConnection);
}

MidiManager::~MidiManager()
{
    m_destroying = true;
    m_retryTimer->stop();
    // The input callback holds a bare pointer to this object, so it is cancelled before the input
    // object goes away.
    disconnectInput();
    disconnectOutput();
    m_midiIn.reset();
    // A send in progress on a device thread finishes first; later ones are refused.
    m_output->close();
}

bool MidiManager::createInput(QString* error)
{
    try {
        auto input = std::make_unique<RtMidiIn>(RtMidi::UNSPECIFIED, INPUT_CLIENT_NAME, INPUT_QUEUE_LIMIT);
        // Lets SysEx through and drops timing and active sensing messages.
        input->ignoreTypes(false, true, true);
        input->setMaxSysExSize(MAX_UNIT_SYSEX_SIZE);
        m_midiIn = std::move(input);
        return true;
    } catch (const RtMidiError& e) {
        *error = errorText(e);
        return false;
    }
}

bool MidiManager::createOutput(QString* error)
{
    try {
        auto output = std::make_unique<RtMidiOut>(RtMidi::UNSPECIFIED, OUTPUT_CLIENT_NAME);
        // The output is built outside the lock and moved in under it, so a sending thread finds
        // either no output or a finished one.
        QMutexLocker guard(&m_output->m_lock);
        m_output->m_output = std::move(output);
        return true;
    } catch (const RtMidiError& e) {
        *error = errorText(e);
        return false;
    }
}

bool MidiManager::hasOutputObject() const
{
    QMutexLocker guard(&m_output->m_lock);
    return m_output->m_output != nullptr;
}

bool MidiManager::isOutputConnected() const
{
    QMutexLocker guard(&m_output->m_lock);
    return m_output->m_connected;
}

// Creates only the side that is still missing, so a working one is not disturbed. The delay
// doubles up to MAX_RETRY_DELAY_MS: after attempt 1 the wait is twice the first delay, after
// attempt 2 four times. At MAX_RETRIES the failure signal is emitted and no further timer is
// started.
void MidiManager::retryMidiInitialization()
{
    ++m_retryCount;
    qCInfo(lcMidiManager) << "MIDI init retry attempt" << m_retryCount << "of" << MAX_RETRIES;
    QString error;
    if (!m_midiIn) {
        if (createInput(&error))
            qCInfo(lcMidiManager) << "RtMidiIn re-initialized successfully on retry" << m_retryCount;
        else
            qCCritical(lcMidiManager) << "RtMidiIn retry" << m_retryCount << "failed:" << error;
    }
    if (!hasOutputObject()) {
        if (createOutput(&error))
            qCInfo(lcMidiManager) << "RtMidiOut re-initialized successfully on retry" << m_retryCount;
        else
            qCCritical(lcMidiManager) << "RtMidiOut retry" << m_retryCount << "failed:" << error;
    }
    if (m_midiIn && hasOutputObject()) {
        qCInfo(lcMidiManager) << "MIDI fully initialized after" << m_retryCount
                              << "retry(ies). Triggering device scan.";
        checkAndEmitDeviceListChange();
        return;
    }
    if (m_retryCount < MAX_RETRIES) {
        const int delay = std::min(FIRST_RETRY_DELAY_MS << m_retryCount, MAX_RETRY_DELAY_MS);
        qCInfo(lcMidiManager) << "Scheduling MIDI retry" << m_retryCount + 1 << "in" << delay << "ms";
        m_retryTimer->start(delay);
        return;
    }
    qCCritical(lcMidiManager) << "MIDI initialization failed after" << MAX_RETRIES
                              << "retries. MIDI will be unavailable until the app is restarted.";
    emit midiInitializationFailed();
}

// Serves both directions: access supplies the count and name calls, last the stored result. A
// nested call while a listing runs gets the stored names instead of starting a second one. The
// stored names are also returned when the count fails or the manager is being destroyed, so
// callers may see an older list rather than an empty one.
QStringList MidiManager::listPorts(const PortAccess& access, bool& busy, QStringList& last)
{
    if (busy)
        return last;
    busy = true;
    QStringList raw;
    try {
        // The count is read again for every index: ports may vanish meanwhile.
        for (unsigned int i = 0; !m_destroying && i < access.count(); ++i) {
            try {
                raw << QString::fromStdString(access.name(i));
            } catch (const RtMidiError& e) {
                qWarning() << access.nameError << i << ":" << errorText(e);
            }
        }
    } catch (const RtMidiError& e) {
        qDebug().noquote() << QString::fromLatin1(access.countError).arg(errorText(e));
        busy = false;
        return last;
    }
    if (!m_destroying)
        last = processDeviceNames(raw);
    busy = false;
    return last;
}

QList<QString> MidiManager::inputPortList()
{
    if (!m_midiIn)
        return {};
    const PortAccess access {
        [this] { return m_midiIn ? m_midiIn->getPortCount() : 0u; },
        [this](unsigned int i) { return m_midiIn->getPortName(i); },
        "Failed to get input port count: %1",
        "RtMidiIn::getPortName failed on index",
    };
    return listPorts(access, m_inputListingBusy, m_lastInputNames);
}

QList<QString> MidiManager::outputPortList()
{
    if (!hasOutputObject())
        return {};
    const PortAccess access {
        [this] {
            // Locked for each query and not for the whole listing, so a send from another thread
            // can get in between two of them.
            QMutexLocker guard(&m_output->m_lock);
            return m_output->m_output ? m_output->m_output->getPortCount() : 0u;
        },
        [this](unsigned int i) {
            QMutexLocker guard(&m_output->m_lock);
            return m_output->m_output ? m_output->m_output->getPortName(i) : std::string();
        },
        "Failed to get output port count: %1",
        "RtMidiOut::getPortName failed on index",
    };
    return listPorts(access, m_outputListingBusy, m_lastOutputNames);
}

// Takes a name as inputPortList shows it. The port names are read afresh to turn it into an index,
// since indexes shift when ports come and go. The old connection is closed first, so after a
// failure no input is connected, and inputConnected(false) has been emitted if there was one.
bool MidiManager::connectInput(const QString& name)
{
    if (!m_midiIn) {
        qDebug() << "Cannot connect input: RtMidiIn was not initialized";
        return false;
    }
    disconnectInput();
    QStringList raw;
    try {
        const unsigned int count = m_midiIn->getPortCount();
        for (unsigned int i = 0; i < count; ++i)
            raw << QString::fromStdString(m_midiIn->getPortName(i));
    } catch (const RtMidiError& e) {
        qDebug().noquote() << QStringLiteral("Failed to query input ports: %1").arg(errorText(e));
        return false;
    }
    const int index = findRawDeviceIndex(name, raw);
    if (index < 0) {
        qDebug().noquote() << QStringLiteral("Input device not found: %1").arg(name);
        return false;
    }
    qDebug() << "Opening input" << name << "among" << raw << "at index" << index;
    try {
        m_midiIn->openPort(unsigned(index), INPUT_PORT_NAME);
    } catch (const RtMidiError& e) {
        qDebug().noquote() << QStringLiteral("Failed to open input port '%1': %2").arg(name, errorText(e));
        return false;
    }
    // Set once the port is open and cancelled in disconnectInput before it is closed. From here on
    // messages may arrive on another thread.
    m_midiIn->setCallback(&MidiManager::midiCallback, this);
    m_connectedInputName = name;
    m_inputConnected = true;
    emit inputConnected(true);
    return true;
}

// Works like connectInput, but takes the gate's lock twice, for listing and for opening. The
// signal comes after the lock is released, so slots that call back into the manager find it free.
bool MidiManager::connectOutput(const QString& name)
{
    if (!hasOutputObject()) {
        qDebug() << "Cannot connect output: RtMidiOut was not initialized";
        return false;
    }
    disconnectOutput();
    QStringList raw;
    {
        QMutexLocker guard(&m_output->m_lock);
        try {
            RtMidiOut* output = m_output->m_output.get();
            const unsigned int count = output->getPortCount();
            for (unsigned int i = 0; i < count; ++i)
                raw << QString::fromStdString(output->getPortName(i));
        } catch (const RtMidiError& e) {
            qDebug().noquote() << QStringLiteral("Failed to query output ports: %1").arg(errorText(e));
            return false;
        }
    }
    const int index = findRawDeviceIndex(name, raw);
    if (index < 0) {
        qDebug().noquote() << QStringLiteral("Output device not found: %1").arg(name);
        return false;
    }
    {
        QMutexLocker guard(&m_output->m_lock);
        try {
            m_output->m_output->openPort(unsigned(index), OUTPUT_PORT_NAME);
        } catch (const RtMidiError& e) {
            qDebug().noquote() << QStringLiteral("Failed to open output port '%1': %2").arg(name, errorText(e));
            return false;
        }
        m_connectedOutputName = name;
        m_output->m_connected = true;
    }
    emit outputConnected(true);
    return true;
}

// Does nothing without a connection, so repeated calls emit one signal. An error on closing is
// only logged and the state still ends as disconnected, so that the next connect can go ahead.
void MidiManager::disconnectInput()
{
    if (!m_midiIn || !m_inputConnected)
        return;
    m_connectedInputName.clear();
    m_midiIn->cancelCallback();
    try {
        m_midiIn->closePort();
    } catch (const RtMidiError& e) {
        qDebug().noquote() << QStringLiteral("Error closing input port: %1").arg(errorText(e));
    }
    m_inputConnected = false;
    emit inputConnected(false);
}

void MidiManager::disconnectOutput()
{
    {
        QMutexLocker guard(&m_output->m_lock);
        if (!m_output->m_output || !m_output->m_connected)
            return;
        m_connectedOutputName.clear();
        m_output->m_connected = false;
        try {
            m_output->m_output->closePort();
        } catch (const RtMidiError& e) {
            qDebug().noquote() << QStringLiteral("Error closing output port: %1").arg(errorText(e));
        }
    }
    emit outputConnected(false);
}

// The order matters: scanDevices makes the records, and matchRtMidiPorts then fills in their port
// indexes from names listed just after the scan. Without a USB scanner the devices are matched
// against an empty USB list.
QList<MidiDeviceInfo> MidiManager::getAvailableDevices()
{
    if (!m_scanner)
        return {};
    const QList<UsbDeviceInfo> usb = m_usbScanner ? m_usbScanner->devices() : QList<UsbDeviceInfo>();
    QList<MidiDeviceInfo> devices = m_scanner->scanDevices(usb);
    const QStringList inputs = inputPortList();
    const QStringList outputs = outputPortList();
    m_scanner->matchRtMidiPorts(devices, inputs, outputs);
    return devices;
}

// Compares by position, so the same devices in another order count as a change. Fields left out,
// such as the profile name or the firmware version, do not cause a publish by themselves.
bool MidiManager::sameDeviceLists(const QList<MidiDeviceInfo>& a, const QList<MidiDeviceInfo>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const MidiDeviceInfo& x = a.at(i);
        const MidiDeviceInfo& y = b.at(i);
        if (x.uniqueId != y.uniqueId || x.name != y.name || x.deviceId() != y.deviceId()
            || x.effectiveSerialNumber() != y.effectiveSerialNumber() || x.isOnline != y.isOnline
            || x.usb.locationId != y.usb.locationId || x.inputPorts.size() != y.inputPorts.size()
            || x.outputPorts.size() != y.outputPorts.size())
            return false;
        // A renamed port is a change too: the views show the unit's current names.
        const auto samePorts = [](const QList<MidiPortInfo>& a, const QList<MidiPortInfo>& b) {
            for (qsizetype p = 0; p < a.size(); ++p) {
                if (a.at(p).rtMidiIndex != b.at(p).rtMidiIndex || a.at(p).name != b.at(p).name)
                    return false;
            }
            return true;
        };
        if (!samePorts(x.inputPorts, y.inputPorts) || !samePorts(x.outputPorts, y.outputPorts))
            return false;
    }
    return true;
}

void MidiManager::checkAndEmitDeviceListChange()
{
    QList<MidiDeviceInfo> devices;
    try {
        devices = getAvailableDevices();
    } catch (const std::exception& e) {
        qCCritical(lcMidiManager) << "getAvailableDevices() threw exception:" << e.what();
        return;
    }
    // Read and cleared only after the scan has succeeded, so a scan that threw leaves the request
    // standing for the next one.
    const bool forced = m_forcePublish;
    m_forcePublish = false;
    if (!forced && sameDeviceLists(devices, m_lastPublished))
        return;
    try {
        m_lastPublished = devices;
        emit deviceListChanged(devices);
    } catch (const std::exception& e) {
        qCCritical(lcMidiManager) << "Error during device list comparison/emission:" << e.what();
    }
}

// Scans anew instead of relying on the last published list. Ports without a port-layer index are
// passed over, so for a device that was found true means that no attempted connection failed, not
// that both directions are open.
bool MidiManager::connectDevice(const QString& deviceId)
{
    const QList<MidiDeviceInfo> devices = getAvailableDevices();
    const auto found = std::find_if(devices.cbegin(), devices.cend(),
                                    [&](const MidiDeviceInfo& device) { return device.deviceId() == deviceId; });
    if (found == devices.cend())
        return false;
    const MidiDeviceInfo& device = *found;
    bool ok = true;
    if (!device.inputPorts.isEmpty()) {
        // A default outside the device's ports, NO_DEFAULT_PORT included, falls back to the first
        // port: with two inputs, defaultInput 1 is used as it is, while -1 or 2 gives 0.
        const int chosen = device.defaultInput >= 0 && device.defaultInput < device.inputPorts.size()
            ? device.defaultInput
            : 0;
        const int index = device.inputPorts.at(chosen).rtMidiIndex;
        const QStringList names = inputPortList();
        if (index >= 0 && index < names.size())
            ok = connectInput(names.at(index)) && ok;
    }
    if (!device.outputPorts.isEmpty()) {
        const int chosen = device.defaultOutput >= 0 && device.defaultOutput < device.outputPorts.size()
            ? device.defaultOutput
            : 0;
        const int index = device.outputPorts.at(chosen).rtMidiIndex;
        if (index < 0)
            return ok;
        const QStringList names = outputPortList();
        if (index < names.size())
            ok = connectOutput(names.at(index)) && ok;
    }
    return ok;
}

// The previous scanner is disconnected first, so its later changes no longer start rescans; null
// only detaches. The connections are queued, so the slots run from the event loop and not inside
// the scanner's own emission.
void MidiManager::setUsbDeviceScanner(UsbDeviceScanner* scanner)
{
    if (m_usbScanner)
        disconnect(m_usbScanner, nullptr, this, nullptr);
    m_usbScanner = scanner;
    if (!scanner)
        return;
    connect(
        scanner, &UsbDeviceScanner::devicesChanged, this, [this] { m_rescanTimer->start(); }, Qt::QueuedConnection);
    connect(scanner, &UsbDeviceScanner::deviceLeft, this, &MidiManager::onUsbDeviceLeft, Qt::QueuedConnection);
}

// The id is not used: a connected port counts as gone when its name is missing from the current
// listing. The name is copied before disconnecting, which clears the member, so that the signal
// can still carry it.
void MidiManager::onUsbDeviceLeft(const QString& persistentId)
{
    Q_UNUSED(persistentId)
    if (m_inputConnected && !inputPortList().contains(m_connectedInputName)) {
        const QString name = m_connectedInputName;
        qWarning() << "MidiManager: Input device disconnected:" << name;
        disconnectInput();
        emit inputPortDisconnected(name);
    }
    if (isOutputConnected() && !outputPortList().contains(m_connectedOutputName)) {
        const QString name = m_connectedOutputName;
        qWarning() << "MidiManager: Output device disconnected:" << name;
        disconnectOutput();
        emit outputPortDisconnected(name);
    }
    m_rescanTimer->start();
}

void MidiManager::onUsbDevicesChanged()
{
    checkAndEmitDeviceListChange();
    reopenRenumbered(true);
    reopenRenumbered(false);
}

// A unit may come back under another number. With Synth 2 connected and only Synth listed now,
// both have the stem Synth, so the connection moves to Synth and the signal carries both names.
// Only the first port with the same stem is tried, and nothing happens while the old name is still
// listed.
void MidiManager::reopenRenumbered(bool input)
{
    const bool connected = input ? m_inputConnected : isOutputConnected();
    if (!connected)
        return;
    const QString oldName = input ? m_connectedInputName : m_connectedOutputName;
    const QStringList current = input ? inputPortList() : outputPortList();
    if (current.contains(oldName))
        return;
    const QString stem = getCleanDeviceNameFromProcessed(oldName);
    for (const QString& candidate : current) {
        if (getCleanDeviceNameFromProcessed(candidate) != stem)
            continue;
        if (input) {
            disconnectInput();
            if (connectInput(candidate)) {
                qDebug() << "MidiManager: Reconnected input" << oldName << "->" << candidate;
                emit inputDeviceReconnected(oldName, candidate);
            }
        } else {
            disconnectOutput();
            if (connectOutput(candidate)) {
                qDebug() << "MidiManager: Reconnected output" << oldName << "->" << candidate;
                emit outputDeviceReconnected(oldName, candidate);
            }
        }
        return;
    }
}

void MidiManager::registerDirectTarget(QObject* target)
{
    QMutexLocker guard(&m_targetLock);
    m_directTarget = target;
}

void MidiManager::unregisterDirectTarget()
{
    QMutexLocker guard(&m_targetLock);
    m_directTarget = nullptr;
}

bool MidiManager::writeToPort(const QByteArray& message)
{
    return m_output->send(message);
}

// Adds the framing bytes, so payload 01 02 becomes F0 01 02 F7. The payload is copied as it is and
// must not bring its own framing.
QByteArray MidiManager::createSysExMessage(const QByteArray& payload)
{
    QByteArray message;
    message.reserve(payload.size() + 2);
    message.append(char(SYSEX_START));
    message.append(payload);
    message.append(char(SYSEX_END));
    return message;
}

// The bytes are copied because the vector belongs to the caller while delivery happens later. A
// hostTime of 0 means there is no time stamp, and the current time is used instead.
void MidiManager::midiCallback(double deltaTime, std::vector<unsigned char>* message, void* userData,
                               unsigned long long hostTime)
{
    Q_UNUSED(deltaTime)
    if (!message || !userData)
        return;
    const QByteArray bytes(reinterpret_cast<const char*>(message->data()), qsizetype(message->size()));
    const qint64 arrivalUs = hostTime != 0 ? HostClock::hostTimeToMonotonicUs(hostTime)
                                           : HostClock::monotonicUs();
    static_cast<MidiManager*>(userData)->deliver(bytes, arrivalUs);
}

// A direct target gets the bytes with their arrival time, and messageReceived is then not emitted;
// without a target the signal carries the bytes alone. Both calls are queued, so the receiver runs
// in its own thread's event loop.
void MidiManager::deliver(const QByteArray& bytes, qint64 arrivalUs)
{
    // Posting under the lock: once unregisterDirectTarget returns, nothing reaches the old target.
    QMutexLocker guard(&m_targetLock);
    if (m_directTarget) {
        QMetaObject::invokeMethod(m_directTarget, DIRECT_TARGET_METHOD, Qt::QueuedConnection,
                                  Q_ARG(QByteArray, bytes), Q_ARG(qint64, arrivalUs));
        return;
    }
    QMetaObject::invokeMethod(this, "messageReceived", Qt::QueuedConnection, Q_ARG(QByteArray, bytes));
}

// Drops the number at the end of a raw name, so Synth 3 becomes Synth. processDeviceNames then
// adds its own numbers by order in the list.
QString MidiManager::cleanDeviceName(const QString& name)
{
    static const QRegularExpression trailingNumber(QStringLiteral("\\s+\\d+\\s*$"));
    static const QRegularExpression trailingMidiNumber(QStringLiteral("\\s+MIDI\\s+\\d+\\s*$"),
                                                       QRegularExpression::CaseInsensitiveOption);
    QString cleaned = name;
    cleaned.remove(trailingNumber);
    cleaned.remove(trailingMidiNumber);
    return cleaned.trimmed();
}

// Raw names Synth 1, Pad, Synth 2 become Synth, Pad, Synth 2: the first of a name stays plain and
// later ones count from 2. The result has one entry for each raw name at the same position, which
// findRawDeviceIndex needs to turn a shown name into a port index.
QStringList MidiManager::processDeviceNames(const QStringList& rawNames)
{
    QHash<QString, int> counts;
    QStringList processed;
    processed.reserve(rawNames.size());
    for (const QString& raw : rawNames) {
        const QString cleaned = cleanDeviceName(raw);
        const int count = ++counts[cleaned];
        processed << (count == 1 ? cleaned : QStringLiteral("%1 %2").arg(cleaned).arg(count));
    }
    return processed;
}

QString MidiManager::getCleanDeviceNameFromProcessed(const QString& name)
{
    static const QRegularExpression duplicateNumber(QStringLiteral("\\s+\\d+$"));
    QString stem = name;
    stem.remove(duplicateNumber);
    return stem;
}

// Processes the raw names again because a name's number depends on the whole list. The position
// found is the port index, or -1 when the name is absent.
int MidiManager::findRawDeviceIndex(const QString& processedName, const QStringList& rawNames)
{
    const QStringList processed = processDeviceNames(rawNames);
    return int(processed.indexOf(processedName));
}
