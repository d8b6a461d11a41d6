// One run of kv720-cli against a repeater: open the port, poll, send, check, report.
//
// Everything goes through the exchange core, one exchange at a time, driven by the event loop:
// a command's steps are callbacks that hand the next exchange to the core. The run ends the
// event loop with its exit status.
#pragma once

#include "cli/uAnswer.h"
#include "link/uExchangeCore.h"
#include "cli/uOptions.h"
#include "cli/uProfile.h"
#include "link/uLine.h"
#include "link/uSystemClock.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QSaveFile;

// The exit statuses.
enum TExitStatus { ExitDone = 0, ExitRefused = 1, ExitUsage = 2, ExitNoAnswer = 3 };

class TCli : public QObject {
    Q_OBJECT

public:
    explicit TCli(TCliOptions Options, QObject* Parent = nullptr);
    ~TCli() override;

    // Call with the event loop running; it ends with the run's exit status.
    void Start();

private:
    using TAnswer = std::function<void(const QByteArray& Answer)>;

    bool Prepare();
    void Run();

    // Polls until the settings are read (a few tries) or fails the run.
    void Poll(std::function<void(const TSettingsLine&)> Then, int Attempt = 1);
    // One exchange; an answer that stops inside a settings line or an error report, or before
    // its prompt when UntilPrompt, is followed up to the answer window per piece.
    void Ask(const QByteArray& Command, const TExchangeTiming& Timing, bool UntilPrompt,
             TAnswer Then);
    void Complete(const QByteArray& SoFar, int Round, TAnswer Then, bool UntilPrompt);
    // Takes what the repeater sends within the answer window (or WindowMs), asking nothing.
    void Listen(TAnswer Then, int WindowMs = 0);
    void NoAnswer(const QString& What);

    void SendChanges(qsizetype Next);
    void Verify();

    void Unasked(const QByteArray& Text);
    void Monitor(const QByteArray& Text);
    void FlushMonitorLine();

    void Note(const QString& Message);
    void Fail(int Status, const QString& Message);
    void Finish(int Status);

    QString What(const TChange& Change) const;
    int LongerWait() const;
    TExchangeTiming Widened(TExchangeTiming Timing) const;

    TCliOptions FOptions;
    // The core talks to these until it goes, so they go after it.
    std::unique_ptr<TLine> FLine;
    TLine& FPort;
    TSystemClock FClock;
    TExchangeCore FCore{FPort, FClock};

    bool FDone = false;
    // Bytes that come while a follow-up listens belong to the answer.
    bool FListening = false;
    QByteArray FHeard;
    bool FConfigOffSeen = false;
    // Error reports came beside a poll's settings or unasked.
    bool FStrayReports = false;
    bool FReportsNoted = false;
    // An answer stopped in the middle and the rest did not come within the window.
    bool FBrokenOff = false;

    std::unique_ptr<QSaveFile> FProfileOut;
    QList<TChange> FChanges;
    qsizetype FSent = 0;
    std::optional<TSettingsLine> FBefore;
    // The repeater refused a change; the run ends with it once the check is done.
    QString FRefusal;

    QByteArray FMonitorLine;
    bool FSkipLineFeed = false;
    QTimer FMonitorFlush;
};
