#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

// SHA-256 through OpenSSL's libcrypto, which uses the processor's SHA
// instructions (several times the rate of QCryptographicHash here).
namespace Sha256 {

// 64 lower-case hexadecimal digits.
QByteArray hex(const QByteArray& data);

// The digest of a file's contents, or empty when it cannot be read.
QByteArray fileHex(const QString& path);

// True when data's digest equals expected: 64 hexadecimal digits in any letter
// case, with or without a "sha256:" prefix. An empty expected digest never matches.
bool matches(const QByteArray& actualHex, const QString& expected);

// The expected digest as 64 lower-case digits without prefix (the caller's
// text lowered when it is not of that form).
QByteArray normalised(const QString& expected);

} // namespace Sha256
