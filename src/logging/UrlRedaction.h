#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// Signed download URLs carry their signature in the path and the query, and
// error texts of the network layer or the update framework quote a whole URL,
// often decoded (a "%20" as a blank, a "%22" as a quote). Whatever reaches a
// log line, a message for the user or an uploaded log batch keeps a URL's
// scheme, host and port only.
namespace UrlRedaction {

// Texts longer than this are cut before any rule reads them: what a peer or
// a child sends may be megabytes, and no line of the log needs more.
constexpr qsizetype kMaxTextChars = 64 * 1024;

// The URL as scheme, host and port.
QString forLog(const QUrl& url);

// The one scrub of a text bound for the log, the cloud batches, a status text
// or a notice: cut to kMaxTextChars, every registered secret removed by value
// (SecretRegistry), then withoutUrlSecrets.
QString forText(const QString& text);

// forText for a text kept whole, of many lines (a previous run's log): every
// registered value goes from the whole text, then each line passes the shape
// pass, cut at kMaxTextChars as any text is. Linear in the text's length.
QString forLines(const QString& text);

// The shape pass, for what no registered value covers: every URL in the text
// keeps its scheme, host and port (its path, user info and query go); where a
// quoted URL ends cannot be told (a decoded path or query may hold blanks,
// quotes, tabs and line breaks), so from the first URL's start on, everything
// from the first "?" or "#" to the end of the text is left out; a value under
// a credential's name (parameters, headers, map prints, XML elements), a
// "Bearer" or "Basic" token, a bare JWT and user info before a host become
// "<redacted>". Linear in the text's length.
QString withoutUrlSecrets(const QString& text);

// The shape pass with no cut, for benchmarks and the fuzzer: what shows that
// its rules stay linear past kMaxTextChars. Texts for the log take
// withoutUrlSecrets.
QString shapePassUncut(const QString& text);

// What a failed request says without quoting any text of the network layer:
// the HTTP status when there was one, the network layer's error name, and the
// request URL as forLog gives it.
QString requestFailure(int httpStatus, const QString& errorName, const QUrl& requestUrl);

// Registers for the run the parts of url that let someone else use it (its
// user info, and its path, parameters and query values not named in
// knownPath), so they go from every text by value.
void rememberUrlSecrets(const QUrl& url, const QString& knownPath = QString());
// What rememberUrlSecrets registers, for a URL a setting holds (pinned).
QStringList urlSecrets(const QUrl& url, const QString& knownPath = QString());

} // namespace UrlRedaction
