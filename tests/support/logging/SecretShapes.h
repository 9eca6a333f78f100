#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

// Texts of the shapes a signed URL or a credential takes in error texts of
// the network layer, the update framework and servers' replies, each holding
// the token once. Redaction must leave none of the token in any of them.
namespace SecretShapes {

// Distinctive and made of letters and digits only, so no decoding changes it.
inline const char kToken[] = "QZ5ecr3tQZ";

struct Shape
{
    const char* name;
    QString text;
};

QList<Shape> all();

// True when any part of the token of four characters or more is in text.
bool holdsToken(const QString& text);

// The forms a secret the program holds is written in by whoever quotes it.
enum class Form { AsIs, Encoded, TwiceEncoded, JsonEscaped, JsonEscapedSlashes };

struct NamedForm
{
    const char* name;
    Form form;
};

QList<NamedForm> forms();

// value as that form writes it.
QString written(const QString& value, Form form);

// Where text holds value in any of the forms, a line saying so; else empty.
QString findAnyForm(const QString& text, const QString& value);

// What a hostile signer may hand out: a signed URL of about chars characters
// (64 Ki, the longest kept) of short path parameters, each value distinct
// (marked by tag), more than the registry remembers.
QString floodingSignedUrl(const QString& tag, qsizetype chars = 64 * 1024);

} // namespace SecretShapes
