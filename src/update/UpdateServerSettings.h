#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>

// Where signed URLs come from and where downloads may come from: deployment
// data, read from the application's settings, never built in. The request
// secret may come from the environment instead, so a build machine or a test
// need not store it.
class UpdateServerSettings
{
public:
    static constexpr const char* kSignerUrlKey = "update/signerUrl";
    static constexpr const char* kStorageHostKey = "update/storageHost";
    static constexpr const char* kRequestSecretKey = "update/requestSecret";
    static constexpr const char* kSecretEnvironment = "TALVIXLINK_UPDATE_SECRET";
    static constexpr const char* kSignerPath = "/signer.php";
    static constexpr int kSecretHexLength = 64;

    // What the application's settings hold now.
    static UpdateServerSettings read();

    // Registers the request secret of the environment, and of the settings
    // too with fromSettings, for as long as they hold it: every text loses it
    // by value from the first log line on. The settings may be read only once
    // they are screened; the environment at any time.
    static void pinSecrets(bool fromSettings);

    // Empty when everything needed is present and well-formed; otherwise why
    // not (never holding the secret).
    QString problem() const { return m_problem; }
    bool isUsable() const { return m_problem.isEmpty(); }

    QUrl signerUrl() const { return m_signerUrl; }
    // The secret as sent: 64 lower-case hexadecimal digits.
    QByteArray secretHex() const { return m_secretHex; }

    // True when host is the storage host, whole and in any letter case. False
    // whenever no well-formed storage host is set.
    bool isStorageHost(const QString& host) const;

    // Overwrites the secret's bytes before they are released.
    void wipeSecret();

private:
    QUrl m_signerUrl;
    QString m_storageHost; // normalised by the URL layer: lower case
    QByteArray m_secretHex;
    QString m_problem;
};
