// The link to Pro Tools as one state: each event's move from each state that
// matters, and what the manager's questions read off the state.
#include "bridge/protools/PtslLink.h"

#include <QTest>

// QVariant must know both enums before addColumn and QFETCH can carry them, and the macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(PtslLink::State)
Q_DECLARE_METATYPE(PtslLink::Event)

class tst_PtslLink : public QObject
{
    Q_OBJECT

private slots:
    void moves_data();
    void moves();
    void shuttingDownIsFinal();
    void questionsReadTheState_data();
    void questionsReadTheState();
};

// Each row is a single step from a given state, so no row depends on how that state was reached.
void tst_PtslLink::moves_data()
{
    QTest::addColumn<PtslLink::State>("from");
    QTest::addColumn<PtslLink::Event>("event");
    QTest::addColumn<PtslLink::State>("to");
    using S = PtslLink::State;
    using E = PtslLink::Event;
    QTest::newRow("connect from offline") << S::Offline << E::ConnectStarted << S::Connecting;
    QTest::newRow("a second connect waits for the first") << S::Connecting << E::ConnectStarted << S::Connecting;
    QTest::newRow("reconnect drops the session") << S::SessionReady << E::ConnectStarted << S::Connecting;
    QTest::newRow("registered") << S::Connecting << E::Registered << S::Connected;
    // Registered counts only while connecting: a registration that finishes after a disconnect
    // must not bring the link back.
    QTest::newRow("registered after a disconnect") << S::Offline << E::Registered << S::Offline;
    QTest::newRow("connect ends unregistered") << S::Connecting << E::ConnectEnded << S::Offline;
    // ConnectEnded follows a successful attempt as well, so it may take only a link that is still
    // Connecting to Offline.
    QTest::newRow("connect ends registered") << S::Connected << E::ConnectEnded << S::Connected;
    // The running attempt keeps the state, and its own ConnectEnded takes it to Offline. Going
    // Offline here would let a second connect start beside the first.
    QTest::newRow("dropped while registering") << S::Connecting << E::Dropped << S::Connecting;
    QTest::newRow("dropped with a session") << S::SessionReady << E::Dropped << S::Offline;
    QTest::newRow("a session seen") << S::Connected << E::SessionSeen << S::SessionOpen;
    // Session and parameters are separate facts that may arrive in either order: Connected,
    // SessionOpen, SessionReady or Connected, ParametersLoaded, SessionReady.
    QTest::newRow("a session seen, parameters loaded") << S::ParametersLoaded << E::SessionSeen << S::SessionReady;
    QTest::newRow("a late reply after a drop") << S::Offline << E::SessionSeen << S::Offline;
    QTest::newRow("parameters before any session reply")
        << S::Connected << E::ParametersReady << S::ParametersLoaded;
    QTest::newRow("parameters of an open session") << S::SessionOpen << E::ParametersReady << S::SessionReady;
    QTest::newRow("parameters after a drop") << S::Offline << E::ParametersReady << S::Offline;
    // A reload takes away only the parameters; the open session stays known, so ParametersReady
    // alone leads back to SessionReady.
    QTest::newRow("parameters reloaded") << S::SessionReady << E::ParametersRequested << S::SessionOpen;
    QTest::newRow("parameters reloaded, no session seen")
        << S::ParametersLoaded << E::ParametersRequested << S::Connected;
    // NoSession clears the parameters along with the session, so both must arrive again before the
    // link is ready.
    QTest::newRow("no session, ready") << S::SessionReady << E::NoSession << S::Connected;
    QTest::newRow("no session, parameters loaded") << S::ParametersLoaded << E::NoSession << S::Connected;
    QTest::newRow("no session while offline") << S::Offline << E::NoSession << S::Offline;
    QTest::newRow("shut down") << S::SessionReady << E::ShutDown << S::ShuttingDown;
}

void tst_PtslLink::moves()
{
    QFETCH(PtslLink::State, from);
    QFETCH(PtslLink::Event, event);
    QFETCH(PtslLink::State, to);
    // next() works on its arguments alone, so no link object is needed. The casts to int make a
    // failure print the state numbers.
    QCOMPARE(int(PtslLink::next(from, event)), int(to));
}

void tst_PtslLink::shuttingDownIsFinal()
{
    using E = PtslLink::Event;
    // The list is written by hand: a new event must be added here, or its move out of ShuttingDown
    // goes untested.
    for (E event : { E::ConnectStarted, E::Registered, E::ConnectEnded, E::SessionSeen, E::NoSession,
             E::ParametersRequested, E::ParametersReady, E::Dropped, E::ShutDown })
        QCOMPARE(int(PtslLink::next(PtslLink::State::ShuttingDown, event)), int(PtslLink::State::ShuttingDown));
}

// One row per state, with all four answers. Ready is true only where session and parameters both
// are, and each of those only in a connected state.
void tst_PtslLink::questionsReadTheState_data()
{
    QTest::addColumn<PtslLink::State>("state");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("sessionOpen");
    QTest::addColumn<bool>("parameters");
    QTest::addColumn<bool>("ready");
    using S = PtslLink::State;
    QTest::newRow("offline") << S::Offline << false << false << false << false;
    QTest::newRow("connecting") << S::Connecting << false << false << false << false;
    QTest::newRow("connected") << S::Connected << true << false << false << false;
    // Parameters without a session: connected, yet not ready. The next row is the opposite half.
    QTest::newRow("parameters loaded") << S::ParametersLoaded << true << false << true << false;
    QTest::newRow("session open") << S::SessionOpen << true << true << false << false;
    QTest::newRow("session ready") << S::SessionReady << true << true << true << true;
    QTest::newRow("shutting down") << S::ShuttingDown << false << false << false << false;
}

void tst_PtslLink::questionsReadTheState()
{
    QFETCH(PtslLink::State, state);
    QFETCH(bool, connected);
    QFETCH(bool, sessionOpen);
    QFETCH(bool, parameters);
    QFETCH(bool, ready);
    QCOMPARE(PtslLink::isConnected(state), connected);
    QCOMPARE(PtslLink::isSessionOpen(state), sessionOpen);
    QCOMPARE(PtslLink::hasParameters(state), parameters);
    QCOMPARE(PtslLink::isSessionReady(state), ready);
}

QTEST_APPLESS_MAIN(tst_PtslLink)
#include "tst_PtslLink.moc"
