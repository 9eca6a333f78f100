#pragma once

#include "bridge/protools/CursorPosition.h"
#include "bridge/protools/FrameRateInfo.h"

#include <QJsonDocument>
#include <QString>

#include <optional>
#include <string>

// Reading Pro Tools' reply bodies. Pure functions: whatever listens on the
// scripting port is taken for Pro Tools, so every member is checked, and one of
// the wrong type reads as the empty value.
namespace PTSLReplies {

// The most memory locations one GetMemoryLocations asks for (its page size).
constexpr int kMemoryLocationLimit = 1000;

// A reply body as a document; `ok` is true when it is a JSON object or array.
QJsonDocument parseBody(const std::string& bodyUtf8, bool* ok = nullptr);

// "sample_rate": "SR_<int>" or a whole JSON number in int range; else 0.
int readSampleRate(const QJsonDocument& body);
// The first of "current_setting", "time_code_rate", "frame_rate", parsed; else the default.
FrameRateInfo readFrameRate(const QJsonDocument& body);
// "session_start_time" as text; else empty.
QString readStartTime(const QJsonDocument& body);
// "in_time" as text (a number as its decimal text); nullopt when the member is absent.
std::optional<QString> readCursorText(const QJsonDocument& body);
// "current_setting" as text; nullopt when the member is absent.
std::optional<QString> readTransportState(const QJsonDocument& body);
// "session_name" as text; nullopt when the member is absent.
std::optional<QString> readSessionName(const QJsonDocument& body);

// Cuts a GetMemoryLocations reply's "memory_locations" to its first `limit`
// entries, so that no more than were asked for reach the GUI thread; returns how
// many were dropped (0 for a reply of another shape).
int capMemoryLocations(QJsonDocument& body, int limit = kMemoryLocationLimit);

FrameRateInfo parseFrameRateEnum(const QString& setting);
CursorPosition parseCursorPosition(const QString& text);
bool isPlayingState(const QString& transportState);
bool isNoSessionError(const QString& error);

} // namespace PTSLReplies
