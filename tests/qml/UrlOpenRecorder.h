#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

// Takes the place of the desktop's handlers for the schemes a page might hand to
// Qt.openUrlExternally, so a test sees which addresses were opened.
class UrlOpenRecorder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList opened READ opened NOTIFY openedChanged)

public:
    explicit UrlOpenRecorder(QObject* parent = nullptr);
    ~UrlOpenRecorder() override;

    QStringList opened() const { return m_opened; }
    Q_INVOKABLE void clear();

public slots:
    void open(const QUrl& url);

signals:
    void openedChanged();

private:
    QStringList m_opened;
};
