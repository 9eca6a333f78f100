/*
 * Drives KalderReadAllPlan against simulated units and checks which requests it makes, in what
 * order, and which replies it hands on for decoding. run() plays the caller: it passes the outcome
 * of the previous request to advance(), records the returned step, gets an answer from the unit
 * function and goes round again until the step holds no next request. unitWith() supplies a unit
 * that answers everything; some tests replace or wrap it to lose replies.
 */
#include "device/kalder/KalderReadAllPlan.h"

#include <QtTest>

#include <functional>

using Request = KalderReadAllPlan::Request;
using Reply = KalderReadAllPlan::Reply;

namespace {
// Answers a plan's requests like a unit would; a reply that returns no value fails.
using Unit = std::function<std::optional<QList<QVariant>>(const Request&)>;

Unit unitWith(int pads, const QList<int>& tracksPerSetlist)
{
    // Captures copies, because the returned function outlives the parameters of unitWith().
    return [pads, tracksPerSetlist](const Request& r) -> std::optional<QList<QVariant>> {
        if (r.command == "PARAMETERS")
            return QList<QVariant>(23, 1);
        if (r.command == "BUTTON_NUMBER")
            return QList<QVariant> { pads };
        if (r.command == "BUTTON")
            return QList<QVariant> { r.values.at(0), "P" };
        if (r.command == "SETLIST_INFO") {
            QList<QVariant> v { int(tracksPerSetlist.size()) };
            // Four values per setlist follow the setlist count: index, track count, a 1 and a
            // name. For { 3, 0 } the reply is 2, 0, 3, 1, "S0", 1, 0, 1, "S1".
            for (int i = 0; i < tracksPerSetlist.size(); ++i)
                v << i << tracksPerSetlist.at(i) << 1 << QStringLiteral("S%1").arg(i);
            return v;
        }
        // What remains is taken to be SETLIST_TRACK, whose request carries the setlist and track
        // index; both are echoed. A request with fewer than two values must be handled above this
        // line.
        return QList<QVariant> { r.values.at(0), r.values.at(1), "C", 1, 1, "T", 0 };
    };
}

// What one pass through a plan produced, in order of occurrence.
struct Run
{
    QList<Request> requests;
    QList<Reply> decoded;
    QList<int> estimates;
};

Run run(KalderReadAllPlan& plan, const Unit& unit)
{
    Run out;
    bool ok = true;
    QList<QVariant> values;
    // The first call reports 0 completed requests with ok set and no values, since nothing has
    // been asked yet. The counter also advances for lost replies, so it counts attempts and not
    // successes.
    for (int completed = 0;; ++completed) {
        const KalderReadAllPlan::Step step = plan.advance(completed, ok, values);
        // A decode step is recorded just when there is data to decode. This has to come before the
        // return below, because the step that ends the plan can still carry the decoding of the
        // last reply.
        if (step.decode != Reply::NONE && ok && !values.isEmpty())
            out.decoded.append(step.decode);
        if (step.estimatedTotal)
            out.estimates.append(*step.estimatedTotal);
        if (!step.next)
            return out;
        out.requests.append(*step.next);
        const auto reply = unit(*step.next);
        // No value stands for a lost reply and clears ok; an empty list is an answer without data
        // and leaves ok set.
        ok = reply.has_value();
        values = reply.value_or(QList<QVariant> {});
    }
}
} // namespace

class tst_KalderReadAllPlan : public QObject
{
    Q_OBJECT
private slots:
    void fullReadSendsEveryRequestInOrder();
    void partsCanBeLeftOut_data();
    void partsCanBeLeftOut();
    void padsStopAt216();
    void failedCountsFallBack();
    void everyReplyIsDecodedBeforeTheEnd();
    void aLostReplyIsAskedForAgain();
};

void tst_KalderReadAllPlan::fullReadSendsEveryRequestInOrder()
{
    KalderReadAllPlan plan(true, true, true);
    const Run r = run(plan, unitWith(216, { 5, 5 }));
    // One PARAMETERS, one BUTTON_NUMBER, 216 BUTTON, one SETLIST_INFO and 2 * 5 SETLIST_TRACK
    // requests make 229.
    QCOMPARE(r.requests.size(), 229);
    QCOMPARE(KalderReadAllPlan::requestCount(true, true, true, 216, 10), 229);
    QCOMPARE(r.requests.at(0), (Request { "PARAMETERS", {} }));
    QCOMPARE(r.requests.at(1), (Request { "BUTTON_NUMBER", {} }));
    for (int i = 0; i < 216; ++i)
        QCOMPARE(r.requests.at(2 + i), (Request { "BUTTON", { i } }));
    QCOMPARE(r.requests.at(218), (Request { "SETLIST_INFO", {} }));
    // With five tracks per setlist, i = 7 is setlist 1, track 2, requested at position 226.
    for (int i = 0; i < 10; ++i)
        QCOMPARE(r.requests.at(219 + i), (Request { "SETLIST_TRACK", { i / 5, i % 5 } }));
    // A first read knows no track count until SETLIST_INFO: the estimate follows the replies.
    QCOMPARE(r.estimates, (QList<int> { 2 + 216 + 1, 219 + 10 }));
}

