#pragma once

// The MIDI port layer: numbered inputs and outputs on the MIDI system's
// sources and destinations, virtual endpoints, host-time-stamped input and
// host-time-scheduled output. Real failures throw RtMidiError; harmless misuse
// and refused sends are warnings on standard error (or the error callback).

#include "midi/MidiStreamReader.h"
#include "platform/coremidi/CoreMidi.h"

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <vector>

class RtMidiError : public std::exception
{
public:
    enum Type {
        WARNING,
        DEBUG_WARNING,
        UNSPECIFIED,
        NO_DEVICES_FOUND,
        INVALID_DEVICE,
        MEMORY_ERROR,
        INVALID_PARAMETER,
        INVALID_USE,
        DRIVER_ERROR,
        SYSTEM_ERROR,
        THREAD_ERROR,
    };

    RtMidiError(const std::string& message, Type type = RtMidiError::UNSPECIFIED) noexcept;
    ~RtMidiError() noexcept override;
    const char* what() const noexcept override;
    // A line feed, the message and two line feeds on standard error.
    virtual void printMessage() const noexcept;
    virtual const Type& getType() const noexcept;
    virtual const std::string& getMessage() const noexcept;

protected:
    std::string m_message;
    Type m_type;
};

using RtMidiErrorCallback = void (*)(RtMidiError::Type type, const std::string& errorText, void* userData);

// (seconds since the previous packet, the message, user data, host time of the
// packet that completed it). The vector is the layer's and is emptied right
// after the call: copy what you keep. Called on the MIDI receive thread.
using MidiInputCallback = void (*)(double timeStamp, std::vector<unsigned char>* message, void* userData,
                                   unsigned long long hostTimestamp);

class MidiApi;
class LogBurst;

class RtMidi
{
public:
    enum Api {
        UNSPECIFIED,
        MACOSX_CORE,
        LINUX_ALSA,
        UNIX_JACK,
        WINDOWS_MM,
        WEB_MIDI_API,
        RTMIDI_DUMMY,
        NUM_APIS,
    };

    static std::string getVersion() noexcept;
    static void getCompiledApi(std::vector<RtMidi::Api>& apis) noexcept;
    static std::string getApiName(RtMidi::Api api);
    static std::string getApiDisplayName(RtMidi::Api api);
    static RtMidi::Api getCompiledApiByName(const std::string& name);

    virtual void openPort(unsigned int portNumber = 0, const std::string& portName = std::string("RtMidi")) = 0;
    virtual void openVirtualPort(const std::string& portName = std::string("RtMidi")) = 0;
    virtual unsigned int getPortCount() = 0;
    virtual std::string getPortName(unsigned int portNumber = 0) = 0;
    virtual void closePort() = 0;
    virtual bool isPortOpen() const = 0;
    virtual void setErrorCallback(RtMidiErrorCallback errorCallback = nullptr, void* userData = nullptr) = 0;
    virtual ~RtMidi();

    void setClientName(const std::string& clientName);
    void setPortName(const std::string& portName);

    RtMidi(const RtMidi&) = delete;
    RtMidi& operator=(const RtMidi&) = delete;

protected:
    RtMidi();
    RtMidi(RtMidi&& other) noexcept;

    MidiApi* m_rtapi = nullptr;
};

class RtMidiIn : public RtMidi
{
public:
    // Throws RtMidiError (DRIVER_ERROR) when the MIDI client cannot be created.
    explicit RtMidiIn(RtMidi::Api api = UNSPECIFIED,
                      const std::string& clientName = std::string("RtMidi Input Client"),
                      unsigned int queueSizeLimit = 100);
    RtMidiIn(RtMidiIn&& other) noexcept = default;
    ~RtMidiIn() noexcept override;

    // Connects to source number portNumber.
    void openPort(unsigned int portNumber = 0, const std::string& portName = std::string("RtMidi Input")) override;
    // A destination other clients can send to.
    void openVirtualPort(const std::string& portName = std::string("RtMidi Input")) override;
    void closePort() override;
    bool isPortOpen() const override;
    unsigned int getPortCount() override;
    std::string getPortName(unsigned int portNumber = 0) override;
    void setErrorCallback(RtMidiErrorCallback errorCallback = nullptr, void* userData = nullptr) override;
    virtual void setBufferSize(unsigned int size, unsigned int count);

