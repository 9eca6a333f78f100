/*
 * Computes SHA-256 digests of memory or files with OpenSSL and compares them with expected values.
 * Failure is an empty result throughout, never a partial digest, and matches() refuses empty
 * values, so a failed computation cannot pass as a match.
 */
#include "update/Sha256.h"

#include <QtCore/QFile>

#include <openssl/evp.h>

#include <memory>

namespace Sha256 {

namespace {

// Files are read in pieces of 1 MiB, so memory use does not grow with the file.
constexpr qint64 kFileChunkBytes = 1 << 20;
const char kPrefix[] = "sha256:";

struct DigestContextDeleter
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

// The 32 digest bytes become 64 lower-case hexadecimal digits.
QByteArray finish(EVP_MD_CTX* context)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
}

} // namespace

QByteArray hex(const QByteArray& data)
{
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1
        || EVP_DigestUpdate(context.get(), data.constData(), size_t(data.size())) != 1)
        return {};
    return finish(context.get());
}

QByteArray fileHex(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return {};
    QByteArray chunk(kFileChunkBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(chunk.data(), chunk.size());
        // A read error gives up here; ending the loop instead would return the digest of only the
        // part read.
        if (read < 0)
            return {};
        if (read == 0)
            break;
        if (EVP_DigestUpdate(context.get(), chunk.constData(), size_t(read)) != 1)
            return {};
    }
    return finish(context.get());
}

// " SHA256:AB12 " becomes "ab12": lowering comes before the prefix test, so the prefix is found in
// any case.
QByteArray normalised(const QString& expected)
{
    QString text = expected.trimmed().toLower();
    if (text.startsWith(QLatin1String(kPrefix)))
        text.remove(0, int(qstrlen(kPrefix)));
    return text.toLatin1();
}

bool matches(const QByteArray& actualHex, const QString& expected)
{
    const QByteArray wanted = normalised(expected);
    return !wanted.isEmpty() && !actualHex.isEmpty() && wanted == actualHex;
}

} // namespace Sha256
