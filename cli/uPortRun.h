// One repeater's part of a kv720-cli run: open its port, read, change, check, and keep an honest
// account of what happened.
//
// The conversation is the repeater link's (link/uRepeaterLink), the same the window shows: its
// readings, its change transactions (a report in a change's answer is checked by a poll before
// the change is blamed), its presence. Here its events become lines of text and JSON. A run's
// steps are callbacks driven by the event loop; many runs share the one loop (one link each),
// and each ends by telling Finished, with its outcome filled in.
#pragma once

#include "cli/uAnswer.h"
#include "cli/uOptions.h"
#include "cli/uProfile.h"
#include "link/uLine.h"
#include "link/uRepeaterLink.h"
#include "link/uSystemClock.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

// The exit statuses, in the order a whole run takes the highest of its ports'.
enum TExitStatus { ExitDone = 0, ExitRefused = 1, ExitUsage = 2, ExitNoAnswer = 3 };

struct TFieldPair {
    int Field;
    std::optional<qint64> First; // before (none: not known), or the repeater's value
    qint64 Second;               // after, or the profile's value
};

struct TPortOutcome {
    QString Port;
    int Status = -1;                       // -1 while it runs
    std::optional<TSettingsLine> Settings; // the last settings read
    // set, apply: the fields the repeater holds as sent, read back or answered without a
    // report (before, after).
    QList<TFieldPair> Changed;
    // Sent without a usable answer: the repeater may hold either (before, sent).
    QList<TFieldPair> Unknown;
    // A change went out after Settings was read.
    bool SettingsStale = false;
    QList<TFieldPair> Differs; // check: the repeater's value, the profile's
    // Commands of set and apply, as "Baud=19200 (B19200)".
    QStringList Answered;
    QStringList Unanswered; // sent, without a usable answer
    QStringList NotSent;
    QString Error; // what went wrong, for the user (lines joined by \n)
    bool Sent() const { return !Answered.isEmpty() || !Unanswered.isEmpty(); }
};

class TPortRun : public QObject {
    Q_OBJECT

public:
    TPortRun(const TCliOptions& Options, const QString& Port, const QList<TChange>& Changes,
             QObject* Parent = nullptr);
    // On a line and a clock of the caller's (tests); the run keeps the line, not the clock.
    TPortRun(const TCliOptions& Options, std::unique_ptr<TLine> Line, TLinkClock& Clock,
             const QList<TChange>& Changes, QObject* Parent = nullptr);
    ~TPortRun() override;

    void Start();
    // Sends no new command; the exchange that runs ends, then the run reports what it got.
    void Stop(const QString& Why);
    const TPortOutcome& Outcome() const { return FOutcome; }
    bool IsDone() const { return FDone; }

    // Text for standard output, and messages for the user (one line each, without the
    // program's name), as they come.
    std::function<void(const QString& Text)> OnOut;
    std::function<void(const QString& Message)> OnNote;
    // Where save writes the profile (empty: standard output).
    QString SaveTo;

signals:
    void Finished();

private:
    // Unsure: answered with a report, and no reading after it told whether it held.
    enum class TSent { Not, Answered, Unanswered, Unsure };

    void Wire();
    void Run();

    // Reads the settings (a few tries) or fails the run.
    void Poll(std::function<void(const TSettingsLine&)> Then);
    void PollFailed(const TReading& Reading);
    void NoAnswer(const QString& What);

    void SendChanges(qsizetype Next);
    void ChangeDone(qsizetype Next, const TChange& Change, const TChangeResult& Result);
    void Verify(const TSettingsLine& After);
    void Check(const TSettingsLine& Reading);
    void Save(const TSettingsLine& Reading);

    void Monitor(const QByteArray& Text);
    void FlushMonitorLine();
    QString Stamp() const;

    void Out(const QString& Text);
    void Note(const QString& Message);
    void Fail(int Status, const QString& Message);
    void TakeAccount();
    void Finish(int Status);

    QString What(const TChange& Change) const;
    int LongerWait() const;
    // The field as the repeater held it before the changes, when it was read.
    std::optional<qint64> Before(const TChange& Change) const;
    // A reading came: it is what the repeater holds now.
    void Read(const TSettingsLine& Reading);
    // What the user is told of the changes when the run ends before their read-back.
    void TellUnverified();

    TCliOptions FOptions;
    TPortOutcome FOutcome;
    // The link talks to these until it goes, so they go after it.
    std::unique_ptr<TLine> FLine;
    TLine& FPort;
    TSystemClock FOwnClock;
    TLinkClock& FClock;
    TRepeaterLink FLink;
    qint64 FAskedAt = 0; // when the request that runs was made, on FClock

    bool FDone = false;
    bool FStopping = false;
    QString FStopReason;
    bool FReportsNoted = false;
    bool FVerified = false; // the changes were read back

    QList<TChange> FChanges;
    QList<TSent> FSent;
    std::optional<TSettingsLine> FBefore;
    // The repeater refused a change; the run ends with it once the check is done.
    QString FRefusal;

    QByteArray FMonitorLine;
    QString FMonitorLineAt; // its time, with --timestamps
    bool FSkipLineFeed = false;
    QTimer FMonitorFlush;
};
