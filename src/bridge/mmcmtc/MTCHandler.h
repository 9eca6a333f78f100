#pragma once

#include "bridge/mmcmtc/MtcCodec.h"
#include "bridge/mmcmtc/MtcQuarterFrameAssembler.h"

#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

class QTimer;
class RtMidiIn;

// Receives MIDI Time Code from a DAW on a virtual MIDI destination, hands the time
// on at most once per 100 ms and tells when MTC starts and stops. timeCodeChanged
// and mtcStarted come on the MIDI thread: connect with the automatic type.
class MTCHandler : public QObject
{
    Q_OBJECT
public:
    enum FrameRate { MTC_24 = 0, MTC_25 = 1, MTC_29_97_DROP = 2, MTC_30 = 3 };

    struct TimeCode
    {
        int hours = 0;
        int minutes = 0;
        int seconds = 0;
        int frames = 0;
        int fps = 30;
        FrameRate rate = MTC_30;
        qint64 timestampUs = 0; // monotonicUs of the message that completed it

        QString toString() const;
        qint64 toSamples(double sampleRate) const;
        friend bool operator==(const TimeCode&, const TimeCode&) = default;
    };

    static constexpr qint64 kEmitIntervalNs = 100'000'000;
    static constexpr qint64 kSilenceTimeoutNs = 401'000'000;
    static constexpr int kTimeoutCheckMs = 100;

    explicit MTCHandler(QObject* parent = nullptr);
    ~MTCHandler() override;

    bool createVirtualPort(const QString& portName);
    void closeVirtualPort();
    bool isPortOpen() const;
    QString getCurrentPortName() const;
    TimeCode getCurrentTimeCode() const;
    bool isMTCActive() const;
    void resetMTC();

    static int frameRateToFPS(int rateCode);
    // The port layer's input callback; userData is the handler.
    static void midiCallback(
        double deltaTime, std::vector<unsigned char>* message, void* userData, unsigned long long hostTime);

signals:
    void timeCodeChanged(const MTCHandler::TimeCode& timeCode);
    void mtcStarted();
    void mtcStopped();
    void errorOccurred(const QString& error);
    void portOpened(const QString& portName);
    void portClosed();

private:
    void processMidiMessage(const unsigned char* bytes, std::size_t size, quint64 hostTime);
    void publish(const MtcCodec::Fields& time, quint64 hostTime);
    void checkMTCTimeout();

    std::unique_ptr<RtMidiIn> m_midiIn;
    QString m_currentPortName; // the object's thread only
    std::atomic<bool> m_portOpen { false };

    MtcQuarterFrameAssembler m_assembler; // the MIDI thread only
    std::atomic<bool> m_assemblerResetRequested { false }; // set elsewhere, taken by the MIDI thread

    mutable QMutex m_timeCodeMutex; // guards the three below
    TimeCode m_currentTimeCode;
    qint64 m_lastEmitTimeNs = 0;
    bool m_emitPending = false; // a time code held back by the throttle

    std::atomic<bool> m_mtcActive { false };
    std::atomic<qint64> m_lastMtcTimeNs { 0 };
    QTimer* m_timeoutTimer = nullptr;
};

Q_DECLARE_METATYPE(MTCHandler::TimeCode)
