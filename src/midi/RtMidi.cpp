/*
 * Implements numbered MIDI ports on Core MIDI. RtMidiIn and RtMidiOut forward to a back end they
 * own, MidiInCore or MidiOutCore, and both back ends share one process-wide client held under a
 * lock. Input runs from midiInputCallback through receivePacket and the stream reader to
 * PacketSink and deliver, which calls the user callback or fills a ring queue that getMessage
 * empties on another thread. Output runs through MidiOutCore::send, which cuts long SysEx into
 * packet lists. Failures pass through MidiApi::error, which may throw or return, so callers
 * release what they hold before calling it and return straight after.
 */
#include "RtMidi.h"

#include "MidiEndpointNames.h"

#include "logging/LogBurstLimiter.h"
#include "platform/hostclock/HostClock.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>

Q_LOGGING_CATEGORY(lcInput, "midi.input")

namespace {

constexpr char kVersion[] = "5.0.0";

// One row of the name table: the short name used for lookup and the name meant for display.
struct ApiName
{
    const char* name;
    const char* displayName;
};

// Indexed by RtMidi::Api, so the rows must stay in the order of that enum: MACOSX_CORE is 1 and
// finds "core". NUM_APIS has no row, and the range checks below turn it away.
constexpr ApiName kApiNames[] = {
    { "unspecified", "Unknown" },
    { "core", "CoreMidi" },
    { "alsa", "ALSA" },
    { "jack", "Jack" },
    { "winmm", "Windows MultiMedia" },
    { "web", "Web MIDI API" },
    { "dummy", "Dummy" },
};
constexpr int kApiNameCount = int(sizeof(kApiNames) / sizeof(kApiNames[0]));

// A send refuses anything but SysEx above this size.
constexpr unsigned char kSysExStart = 0xF0;
constexpr size_t kMaxShortMessage = 3;

constexpr double kNanosPerSecond = 1e9;

// A send builds its packet list here, on the stack: one packet of at most
// kMIDIPacketMaxLength bytes plus the list and packet headers.
constexpr size_t kPacketListSlack = 16;
// If the two headers outgrew the slack, a full-sized chunk would no longer fit the stack buffer in
// send, so the build stops here instead.
static_assert(kMIDIPacketListHeaderSize + kMIDIPacketHeaderSize <= kPacketListSlack);

std::mutex g_clientLock; // guards g_client
// 0 means that no client exists yet; the next port object to be built then creates one.
MIDIClientRef g_client = 0;

// The delivery that is running a callback on this thread, so that a callback
// may cancel itself without waiting for itself.
thread_local const MidiInApi::InputData* t_callbackInputData = nullptr;

void writeToStandardError(const std::string& text)
{
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

void warnLine(const std::string& text)
{
    writeToStandardError("\n" + text + "\n\n");
}

QString toSystemName(const std::string& name)
{
    // Names outside ASCII are carried as UTF-8, never dropped.
    return QString::fromStdString(name);
}

// Returns the one client of the process and creates it on the first call. Later callers get the
// same client, and their clientName has no effect. On failure g_client stays 0, so the next port
// object tries again.
MIDIClientRef sharedClient(MidiApi& api, const std::string& clientName)
{
    // Held across the creation as well, so that two port objects built at once on different
    // threads cannot make two clients. The guard also lets go when error() throws.
    std::lock_guard<std::mutex> lock(g_clientLock);
    if (g_client)
        return g_client;
    MIDIClientRef client = 0;
    const OSStatus status = MIDIClientCreate(toSystemName(clientName), nullptr, nullptr, &client);
    if (status != noErr) {
        std::ostringstream text;
        text << "MidiInCore::initialize: error creating OS-X MIDI client object (" << status << ").";
        // Both callers run inside a constructor, before an error callback can be set, so this
        // throws out of the constructor; the return below serves an object that has a callback.
        api.error(RtMidiError::DRIVER_ERROR, text.str());
        return 0;
    }
    g_client = client;
    return g_client;
}

std::string invalidPortNumber(const char* operation, unsigned int portNumber)
{
    std::ostringstream text;
    text << operation << ": the 'portNumber' argument (" << portNumber << ") is invalid.";
    return text.str();
}

// MIDI input ------------------------------------------------------------------

void deliver(MidiInApi::InputData& data, std::vector<unsigned char>& bytes, double timeStamp,
             unsigned long long hostTimestamp)
{
    // The count goes up before the flag is read, and cancelCallback clears the flag before it
    // reads the count. With sequentially consistent atomics, either this delivery sees the cleared
    // flag or the canceller sees the count and waits. Swapping the two steps here would let a
    // callback start after cancelCallback has returned.
    data.callbackBusy.fetch_add(1);
    if (data.usingCallback.load()) {
        // Copied to a local, because the callback may cancel itself, which sets the field to null
        // while the call is still running.
        const MidiInputCallback callback = data.userCallback;
        t_callbackInputData = &data;
        callback(timeStamp, &bytes, data.userData, hostTimestamp);
        t_callbackInputData = nullptr;
        data.callbackBusy.fetch_sub(1);
    } else {
        // The queue path touches neither callback field, so a canceller need not wait for the
        // push.
        data.callbackBusy.fetch_sub(1);
        // A full queue loses the new message and keeps the older ones.
        if (!data.queue.push(bytes, timeStamp, hostTimestamp))
            writeToStandardError("\nMidiInCore: message queue limit reached!!\n\n");
    }
}

QString hexByte(unsigned char byte)
{
    // Two digits, padded with a zero, in lower case: 5 gives 0x05 and 0xF8 gives 0xf8.
    return QStringLiteral("0x%1").arg(uint(byte), 2, 16, QLatin1Char('0'));
}

// Every message of one packet leaves with the packet's host time; its delta is
// the one of the packet in which it began (the reader's tag).
struct PacketSink final : MidiStreamReader::Sink
{
    PacketSink(MidiInApi::InputData& data, unsigned long long hostTime)
        : data(data)
        , hostTime(hostTime)
    {
    }

    void message(std::vector<unsigned char>& bytes, double tag) override { deliver(data, bytes, tag, hostTime); }

    void dropped(MidiStreamReader::Drop why, size_t keptBytes, unsigned char cutBy) override
    {
        // The burst limiter decides whether this drop gets a log line of its own; the message is
        // lost either way.
        if (!data.droppedSysEx->admit())
            return;
        // Two causes, two texts: the message grew past the size limit, or another status byte
        // arrived before its end.
        if (why == MidiStreamReader::Drop::SysExTooLong) {
            qCWarning(lcInput).noquote() << "SysEx message longer than" << data.reader.maxSysExSize()
                                         << "bytes - dropped up to its end";
            return;
        }
        qCWarning(lcInput).noquote() << "SysEx message cut after" << keptBytes << "bytes by the status byte"
                                     << hexByte(cutBy) << "before its F7 - dropped";
    }

    MidiInApi::InputData& data;
    const unsigned long long hostTime;
};

// Works out the host time and the delta of one packet, then lets the reader cut its bytes into
// messages. One packet may hold several messages, or just a piece of a SysEx begun earlier, so a
// call can lead to many deliveries or to none.
void receivePacket(MidiInApi::InputData& data, const MIDIPacket* packet)
{
    const size_t length = packet->length;
    // Returning here leaves firstMessage and the last time untouched, so an empty packet does not
    // affect the deltas.
    if (length == 0)
        return;
    CoreMidiPortData* apiData = data.apiData;
    // A time stamp of 0 stands for "now" and is replaced by the present host time, so that the
    // callback and the next delta get a usable value.
    const unsigned long long time = packet->timeStamp ? packet->timeStamp : HostClock::currentHostTime();
    double delta = 0.0;
    // The first packet with data has nothing to be measured from and gets 0.0. If no message of it
    // was kept, the last time is still 0 and the next packet gets 0.0 too.
    if (data.firstMessage) {
        data.firstMessage = false;
    } else {
        // Measured only from an earlier kept packet; one stamped before it gives 0, not a wrapped distance.
        const unsigned long long last = apiData->lastTime;
        // Ticks become nanoseconds and then seconds: a distance worth 500,000,000 ns gives 0.5.
        // The comparison comes before the unsigned subtraction, which would otherwise wrap to a
        // huge number.
        delta = last != 0 && time > last ? double(HostClock::hostTimeToNanos(time - last)) / kNanosPerSecond : 0.0;
    }
    PacketSink sink(data, time);
    // Read once for the packet, so a call to ignoreTypes during it takes effect from the next
    // packet on.
    const unsigned char ignoreFlags = data.ignoreFlags.load(std::memory_order_relaxed);
    // A packet that only carries on a message begun earlier leaves the last time as it was.
    if (data.reader.feed(MIDIPacketBytes(packet), length, ignoreFlags, delta, sink))
        apiData->lastTime = time;
}

// Entry point for connected sources and for the virtual destination alike. procRef is the
// InputData given when the port or endpoint was created, so that object must outlive both.
void midiInputCallback(const MIDIPacketList* list, void* procRef, void* /*srcRef*/)
{
    auto* data = static_cast<MidiInApi::InputData*>(procRef);
    const MIDIPacket* packet = list->packet;
    // Packets vary in length, so the next one is found with MIDIPacketNext and not by indexing the
    // array.
    for (uint32_t i = 0; i < list->numPackets; ++i, packet = MIDIPacketNext(packet))
        receivePacket(*data, packet);
}

} // namespace

// RtMidiError -------------------------------------------------------------------

RtMidiError::RtMidiError(const std::string& message, Type type) noexcept
    : m_message(message)
    , m_type(type)
{
}

RtMidiError::~RtMidiError() noexcept = default;

const char* RtMidiError::what() const noexcept
{
    // The pointer belongs to this error object and is valid as long as the object lives.
    return m_message.c_str();
}

void RtMidiError::printMessage() const noexcept
{
    warnLine(m_message);
}

const RtMidiError::Type& RtMidiError::getType() const noexcept
{
    return m_type;
}

const std::string& RtMidiError::getMessage() const noexcept
{
    return m_message;
}

// RtMidi ----------------------------------------------------------------------------

RtMidi::RtMidi() = default;

RtMidi::RtMidi(RtMidi&& other) noexcept
    : m_rtapi(other.m_rtapi)
{
    // The new object now owns the back end, and deleting null in the old one does nothing. The
    // back end itself stays at its address, which matters because open ports hold a pointer to its
    // input data. Calls on the emptied object do nothing or return 0, false or an empty string.
    other.m_rtapi = nullptr;
}

RtMidi::~RtMidi()
{
    // Deletes through the virtual destructor of MidiApi, so the back end closes its ports on the
    // way.
    delete m_rtapi;
}

std::string RtMidi::getVersion() noexcept
{
    return kVersion;
}

void RtMidi::getCompiledApi(std::vector<RtMidi::Api>& apis) noexcept
{
    apis = { MACOSX_CORE };
}

std::string RtMidi::getApiName(RtMidi::Api api)
{
    // The range check covers NUM_APIS and values cast from other integers; these give an empty
    // string.
    return api >= 0 && api < kApiNameCount ? kApiNames[api].name : "";
}

std::string RtMidi::getApiDisplayName(RtMidi::Api api)
{
    return api >= 0 && api < kApiNameCount ? kApiNames[api].displayName : "Unknown";
}

RtMidi::Api RtMidi::getCompiledApiByName(const std::string& name)
{
    // Compares exactly, case included. "core" gives MACOSX_CORE; a name that is in the table but
    // has no back end here, such as "alsa", gives UNSPECIFIED.
    return name == kApiNames[MACOSX_CORE].name ? MACOSX_CORE : UNSPECIFIED;
}

void RtMidi::setClientName(const std::string& clientName)
{
    if (m_rtapi)
        m_rtapi->setClientName(clientName);
}

void RtMidi::setPortName(const std::string& portName)
{
    if (m_rtapi)
        m_rtapi->setPortName(portName);
}

// RtMidiIn ------------------------------------------------------------------------------

RtMidiIn::RtMidiIn(RtMidi::Api api, const std::string& clientName, unsigned int queueSizeLimit)
{
    // An unsupported api gets a note on standard error and no failure: the Core MIDI back end is
    // built all the same.
    if (api != UNSPECIFIED && api != MACOSX_CORE)
        writeToStandardError("\nRtMidiIn: no compiled support for specified API argument!\n\n");
    // If this throws, m_rtapi is still null and the base destructor has nothing to delete.
    m_rtapi = new MidiInCore(clientName, queueSizeLimit);
}

RtMidiIn::~RtMidiIn() noexcept = default;

void RtMidiIn::openPort(unsigned int portNumber, const std::string& portName)
{
    if (m_rtapi)
        m_rtapi->openPort(portNumber, portName);
}

void RtMidiIn::openVirtualPort(const std::string& portName)
{
    if (m_rtapi)
        m_rtapi->openVirtualPort(portName);
}

void RtMidiIn::closePort()
{
    if (m_rtapi)
        m_rtapi->closePort();
}

bool RtMidiIn::isPortOpen() const
{
    // Tells whether a numbered port is connected. Opening a virtual port does not set this, so an
    // object with just a virtual port answers false.
    return m_rtapi && m_rtapi->isPortOpen();
}

unsigned int RtMidiIn::getPortCount()
{
    return m_rtapi ? m_rtapi->getPortCount() : 0;
}

std::string RtMidiIn::getPortName(unsigned int portNumber)
{
    return m_rtapi ? m_rtapi->getPortName(portNumber) : std::string();
}

void RtMidiIn::setErrorCallback(RtMidiErrorCallback errorCallback, void* userData)
{
    if (m_rtapi)
        m_rtapi->setErrorCallback(errorCallback, userData);
}

void RtMidiIn::setBufferSize(unsigned int size, unsigned int count)
{
    // The cast here and in the calls below holds because the constructor stores a MidiInCore in
    // m_rtapi, and a move hands it on to another RtMidiIn.
    if (m_rtapi)
        static_cast<MidiInApi*>(m_rtapi)->setBufferSize(size, count);
}

void RtMidiIn::setCallback(MidiInputCallback callback, void* userData)
{
    if (m_rtapi)
        static_cast<MidiInApi*>(m_rtapi)->setCallback(callback, userData);
}

void RtMidiIn::cancelCallback()
{
    if (m_rtapi)
        static_cast<MidiInApi*>(m_rtapi)->cancelCallback();
}

void RtMidiIn::setMaxSysExSize(size_t bytes)
{
    if (m_rtapi)
        static_cast<MidiInApi*>(m_rtapi)->setMaxSysExSize(bytes);
}

void RtMidiIn::ignoreTypes(bool midiSysex, bool midiTime, bool midiSense)
{
    if (m_rtapi)
        static_cast<MidiInApi*>(m_rtapi)->ignoreTypes(midiSysex, midiTime, midiSense);
}

double RtMidiIn::getMessage(std::vector<unsigned char>* message)
{
    if (m_rtapi)
        return static_cast<MidiInApi*>(m_rtapi)->getMessage(message);
    // A moved-from object still empties the vector, so that a caller does not take old bytes for a
    // new message.
    if (message)
        message->clear();
    return 0.0;
}

// RtMidiOut ---------------------------------------------------------------------------------

RtMidiOut::RtMidiOut(RtMidi::Api api, const std::string& clientName)
{
    // As for inputs, the note does not stop the construction.
    if (api != UNSPECIFIED && api != MACOSX_CORE)
        writeToStandardError("\nRtMidiOut: no compiled support for specified API argument!\n\n");
    m_rtapi = new MidiOutCore(clientName);
}

RtMidiOut::~RtMidiOut() noexcept = default;

void RtMidiOut::openPort(unsigned int portNumber, const std::string& portName)
{
    if (m_rtapi)
        m_rtapi->openPort(portNumber, portName);
}

void RtMidiOut::openVirtualPort(const std::string& portName)
{
    if (m_rtapi)
        m_rtapi->openVirtualPort(portName);
}

void RtMidiOut::closePort()
{
    if (m_rtapi)
        m_rtapi->closePort();
}

bool RtMidiOut::isPortOpen() const
{
    return m_rtapi && m_rtapi->isPortOpen();
}

unsigned int RtMidiOut::getPortCount()
{
    return m_rtapi ? m_rtapi->getPortCount() : 0;
}

std::string RtMidiOut::getPortName(unsigned int portNumber)
{
    return m_rtapi ? m_rtapi->getPortName(portNumber) : std::string();
}

void RtMidiOut::setErrorCallback(RtMidiErrorCallback errorCallback, void* userData)
{
    if (m_rtapi)
        m_rtapi->setErrorCallback(errorCallback, userData);
}

bool RtMidiOut::sendMessage(const std::vector<unsigned char>* message)
{
    // A null vector gives false without a warning. An empty one goes on to the back end, which
    // warns and returns false.
    return message && sendMessage(message->data(), message->size());
}

bool RtMidiOut::sendMessage(const std::vector<unsigned char>& message)
{
    return sendMessage(message.data(), message.size());
}

bool RtMidiOut::sendMessage(const unsigned char* message, size_t size)
{
    // The constructor stores a MidiOutCore in m_rtapi, so the cast to its base MidiOutApi holds.
    return m_rtapi && static_cast<MidiOutApi*>(m_rtapi)->sendMessage(message, size);
}

bool RtMidiOut::sendMessageWithTimestamp(const unsigned char* message, size_t size, unsigned long long hostTime)
{
    return m_rtapi && static_cast<MidiOutApi*>(m_rtapi)->sendMessageWithTimestamp(message, size, hostTime);
}

// MidiApi -----------------------------------------------------------------------------------

MidiApi::MidiApi() = default;

MidiApi::~MidiApi() = default;

void MidiApi::setErrorCallback(RtMidiErrorCallback errorCallback, void* userData)
{
    m_errorCallback = errorCallback;
    m_errorCallbackUserData = userData;
}

void MidiApi::error(RtMidiError::Type type, const std::string& errorString)
{
    // Stored before the check for a running callback, so an error raised inside the callback still
    // replaces the text although it is not reported.
    m_errorString = errorString;
    if (m_errorCallback) {
        // The error callback may call methods that fail themselves. Such a nested error is dropped
        // here; otherwise the callback could call itself without end.
        if (m_firstErrorOccurred)
            return;
        m_firstErrorOccurred = true;
        m_errorCallback(type, errorString, m_errorCallbackUserData);
        m_firstErrorOccurred = false;
        // With a callback set nothing is thrown, whatever the type, so code after a call to
        // error() does run and must return by itself.
        return;
    }
    if (type == RtMidiError::DEBUG_WARNING)
        return;
    warnLine(errorString);
    // Without a callback, DRIVER_ERROR, INVALID_PARAMETER and the other real failures leave as
    // exceptions, and a WARNING ends with the printed line.
    if (type != RtMidiError::WARNING)
        throw RtMidiError(errorString, type);
}

// MidiInApi ---------------------------------------------------------------------------------

MidiInApi::InputData::InputData()
    : droppedSysEx(std::make_unique<LogBurst>(lcInput, "SysEx messages dropped"))
{
}

// Defined here because the header just declares LogBurst, and deleting the unique_ptr needs the
// full type.
MidiInApi::InputData::~InputData()
{
    droppedSysEx->finish(); // what the last burst held back still reaches the log
}

MidiInApi::MidiInApi(unsigned int queueSizeLimit)
{
    m_inputData.queue.ringSize = queueSizeLimit;
    // A limit of 0 leaves the ring null; push and pop both check ringSize before they touch it.
    if (queueSizeLimit > 0)
        m_inputData.queue.ring = new MidiMessage[queueSizeLimit];
}

MidiInApi::~MidiInApi()
{
    // The receive thread writes into this ring, so deliveries must have ended by now; the derived
    // destructor closes the ports before this one runs.
    delete[] m_inputData.queue.ring;
}

void MidiInApi::setCallback(MidiInputCallback callback, void* userData)
{
    // A callback in place is kept, not replaced: call cancelCallback first.
    if (m_inputData.usingCallback.load()) {
        error(RtMidiError::WARNING, "MidiInApi::setCallback: a callback function is already set!");
        return;
    }
    if (!callback) {
        error(RtMidiError::WARNING, "RtMidiIn::setCallback: callback function value is invalid!");
        return;
    }
    // Both fields are written before the flag is set. In the other order a delivery could see the
    // flag and call a null function or pass on old user data.
    m_inputData.userCallback = callback;
    m_inputData.userData = userData;
    m_inputData.usingCallback.store(true); // publishes both fields to the receive thread
}

void MidiInApi::cancelCallback()
{
    if (!m_inputData.usingCallback.load()) {
        error(RtMidiError::WARNING, "RtMidiIn::cancelCallback: no callback function was set!");
        return;
    }
    // Cleared first, so that new deliveries take the queue path and the count of running ones can
    // fall to 0.
    m_inputData.usingCallback.store(false);
    // A delivery already inside the callback finishes before the fields may change.
    if (t_callbackInputData != &m_inputData) {
        // Inside its own callback this thread is part of the count, so the wait would never end;
        // hence the check above. From another thread, do not hold a lock that the callback needs,
        // or both sides wait for each other.
        while (m_inputData.callbackBusy.load() != 0)
            std::this_thread::yield();
    }
    m_inputData.userCallback = nullptr;
    m_inputData.userData = nullptr;
}

void MidiInApi::ignoreTypes(bool midiSysex, bool midiTime, bool midiSense)
{
    // Builds the full set anew, so a type passed as false is let through even if it was ignored
    // before: (false, true, true) gives IGNORE_TIME | IGNORE_SENSE.
    const unsigned char flags = (midiSysex ? IGNORE_SYSEX : 0) | (midiTime ? IGNORE_TIME : 0)
        | (midiSense ? IGNORE_SENSE : 0);
    m_inputData.ignoreFlags.store(flags, std::memory_order_relaxed);
}

void MidiInApi::setMaxSysExSize(size_t bytes)
{
    m_inputData.reader.setMaxSysExSize(bytes);
}

void MidiInApi::setBufferSize(unsigned int size, unsigned int count)
{
    m_inputData.bufferSize = size;
    m_inputData.bufferCount = count;
}

double MidiInApi::getMessage(std::vector<unsigned char>* message)
{
    if (!message)
        return 0.0;
    message->clear();
    // While a callback is set the messages go to it and not to the queue, so polling is refused
    // with a warning.
    if (m_inputData.usingCallback.load()) {
        error(RtMidiError::WARNING, "RtMidiIn::getNextMessage: a user callback is currently set for this port.");
        return 0.0;
    }
    double timeStamp = 0.0;
    // An empty queue returns 0.0, and so does a message with no delta. Tell them apart by the
    // vector, which is empty when there was no message.
    if (!m_inputData.queue.pop(message, &timeStamp))
        return 0.0;
    return timeStamp;
}

unsigned int MidiInApi::MidiQueue::size(unsigned int* backOut, unsigned int* frontOut) const
{
    // Acquire pairs with the release stores in push and pop: whoever sees a moved index also sees
    // the slot work done before it moved.
    const unsigned int b = back.load(std::memory_order_acquire);
    const unsigned int f = front.load(std::memory_order_acquire);
    // Hands out the very index values used for the count, so that push and pop go on with the slot
    // they have checked.
    if (backOut)
        *backOut = b;
    if (frontOut)
        *frontOut = f;
    // Equal indices mean empty. Once back has wrapped, the ring size is added: with ringSize 100,
    // back 5 and front 97 it is 5 + 100 - 97 = 8 messages.
    return b >= f ? b - f : b + ringSize - f;
}

bool MidiInApi::MidiQueue::push(const std::vector<unsigned char>& bytes, double timeStamp,
                                 unsigned long long hostTimestamp)
{
    // With no ring (limit 0) there is nowhere to keep a message.
    if (ringSize == 0)
        return false;
    unsigned int b = 0;
    // One slot stays free, because a completely filled ring would have equal indices and look
    // empty. A limit of 100 therefore holds 99 messages, and a limit of 1 holds none.
    if (size(&b, nullptr) >= ringSize - 1)
        return false;
    ring[b].bytes.assign(bytes.begin(), bytes.end());
    ring[b].timeStamp = timeStamp;
    ring[b].hostTimestamp = hostTimestamp;
    // Stored last, since this hands the slot to the consumer. After slot 99 of 100 the index goes
    // back to 0.
    back.store((b + 1) % ringSize, std::memory_order_release);
    return true;
}

bool MidiInApi::MidiQueue::pop(std::vector<unsigned char>* bytes, double* timeStamp)
{
    unsigned int f = 0;
    if (ringSize == 0 || size(nullptr, &f) == 0)
        return false;
    // The bytes are copied out before front moves; afterwards the producer may fill the slot
    // again.
    bytes->assign(ring[f].bytes.begin(), ring[f].bytes.end());
    *timeStamp = ring[f].timeStamp;
    front.store((f + 1) % ringSize, std::memory_order_release);
    return true;
}

// MidiOutApi --------------------------------------------------------------------------------

MidiOutApi::MidiOutApi() = default;

MidiOutApi::~MidiOutApi() = default;

bool MidiOutApi::sendMessageWithTimestamp(const unsigned char* message, size_t size, unsigned long long /*hostTime*/)
{
    return sendMessage(message, size);
}

// MidiInCore ----------------------------------------------------------------------------------

MidiInCore::MidiInCore(const std::string& clientName, unsigned int queueSizeLimit)
    : MidiInApi(queueSizeLimit)
{
    // Named with its class because virtual calls in a constructor do not reach further derived
    // classes.
    MidiInCore::initialize(clientName);
}

MidiInCore::~MidiInCore()
{
    // Closing comes first: open ports deliver into m_inputData, which uses m_apiData and the ring
    // that the base class frees later. The shared client stays alive for other port objects.
    MidiInCore::closePort();
    delete m_apiData;
}

MIDIClientRef MidiInCore::getCoreMidiClientSingleton(const std::string& clientName)
{
    return sharedClient(*this, clientName);
}

void MidiInCore::initialize(const std::string& clientName)
{
    // Fetched before the allocation: if this throws in the constructor, the destructor does not
    // run and a CoreMidiPortData made earlier would leak.
    const MIDIClientRef client = getCoreMidiClientSingleton(clientName);
    m_apiData = new CoreMidiPortData;
    m_apiData->client = client;
    m_inputData.apiData = m_apiData;
}

void MidiInCore::openPort(unsigned int portNumber, const std::string& portName)
{
    if (m_connected) {
        error(RtMidiError::WARNING, "MidiInCore::openPort: a valid connection already exists!");
        return;
    }
    // Opens in steps and stores the port and m_connected at the very end, so a failure at any step
    // leaves the object unconnected, and a later call can try again.
    MIDIRunLoopRunOnce();
    const ItemCount sourceCount = MIDIGetNumberOfSources();
    if (sourceCount == 0) {
        error(RtMidiError::NO_DEVICES_FOUND, "MidiInCore::openPort: no MIDI input sources found!");
        return;
    }
    if (portNumber >= sourceCount) {
        error(RtMidiError::INVALID_PARAMETER, invalidPortNumber("MidiInCore::openPort", portNumber));
        return;
    }
    MIDIPortRef port = 0;
    if (MIDIInputPortCreate(m_apiData->client, toSystemName(portName), midiInputCallback, &m_inputData, &port)
        != noErr) {
        error(RtMidiError::DRIVER_ERROR, "MidiInCore::openPort: error creating OS-X MIDI input port.");
        return;
    }
    const MIDIEndpointRef source = MIDIGetSource(portNumber);
    // The source list can change after the count was taken, so a number that passed the check may
    // still give no endpoint.
    if (source == 0) {
        // Disposed before error() is called, because error() may throw and the local handle would
        // then be lost.
        MIDIPortDispose(port);
        error(RtMidiError::DRIVER_ERROR, "MidiInCore::openPort: error getting MIDI input source reference.");
        return;
    }
    if (MIDIPortConnectSource(port, source, nullptr) != noErr) {
        MIDIPortDispose(port);
        error(RtMidiError::DRIVER_ERROR, "MidiInCore::openPort: error connecting OS-X MIDI input port.");
        return;
    }
    m_apiData->port = port;
    m_connected = true;
}

void MidiInCore::openVirtualPort(const std::string& portName)
{
    // A destination left behind would keep delivering into this object after it is gone.
    if (m_apiData->endpoint) {
        MIDIEndpointDispose(m_apiData->endpoint);
        m_apiData->endpoint = 0;
    }
    // The old endpoint is gone by now, so if the creation fails the object has no virtual input. A
    // numbered port that is open is not affected.
    MIDIEndpointRef endpoint = 0;
    if (MIDIDestinationCreate(m_apiData->client, toSystemName(portName), midiInputCallback, &m_inputData, &endpoint)
        != noErr) {
        error(RtMidiError::DRIVER_ERROR, "MidiInCore::openVirtualPort: error creating virtual OS-X MIDI destination.");
        return;
    }
    m_apiData->endpoint = endpoint;
}

void MidiInCore::closePort()
{
    // Closes the virtual endpoint and the numbered port together. Setting the handles to 0 makes a
    // second call harmless, which the destructor relies on after a closePort by the user.
    if (m_apiData->endpoint) {
        MIDIEndpointDispose(m_apiData->endpoint);
        m_apiData->endpoint = 0;
    }
    if (m_apiData->port) {
        MIDIPortDispose(m_apiData->port);
        m_apiData->port = 0;
    }
    m_connected = false;
}

void MidiInCore::setClientName(const std::string& /*clientName*/)
{
    error(RtMidiError::WARNING, "MidiInCore::setClientName: this function is not implemented for the MACOSX_CORE API!");
}

void MidiInCore::setPortName(const std::string& /*portName*/)
{
    error(RtMidiError::WARNING, "MidiInCore::setPortName: this function is not implemented for the MACOSX_CORE API!");
}

unsigned int MidiInCore::getPortCount()
{
    MIDIRunLoopRunOnce();
    // Asked anew on each call. Port numbers are positions in the system's present list, so they
    // may shift when devices come or go.
    return MIDIGetNumberOfSources();
}

std::string MidiInCore::getPortName(unsigned int portNumber)
{
    MIDIRunLoopRunOnce();
    if (portNumber >= MIDIGetNumberOfSources()) {
        // Just a warning and an empty name here, whereas openPort reports a bad number as
        // INVALID_PARAMETER, which throws when no error callback is set.
        error(RtMidiError::WARNING, invalidPortNumber("MidiInCore::getPortName", portNumber));
        return std::string();
    }
    return MidiEndpointNames::toPortName(MidiEndpointNames::connectedEndpointName(MIDIGetSource(portNumber)));
}

// MidiOutCore ---------------------------------------------------------------------------------

MidiOutCore::MidiOutCore(const std::string& clientName)
{
    MidiOutCore::initialize(clientName);
}

MidiOutCore::~MidiOutCore()
{
    MidiOutCore::closePort();
    delete m_apiData;
}

MIDIClientRef MidiOutCore::getCoreMidiClientSingleton(const std::string& clientName)
{
    return sharedClient(*this, clientName);
}

void MidiOutCore::initialize(const std::string& clientName)
{
    // As for inputs, the client comes before the allocation, so a throw leaves nothing behind.
    const MIDIClientRef client = getCoreMidiClientSingleton(clientName);
    m_apiData = new CoreMidiPortData;
    m_apiData->client = client;
}

void MidiOutCore::openPort(unsigned int portNumber, const std::string& portName)
{
    if (m_connected) {
        error(RtMidiError::WARNING, "MidiOutCore::openPort: a valid connection already exists!");
        return;
    }
    MIDIRunLoopRunOnce();
    const ItemCount destinationCount = MIDIGetNumberOfDestinations();
    if (destinationCount == 0) {
        error(RtMidiError::NO_DEVICES_FOUND, "MidiOutCore::openPort: no MIDI output destinations found!");
        return;
    }
    if (portNumber >= destinationCount) {
        error(RtMidiError::INVALID_PARAMETER, invalidPortNumber("MidiOutCore::openPort", portNumber));
        return;
    }
    MIDIPortRef port = 0;
    if (MIDIOutputPortCreate(m_apiData->client, toSystemName(portName), &port) != noErr) {
        error(RtMidiError::DRIVER_ERROR, "MidiOutCore::openPort: error creating OS-X MIDI output port.");
        return;
    }
    const MIDIEndpointRef destination = MIDIGetDestination(portNumber);
    // The destination may have vanished since the count; the new port is then disposed before the
    // error is raised.
    if (destination == 0) {
        MIDIPortDispose(port);
        error(RtMidiError::DRIVER_ERROR, "MidiOutCore::openPort: error getting MIDI output destination reference.");
        return;
    }
    m_apiData->port = port;
    // An output port is not connected to its destination. The endpoint is kept here, and send
    // passes it to MIDISend with each packet list.
    m_apiData->destinationId = destination;
    m_connected = true;
}

void MidiOutCore::openVirtualPort(const std::string& portName)
{
    // Unlike the input side, an existing virtual source is kept and the call is refused with a
    // warning.
    if (m_apiData->endpoint) {
        error(RtMidiError::WARNING, "MidiOutCore::openVirtualPort: a virtual output port already exists!");
        return;
    }
    MIDIEndpointRef endpoint = 0;
    if (MIDISourceCreate(m_apiData->client, toSystemName(portName), &endpoint) != noErr) {
        error(RtMidiError::DRIVER_ERROR, "MidiOutCore::initialize: error creating OS-X virtual MIDI source.");
        return;
    }
    m_apiData->endpoint = endpoint;
}

void MidiOutCore::closePort()
{
    if (m_apiData->endpoint) {
        MIDIEndpointDispose(m_apiData->endpoint);
        m_apiData->endpoint = 0;
    }
    if (m_apiData->port) {
        MIDIPortDispose(m_apiData->port);
        m_apiData->port = 0;
    }
    // Cleared with the port, so that no stale endpoint stays behind for a later open.
    m_apiData->destinationId = 0;
    m_connected = false;
}

void MidiOutCore::setClientName(const std::string& /*clientName*/)
{
    error(RtMidiError::WARNING, "MidiOutCore::setClientName: this function is not implemented for the MACOSX_CORE API!");
}

void MidiOutCore::setPortName(const std::string& /*portName*/)
{
    error(RtMidiError::WARNING, "MidiOutCore::setPortName: this function is not implemented for the MACOSX_CORE API!");
}

unsigned int MidiOutCore::getPortCount()
{
    MIDIRunLoopRunOnce();
    return MIDIGetNumberOfDestinations();
}

std::string MidiOutCore::getPortName(unsigned int portNumber)
{
    MIDIRunLoopRunOnce();
    if (portNumber >= MIDIGetNumberOfDestinations()) {
        error(RtMidiError::WARNING, invalidPortNumber("MidiOutCore::getPortName", portNumber));
        return std::string();
    }
    return MidiEndpointNames::toPortName(MidiEndpointNames::connectedEndpointName(MIDIGetDestination(portNumber)));
}

bool MidiOutCore::sendMessage(const unsigned char* message, size_t size)
{
    // Uses the present host time, taken once for the whole message.
    return send(message, size, HostClock::currentHostTime(), "MidiOutCore::sendMessage");
}

bool MidiOutCore::sendMessageWithTimestamp(const unsigned char* message, size_t size, unsigned long long hostTime)
{
    return send(message, size, hostTime, "MidiOutCore::sendMessageWithTimestamp");
}

// Sends one message to the virtual source and to the connected destination, whichever are open.
// The operation name starts the error texts, so that they name the public call. True means that no
// step was refused.
bool MidiOutCore::send(const unsigned char* message, size_t size, unsigned long long hostTime, const char* operation)
{
    const std::string prefix(operation);
    if (size == 0 || !message) {
        error(RtMidiError::WARNING, prefix + ": no data in message argument!");
        return false;
    }
    // Looks at the first byte and the size alone: four bytes starting with 0x90 are refused, four
    // starting with 0xF0 go on. Shorter messages are not checked for form.
    if (size > kMaxShortMessage && message[0] != kSysExStart) {
        error(RtMidiError::WARNING, prefix + ": message format problem ... not sysex but > 3 bytes?");
        return false;
    }

    if (!m_apiData->endpoint && !m_connected)
        return false; // neither open nor virtual: nowhere to send

    // Raw bytes have no alignment of their own, so alignas makes the cast to MIDIPacketList below
    // valid.
    alignas(MIDIPacketList) Byte buffer[kMIDIPacketMaxLength + kPacketListSlack];
    const ByteCount listSize = ByteCount(std::min<size_t>(size, kMIDIPacketMaxLength) + kPacketListSlack);
    auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
    bool accepted = true;
    // A SysEx of two full packets plus 10 bytes leaves as three lists, the last with 10 bytes.
    // They share one host time, so their order is the order of sending.
    for (size_t offset = 0; offset < size; offset += kMIDIPacketMaxLength) {
        const auto chunk = ByteCount(std::min<size_t>(kMIDIPacketMaxLength, size - offset));
        // The buffer is used again for each chunk, so the list is reset to empty before the chunk
        // is added.
        MIDIPacket* packet = MIDIPacketListInit(list);
        packet = MIDIPacketListAdd(list, listSize, packet, hostTime, chunk, message + offset);
        if (!packet) {
            error(RtMidiError::DRIVER_ERROR, prefix + ": could not allocate packet list");
            // Reached when an error callback took the error. Chunks sent in earlier rounds are
            // already on their way and are not called back.
            return false;
        }
        // A refusal is noted and the work goes on: the other target and the remaining chunks are
        // still tried, and the result is false.
        if (m_apiData->endpoint && MIDIReceived(m_apiData->endpoint, list) != noErr) {
            error(RtMidiError::WARNING, prefix + ": error sending MIDI to virtual destinations.");
            accepted = false;
        }
        if (m_connected && MIDISend(m_apiData->port, m_apiData->destinationId, list) != noErr) {
            error(RtMidiError::WARNING, prefix + ": error sending MIDI message to port.");
            accepted = false;
        }
    }
    return accepted;
}

// The shared client ---------------------------------------------------------------------------

void RtMidi_setCoreMidiClientSingleton(MIDIClientRef client)
{
    // Replaces the handle without disposing the one before, which stays the caller's concern. Port
    // objects that already exist keep the client they were built with.
    std::lock_guard<std::mutex> lock(g_clientLock);
    g_client = client;
}

void RtMidi_disposeCoreMidiClientSingleton()
{
    std::lock_guard<std::mutex> lock(g_clientLock);
    // Port objects copied this handle into their own data when they were built and go on using it
    // to open ports, so dispose the client after they are gone.
    if (g_client)
        MIDIClientDispose(g_client);
    g_client = 0;
}
