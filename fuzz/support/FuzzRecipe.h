#pragma once

#include <QByteArray>
#include <QString>

// The input read as a recipe: a byte at a time for the choices, and runs of
// it as text. Past its end every choice reads 0 and every text is empty.
class FuzzRecipe
{
public:
    explicit FuzzRecipe(const QByteArray& bytes)
        : m_bytes(bytes)
    {
    }

    quint8 byte() { return m_at < m_bytes.size() ? quint8(m_bytes.at(m_at++)) : 0; }

    template <typename List> auto pick(const List& list) { return list[byte() % list.size()]; }

    // At most length bytes, as UTF-8.
    QString text(qsizetype length)
    {
        length = qMin<qsizetype>(length, m_bytes.size() - m_at);
        const QString text = QString::fromUtf8(m_bytes.mid(m_at, length));
        m_at += length;
        return text;
    }

private:
    QByteArray m_bytes;
    qsizetype m_at = 0;
};