    // Install and remove around opening and closing. When cancelCallback
    // returns, the callback is not running and will not be called again.
    void setCallback(MidiInputCallback callback, void* userData = nullptr);
    void cancelCallback();
    void ignoreTypes(bool midiSysex = true, bool midiTime = true, bool midiSense = true);
    // The largest SysEx message handed on, F0 and F7 included; a longer one is
    // dropped with a log line. MidiStreamReader::kDefaultMaxSysExSize until set.
    void setMaxSysExSize(size_t bytes);
    // The oldest queued message and its delta time; empty and 0.0 when none.
    double getMessage(std::vector<unsigned char>* message);
};

class RtMidiOut : public RtMidi
{
public:
    explicit RtMidiOut(RtMidi::Api api = UNSPECIFIED,
                       const std::string& clientName = std::string("RtMidi Output Client"));
    RtMidiOut(RtMidiOut&& other) noexcept = default;
    ~RtMidiOut() noexcept override;

    // Sends to destination number portNumber.
    void openPort(unsigned int portNumber = 0, const std::string& portName = std::string("RtMidi Output")) override;
    // A source other clients can connect to.
    void openVirtualPort(const std::string& portName = std::string("RtMidi Output")) override;
    void closePort() override;
    bool isPortOpen() const override;
    unsigned int getPortCount() override;
    std::string getPortName(unsigned int portNumber = 0) override;
    void setErrorCallback(RtMidiErrorCallback errorCallback = nullptr, void* userData = nullptr) override;

    // Sends now. False when nothing was sent or the MIDI system refused a
    // packet list (a warning says which); a packet list that cannot be built throws.
    bool sendMessage(const std::vector<unsigned char>* message);
    bool sendMessage(const std::vector<unsigned char>& message);
    bool sendMessage(const unsigned char* message, size_t size);
    // Delivered at hostTime (host clock ticks, the clock of hostTimestamp).
    bool sendMessageWithTimestamp(const unsigned char* message, size_t size, unsigned long long hostTime);
};

// The per-object data of the MIDI system back end.
struct CoreMidiPortData
{
    MIDIClientRef client = 0;
    MIDIPortRef port = 0;
    MIDIEndpointRef endpoint = 0; // the virtual endpoint
    MIDIEndpointRef destinationId = 0; // outputs
    unsigned long long lastTime = 0; // inputs: host time of the last packet with a kept message
};

class MidiApi
{
public:
    MidiApi();
    virtual ~MidiApi();
    virtual RtMidi::Api getCurrentApi() = 0;
    virtual void openPort(unsigned int portNumber, const std::string& portName) = 0;
    virtual void openVirtualPort(const std::string& portName) = 0;
    virtual void closePort() = 0;
    virtual void setClientName(const std::string& clientName) = 0;
    virtual void setPortName(const std::string& portName) = 0;
    virtual unsigned int getPortCount() = 0;
    virtual std::string getPortName(unsigned int portNumber) = 0;

    bool isPortOpen() const { return m_connected; }
    void setErrorCallback(RtMidiErrorCallback errorCallback, void* userData);
    // Stores the text; hands it to the error callback when one is set, else
    // warns (WARNING), stays silent (DEBUG_WARNING) or warns and throws.
    void error(RtMidiError::Type type, const std::string& errorString);

    MidiApi(const MidiApi&) = delete;
    MidiApi& operator=(const MidiApi&) = delete;

protected:
    virtual void initialize(const std::string& clientName) = 0;

    CoreMidiPortData* m_apiData = nullptr;
    bool m_connected = false;
    std::string m_errorString;
    RtMidiErrorCallback m_errorCallback = nullptr;
    bool m_firstErrorOccurred = false; // the error callback is running
    void* m_errorCallbackUserData = nullptr;
};

class MidiInApi : public MidiApi
{
public:
    explicit MidiInApi(unsigned int queueSizeLimit);
    ~MidiInApi() override;
    void setCallback(MidiInputCallback callback, void* userData);
    void cancelCallback();
    virtual void ignoreTypes(bool midiSysex, bool midiTime, bool midiSense);
    virtual void setBufferSize(unsigned int size, unsigned int count);
    void setMaxSysExSize(size_t bytes);
    double getMessage(std::vector<unsigned char>* message);

