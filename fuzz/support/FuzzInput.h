#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// One input handed to a fuzz target. The first one creates the application
// object (settings and data in Qt's test locations below a home folder of this
// process alone, never the user's own nor another fuzzer's) and
// a message handler that drops every line but counts it: an input whose lines
// grow faster than one per few bytes aborts, since a refusal is one line, not
// one per byte.
class FuzzInput
{
public:
    static constexpr int kBaseLines = 32;
    static constexpr int kBytesPerLine = 2;

    FuzzInput(const uint8_t* data, size_t size);
    ~FuzzInput();
    FuzzInput(const FuzzInput&) = delete;
    FuzzInput& operator=(const FuzzInput&) = delete;

    // Creates the application object once; for set-ups made before the first input.
    static void ensureApplication();

    const QByteArray& bytes() const { return m_bytes; }
    // The first byte (0 for an empty input) and the bytes behind it.
    quint8 selector() const;
    QByteArray rest() const;

    // Stops the fuzzer with a message naming what broke; for a target's own checks.
    [[noreturn]] static void fail(const char* what);
    // Runs a target's own check with its log lines dropped uncounted: what the
    // check logs is not the input's doing.
    template <typename Check> static auto quietly(Check check)
    {
        const QuietScope quiet;
        return check();
    }

private:
    struct QuietScope
    {
        QuietScope();
        ~QuietScope();
    };

    QByteArray m_bytes;
    qint64 m_linesBefore = 0;
};