void tst_KalderReadAllPlan::partsCanBeLeftOut_data()
{
    QTest::addColumn<bool>("params");
    QTest::addColumn<bool>("pads");
    QTest::addColumn<bool>("setlists");
    QTest::addColumn<QStringList>("commands");
    // With every part left out, the first advance() already returns no request.
    QTest::newRow("nothing") << false << false << false << QStringList {};
    QTest::newRow("parameters only") << true << false << false << QStringList { "PARAMETERS" };
    QTest::newRow("setlists only: nothing for an empty setlist")
        << false << false << true
        << QStringList { "SETLIST_INFO", "SETLIST_TRACK", "SETLIST_TRACK", "SETLIST_TRACK" };
    QTest::newRow("parameters and setlists")
        << true << false << true
        << QStringList { "PARAMETERS", "SETLIST_INFO", "SETLIST_TRACK", "SETLIST_TRACK", "SETLIST_TRACK" };
}

void tst_KalderReadAllPlan::partsCanBeLeftOut()
{
    QFETCH(bool, params);
    QFETCH(bool, pads);
    QFETCH(bool, setlists);
    QFETCH(QStringList, commands);
    KalderReadAllPlan plan(params, pads, setlists);
    // Setlist 0 has three tracks and setlist 1 none, which gives the three SETLIST_TRACK requests
    // in the rows above.
    const Run r = run(plan, unitWith(2, { 3, 0 }));
    QStringList got;
    for (const Request& request : r.requests)
        got << request.command;
    QCOMPARE(got, commands);
    QCOMPARE(plan.phase(), KalderReadAllPlan::Phase::DONE);
}

void tst_KalderReadAllPlan::padsStopAt216()
{
    KalderReadAllPlan plan(false, true, false);
    // The unit claims 300 pads, but the plan asks for indexes 0 to 215 after the one BUTTON_NUMBER
    // request.
    const Run r = run(plan, unitWith(300, {}));
    QCOMPARE(r.requests.size(), 1 + 216);
    QCOMPARE(r.requests.last(), (Request { "BUTTON", { 215 } }));
}

void tst_KalderReadAllPlan::failedCountsFallBack()
{
    // No BUTTON_NUMBER answer after every attempt: the previous read's count holds.
    // No SETLIST_INFO answer: no tracks.
    KalderReadAllPlan plan(false, true, true, 3, 12);
    // The 3 passed to the constructor is the earlier pad count, so three BUTTON requests follow
    // the failed BUTTON_NUMBER. The 12 leads to no SETLIST_TRACK request once SETLIST_INFO has
    // failed.
    const Run r = run(plan, [](const Request& request) -> std::optional<QList<QVariant>> {
        if (request.command == "BUTTON_NUMBER" || request.command == "SETLIST_INFO")
            return std::nullopt;
        return QList<QVariant> { 0, "P" };
    });
    QStringList got;
    for (const Request& request : r.requests)
        got << request.command;
    // Each unanswered count is asked for three times before the plan moves on.
    QCOMPARE(got,
        (QStringList { "BUTTON_NUMBER", "BUTTON_NUMBER", "BUTTON_NUMBER", "BUTTON", "BUTTON", "BUTTON",
            "SETLIST_INFO", "SETLIST_INFO", "SETLIST_INFO" }));
    QCOMPARE(plan.setlistInfo().setlistCount, 0);
}

void tst_KalderReadAllPlan::everyReplyIsDecodedBeforeTheEnd()
{
    KalderReadAllPlan plan(true, true, true);
    const Run r = run(plan, unitWith(2, { 1 }));
    // The track reply is the last one, so its decode arrives in the same step that has no next
    // request.
    QCOMPARE(r.decoded,
        (QList<Reply> { Reply::PARAMETERS, Reply::PAD_COUNT, Reply::PAD, Reply::PAD, Reply::SETLIST_INFO,
            Reply::SETLIST_TRACK }));
}

void tst_KalderReadAllPlan::aLostReplyIsAskedForAgain()
{
    // BUTTON 1 is lost once, the track twice; a pad answered without data is not asked again.
    QHash<QString, int> losses { { "BUTTON 1", 1 }, { "SETLIST_TRACK 0,0", 2 } };
    const Unit unit = unitWith(3, { 1 });
    KalderReadAllPlan plan(false, true, true);
    const Run r = run(plan, [&](const Request& request) -> std::optional<QList<QVariant>> {
        QStringList values;
        for (const QVariant& v : request.values)
            values << v.toString();
        // trimmed() drops the trailing space of a command without values.
        const QString key = (request.command + " " + values.join(',')).trimmed();
        // value() gives 0 for an unlisted key without inserting it, so those requests go straight
        // to the normal unit.
        if (losses.value(key) > 0) {
            --losses[key];
            return std::nullopt;
        }
        if (key == "BUTTON 2")
            return QList<QVariant> {};
        return unit(request);
    });
    QStringList got;
    for (const Request& request : r.requests)
        got << request.command + " " + (request.values.isEmpty() ? QString() : request.values.first().toString());
    // Just the first value is shown, so SETLIST_TRACK 0 stands for setlist 0, track 0: two losses
    // and then the answer, within the three attempts allowed. Commands without values keep a
    // trailing space.
    QCOMPARE(got,
        (QStringList { "BUTTON_NUMBER ", "BUTTON 0", "BUTTON 1", "BUTTON 1", "BUTTON 2", "SETLIST_INFO ",
            "SETLIST_TRACK 0", "SETLIST_TRACK 0", "SETLIST_TRACK 0" }));
    // Three pads were requested but two are decoded: pad 1 counts once despite its repeat, and pad
    // 2 came back empty.
    QCOMPARE(r.decoded,
        (QList<Reply> { Reply::PAD_COUNT, Reply::PAD, Reply::PAD, Reply::SETLIST_INFO, Reply::SETLIST_TRACK }));
}

QTEST_GUILESS_MAIN(tst_KalderReadAllPlan)
#include "tst_KalderReadAllPlan.moc"
