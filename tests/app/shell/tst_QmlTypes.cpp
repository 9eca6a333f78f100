/*
 * Checks that QML refuses to instantiate the registered service types and gives the registered
 * reason. Each row compiles a tiny document naming one type, then looks for the expected text
 * among the component's errors.
 */
#include "app/shell/QmlTypes.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

#include <memory>

// A view that tries to create a service type itself is told why it cannot.
class tst_QmlTypes : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the rows; without the registration the import itself would fail and hide
    // the reason.
    void initTestCase() { AppQml::registerTypes(); }

    void uncreatableReason_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("reason");
        QTest::newRow("bridge controller") << "DAWBridgeController" << "DAWBridgeController is created by ApplicationController";
        QTest::newRow("device list") << "DeviceListModel" << "DeviceListModel is not creatable";
        QTest::newRow("dfu list") << "DfuDeviceListModel" << "DfuDeviceListModel is not creatable";
        QTest::newRow("firmware downloads") << "FirmwareDownloadManager" << "FirmwareDownloadManager is not creatable from QML";
        QTest::newRow("kalder manager") << "KalderManager" << "KalderManager is not creatable";
        QTest::newRow("update manager") << "UpdateManager" << "UpdateManager is not creatable";
        QTest::newRow("tray") << "SystemTrayManager" << "SystemTrayManager is not creatable";
    }

    void uncreatableReason()
    {
        QFETCH(QString, type);
        QFETCH(QString, reason);
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(QStringLiteral("import TalvixLink 1.0\n%1 {}\n").arg(type).toUtf8(), QUrl());
        // Declared after the engine, so an object created by mistake is destroyed before it.
        std::unique_ptr<QObject> object(component.isReady() ? component.create() : nullptr);
        QVERIFY(!object);
        const QString errors = component.errorString();
        // Searches for the reason instead of comparing, since errorString() adds the position in
        // the document around it.
        QVERIFY2(errors.contains(reason), qPrintable(errors));
    }
};

QTEST_MAIN(tst_QmlTypes)
#include "tst_QmlTypes.moc"
