#pragma once

#include "bridge/mmcmtc/MmcCodec.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class RtMidiIn;

// Receives MIDI Machine Control from a DAW on a virtual MIDI destination and turns
// each recognised command into a signal. The command signals come on the MIDI
// thread: connect with the automatic type.
class MMCReceiver : public QObject
{
    Q_OBJECT
public:
    using SMPTETimecode = MmcCodec::LocateTarget;

    explicit MMCReceiver(QObject* parent = nullptr);
    ~MMCReceiver() override;

    bool createVirtualPort(const QString& portName);
    void closePort();
    bool isPortOpen() const;
    QString getCurrentPortName() const;

    // The port layer's input callback; userData is the receiver.
    static void midiCallback(
        double deltaTime, std::vector<unsigned char>* message, void* userData, unsigned long long hostTime);

signals:
    void stopReceived();
    void playReceived();
    void pauseReceived();
    void fastForwardReceived();
    void rewindReceived();
    void locateReceived(const MMCReceiver::SMPTETimecode& timecode);
    void errorOccurred(const QString& error);
    void portOpened(const QString& portName);
    void portClosed();

private:
    void processMidiMessage(const unsigned char* bytes, std::size_t size);

    std::unique_ptr<RtMidiIn> m_midiIn;
    QString m_currentPortName; // the object's thread only
    bool m_portOpen = false; // the object's thread only
};

Q_DECLARE_METATYPE(MMCReceiver::SMPTETimecode)