    struct MidiMessage
    {
        std::vector<unsigned char> bytes;
        double timeStamp = 0.0;
        unsigned long long hostTimestamp = 0;
    };

    // Single producer (the receive thread advances back), single consumer
    // (getMessage advances front); holds at most ringSize - 1 messages.
    struct MidiQueue
    {
        std::atomic<unsigned int> front { 0 };
        std::atomic<unsigned int> back { 0 };
        unsigned int ringSize = 0;
        MidiMessage* ring = nullptr;

        unsigned int size(unsigned int* back = nullptr, unsigned int* front = nullptr) const;
        bool push(const std::vector<unsigned char>& bytes, double timeStamp, unsigned long long hostTimestamp);
        bool pop(std::vector<unsigned char>* bytes, double* timeStamp);
    };

    static constexpr unsigned char IGNORE_SYSEX = MidiStreamReader::IGNORE_SYSEX;
    static constexpr unsigned char IGNORE_TIME = MidiStreamReader::IGNORE_TIME;
    static constexpr unsigned char IGNORE_SENSE = MidiStreamReader::IGNORE_SENSE;

    struct InputData
    {
        InputData();
        ~InputData();
        MidiQueue queue;
        MidiStreamReader reader; // the stream read into messages; receive thread only
        std::unique_ptr<LogBurst> droppedSysEx; // receive thread only
        std::atomic<unsigned char> ignoreFlags { IGNORE_SYSEX | IGNORE_TIME | IGNORE_SENSE };
        bool firstMessage = true;
        CoreMidiPortData* apiData = nullptr;
        // The callback and its user data are written only while usingCallback
        // is false and no delivery is inside the callback (callbackBusy 0).
        std::atomic<bool> usingCallback { false };
        MidiInputCallback userCallback = nullptr;
        void* userData = nullptr;
        std::atomic<int> callbackBusy { 0 };
        unsigned int bufferSize = 1024;
        unsigned int bufferCount = 4;
    };

protected:
    InputData m_inputData;
};

class MidiOutApi : public MidiApi
{
public:
    MidiOutApi();
    ~MidiOutApi() override;
    virtual bool sendMessage(const unsigned char* message, size_t size) = 0;
    // Back ends without scheduling send at once.
    virtual bool sendMessageWithTimestamp(const unsigned char* message, size_t size, unsigned long long hostTime);
};

class MidiInCore : public MidiInApi
{
public:
    MidiInCore(const std::string& clientName, unsigned int queueSizeLimit);
    ~MidiInCore() override;
    RtMidi::Api getCurrentApi() override { return RtMidi::MACOSX_CORE; }
    void openPort(unsigned int portNumber, const std::string& portName) override;
    void openVirtualPort(const std::string& portName) override;
    void closePort() override;
    void setClientName(const std::string& clientName) override;
    void setPortName(const std::string& portName) override;
    unsigned int getPortCount() override;
    std::string getPortName(unsigned int portNumber) override;

    // The process-wide MIDI client, created with clientName by the first caller.
    MIDIClientRef getCoreMidiClientSingleton(const std::string& clientName);

protected:
    void initialize(const std::string& clientName) override;
};

class MidiOutCore : public MidiOutApi
{
public:
    explicit MidiOutCore(const std::string& clientName);
    ~MidiOutCore() override;
    RtMidi::Api getCurrentApi() override { return RtMidi::MACOSX_CORE; }
    void openPort(unsigned int portNumber, const std::string& portName) override;
    void openVirtualPort(const std::string& portName) override;
    void closePort() override;
    void setClientName(const std::string& clientName) override;
    void setPortName(const std::string& portName) override;
    unsigned int getPortCount() override;
    std::string getPortName(unsigned int portNumber) override;
    bool sendMessage(const unsigned char* message, size_t size) override;
    bool sendMessageWithTimestamp(const unsigned char* message, size_t size, unsigned long long hostTime) override;

    MIDIClientRef getCoreMidiClientSingleton(const std::string& clientName);

protected:
    void initialize(const std::string& clientName) override;

private:
    bool send(const unsigned char* message, size_t size, unsigned long long hostTime, const char* operation);
};

// The shared client: set by hand, or disposed (the next port object creates a new one).
void RtMidi_setCoreMidiClientSingleton(MIDIClientRef client);
void RtMidi_disposeCoreMidiClientSingleton();
