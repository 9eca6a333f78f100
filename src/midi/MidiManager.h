#pragma once

#include "midi/MidiDeviceInfo.h"
#include "midi/MidiOutputGate.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTimer;
class RtMidiIn;
class MidiDeviceScanner;
class UsbDeviceScanner;

// Owns one input and one output port of the MIDI port layer: lists them under
// cleaned names, opens them by those names, retries while the MIDI server is not
// ready, follows set-up changes, publishes the device list when it changed, hands
// received messages to a direct target or to messageReceived, and is the single,
// locked writer of its output. Lives on the GUI thread.
class MidiManager : public QObject
{
    Q_OBJECT

public:
    static inline const char INPUT_CLIENT_NAME[] = "RtMidi Input Client";
    static inline const char OUTPUT_CLIENT_NAME[] = "RtMidi Output Client";
    static inline const char INPUT_PORT_NAME[] = "RtMidi Input";
    static inline const char OUTPUT_PORT_NAME[] = "RtMidi Output";
    static constexpr unsigned int INPUT_QUEUE_LIMIT = 100;
    static constexpr int RESCAN_DELAY_MS = 250;
    static constexpr int FIRST_RETRY_DELAY_MS = 1000;
    static constexpr int MAX_RETRY_DELAY_MS = 10000;
    static constexpr int MAX_RETRIES = 5;
    // The input reads a unit's frames: the largest a unit sends is 64 bytes (an
    // 8-byte header, a 55-byte chunk of payload and F7). A SysEx above four times
    // that is no frame of a unit, and is dropped rather than held.
    static constexpr size_t LARGEST_UNIT_FRAME = 64;
    static constexpr size_t UNIT_SYSEX_HEADROOM = 4;
    static constexpr size_t MAX_UNIT_SYSEX_SIZE = LARGEST_UNIT_FRAME * UNIT_SYSEX_HEADROOM;
    // The invokable a direct target offers: (QByteArray message, qint64 arrivalUs).
    static inline const char DIRECT_TARGET_METHOD[] = "handleMidiMessage";

    explicit MidiManager(QObject* parent = nullptr);
    ~MidiManager() override;

    QList<QString> inputPortList();
    QList<QString> outputPortList();
    bool connectInput(const QString& name);
    bool connectOutput(const QString& name);
    void disconnectInput();
    void disconnectOutput();
    bool isInputConnected() const { return m_inputConnected; }
    bool isOutputConnected() const;
    QString getConnectedInputPortName() const { return m_connectedInputName; }
    QString getConnectedOutputPortName() const { return m_connectedOutputName; }

    QList<MidiDeviceInfo> getAvailableDevices();
    void checkAndEmitDeviceListChange();
    bool connectDevice(const QString& deviceId);

    void setUsbDeviceScanner(UsbDeviceScanner* scanner);
    MidiDeviceScanner* scanner() const { return m_scanner; }

    // The target gets every received message on its own thread; unregister before
    // the target is destroyed. After unregisterDirectTarget returns nothing more is
    // posted to the old target.
    void registerDirectTarget(QObject* target);
    void unregisterDirectTarget();

    // Callable from any thread; serialised with opening, closing and destruction.
    bool writeToPort(const QByteArray& message);
    // The output path for writers on other threads; it stays valid after the
    // manager is gone and then refuses every send.
    std::shared_ptr<MidiOutputGate> outputGate() const { return m_output; }

    static QByteArray createSysExMessage(const QByteArray& payload);
    static void midiCallback(double deltaTime, std::vector<unsigned char>* message, void* userData,
                             unsigned long long hostTime);

    static QString cleanDeviceName(const QString& name);
    static QStringList processDeviceNames(const QStringList& rawNames);
    static QString getCleanDeviceNameFromProcessed(const QString& name);
    static int findRawDeviceIndex(const QString& processedName, const QStringList& rawNames);
    // Whether two device lists differ in what callers act on.
    static bool sameDeviceLists(const QList<MidiDeviceInfo>& a, const QList<MidiDeviceInfo>& b);

signals:
    void inputConnected(bool connected);
    void outputConnected(bool connected);
    void messageReceived(const QByteArray& message);
    void inputPortDisconnected(const QString& portName);
    void outputPortDisconnected(const QString& portName);
    void inputDeviceReconnected(const QString& oldName, const QString& newName);
    void outputDeviceReconnected(const QString& oldName, const QString& newName);
    void midiInitializationFailed();
    void deviceListChanged(const QList<MidiDeviceInfo>& devices);

private slots:
    void onUsbDevicesChanged();
    void onUsbDeviceLeft(const QString& persistentId);
    void retryMidiInitialization();

private:
    // One direction's port walk over the port layer.
    struct PortAccess
    {
        std::function<unsigned int()> count;
        std::function<std::string(unsigned int)> name;
        const char* countError;
        const char* nameError;
    };
    QStringList listPorts(const PortAccess& access, bool& busy, QStringList& last);

    bool createInput(QString* error);
    bool createOutput(QString* error);
    bool hasOutputObject() const;
    void deliver(const QByteArray& bytes, qint64 arrivalUs);
    void reopenRenumbered(bool input);

    std::unique_ptr<RtMidiIn> m_midiIn;
    std::shared_ptr<MidiOutputGate> m_output; // holds the output port object and the output lock
    bool m_inputConnected = false;
    QString m_connectedInputName;
    QString m_connectedOutputName;

    QTimer* m_rescanTimer = nullptr;
    QTimer* m_retryTimer = nullptr;
    int m_retryCount = 0;

    bool m_inputListingBusy = false;
    bool m_outputListingBusy = false;
    QStringList m_lastInputNames;
    QStringList m_lastOutputNames;

    MidiDeviceScanner* m_scanner = nullptr;
    QPointer<UsbDeviceScanner> m_usbScanner;
    QList<MidiDeviceInfo> m_lastPublished;
    bool m_forcePublish = false;
    std::atomic<bool> m_destroying { false };

    mutable QMutex m_targetLock; // guards m_directTarget against the input callback
    QObject* m_directTarget = nullptr;
};
