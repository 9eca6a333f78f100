#pragma once

#include <QtGlobal>

#include <optional>

// The memory-location recalls of GOTO presses on their way to Pro Tools. The
// newest recall counts from the press until Pro Tools reports a position after
// it landed (or it failed): until then a further press counts from where it
// goes. The last recall told "not sent" for want of an answer is watched for,
// since a held Pro Tools may still perform it: the cursor landing on its start
// carries its press out after all. A plain value type: the bridge guards it.
class RecallWatch
{
public:
    using PressId = quint64;

    // A press asks for the recall of `number`: the id its answer names.
    quint64 asked(int number);
    // The asked recall goes out: where the cursor lands tells of it now, not of
    // a recall told lost before it.
    void goingOut();
    // The recall `id` moved Pro Tools: the next position report ends it.
    void landed(quint64 id);
    // The recall `id` ended unmoved (refused, or unanswered).
    void ended(quint64 id);
    // The recall of `number` at `start`, told "not sent" as `press`, was not
    // answered: Pro Tools may still perform it.
    void unanswered(PressId press, int number, qint64 start);
    // Where the newest recall goes while it counts.
    std::optional<int> movingTo() const;

    struct Late
    {
        PressId press = 0;
        int number = 0;
    };
    // Pro Tools reports `position`: the newest landed recall stops counting, and
    // an unanswered recall whose start this is was performed after all.
    std::optional<Late> positionReported(qint64 position);
    // The markers went: no recall counts.
    void markersGone();
    // The link was lost: nothing sent before it is watched for.
    void linkLost();

private:
    struct Newest
    {
        bool counts = false;
        bool landed = false;
        int number = 0;
        quint64 id = 0;
    };
    struct Unanswered
    {
        bool watched = false;
        PressId press = 0;
        int number = 0;
        qint64 start = 0;
    };
    Newest m_newest;
    Unanswered m_unanswered;
};
