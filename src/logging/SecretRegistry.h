#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// Every secret the program holds or receives (a signed URL's signing parts, a
// request secret, a proxy's user info or key, a credential from the settings
// or the environment) is registered here, and every text bound for the log,
// the cloud batches, a status text or a notice loses each registered value,
// in any of the forms it is written in (as it is, percent-encoded once or
// twice, JSON-escaped), before any other rule looks at it. Recognising a
// secret by its shape alone lets the next shape through; the program knows
// its own secrets.
namespace SecretRegistry {

// Values shorter than this are not registered: cutting every "900" or "eu"
// from the log would hide more than it protects.
constexpr qsizetype kMinValueChars = 6;
// Longer values are registered by their first characters, which suffice to
// find them.
constexpr qsizetype kMaxValueChars = 4096;
// Values held for the run: the oldest go first past this many, or past this
// many characters in all (a settings file may hold a secret of any length).
constexpr int kMaxRememberedValues = 512;
constexpr qsizetype kMaxRememberedChars = 256 * 1024;

// What stands in a text where a registered value stood.
inline constexpr char kMark[] = "<redacted>";

// Keeps a value registered until the last copy of it goes.
class Hold
{
public:
    Hold() = default;
    bool isEmpty() const { return !m_entry; }

private:
    friend Hold hold(const QString& value);
    std::shared_ptr<void> m_entry;
};

// Registers value for as long as the returned hold (or a copy) lives.
[[nodiscard]] Hold hold(const QString& value);

// Keeps values registered for as long as source (a setting, an environment
// variable) holds them, whatever is remembered after: pinning source again
// replaces them, and those it no longer holds are remembered, as copies of
// them may still be about. At most kMaxRememberedValues values and
// kMaxRememberedChars characters a source.
void pin(const QString& source, const QStringList& values);

// Registers value for the rest of the run (a signed URL handed on to others,
// whose copies outlive whoever received it); the most recent
// kMaxRememberedValues are kept.
void remember(const QString& value);
// remember() for each value, in one change of the registry.
void rememberAll(const QStringList& values);

// The text with every registered value, and its encoded forms, replaced by
// kMark. Linear in the text's length for a given set of values. Safe on any
// thread; logs nothing.
QString scrub(const QString& text);

// True when any registered value is there to scrub (tests and benchmarks).
bool isEmpty();

// Forgets every value (tests only).
void clearForTest();

} // namespace SecretRegistry
