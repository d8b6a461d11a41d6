// The conversation with one repeater, without a window: what the main window shows and what
// kv720-cli prints are two views of this.
//
// It talks through a port and a clock it is given (it writes nothing before the port is open)
// and keeps what the conversation knows: whether the repeater answers, whether it announced its
// Config switch Off, the count of the user's actions (an answer asked for before the last one
// shows nothing), which error reports are news. Requests come as calls (a poll, a change, a
// typed line); what happens comes back as signals. A change is a transaction: it is sent, its
// answer read, and when that answer holds an error report, a poll decides whether the change
// held before anyone is blamed — a line that babbles reports must not make an accepted change
// look refused.
#pragma once

#include "link/uExchangeCore.h"
#include "protocol/uReply.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// How a reply is taken.
struct TReplyUse {
    bool Echo = true;  // every line goes to the log
    bool Show = false; // its settings line is shown (SettingsRead)
    // Not echoed, but what came with it unasked is: lines that are not its settings, its
    // prompt, a report or the Config notice (a line that never falls quiet runs on).
    bool EchoUnasked = false;
};

struct TReplyOutcome {
    int Reports = 0;        // error reports it ended
    bool Settings = false;  // it held a settings line
    bool ConfigOff = false; // it held the notice that the Config switch is Off
};

// What one reading (a poll, asked again while its answer does not read) brought.
struct TReading {
    QByteArray Answer; // the last answer, whole
    std::optional<TSettingsLine> Settings;
    std::optional<TReplyReport> Report; // the first error report of the answer
    // The answer stopped inside a line and the rest did not come within the answer window, or
    // had not come after the most pieces an answer is followed for (Endless).
    bool BrokenOff = false;
    bool Endless = false; // the line never stopped sending
    bool Readable() const { return Settings && Settings->Settings; }
};

struct TChangeResult {
    enum TVerdict {
        Held,       // answered without a report, or the poll after its report reads it held
        Refused,    // a report, and the poll reads another value
        Unverified, // a report, and the poll after it read nothing
        Unanswered, // nothing but prompts and line ends came
    };
    TVerdict Verdict = Unanswered;
    std::string Command;                // without its carriage return
    QString Text;                       // the change as the caller named it
    std::optional<TReplyReport> Report; // the first report of its answer
    std::optional<TReading> Check;      // the poll that decided, when a report called for one
};

// A report as the user is shown it: its lines, each after a CR, from the first blank on.
QString ReportText(const TReplyReport& Report);

// The colour a logged line gets: what went out, what came, an error report.
enum class TTraffic { Sent, Received, Report };

class TRepeaterLink : public QObject {
    Q_OBJECT

public:
    TRepeaterLink(TLinkPort& Port, TLinkClock& Clock, QObject* Parent = nullptr);
    ~TRepeaterLink() override;

    // Another port or clock (tests): whatever runs is dropped.
    void Rewire(TLinkPort& Port, TLinkClock& Clock);
    // How long the repeater gets to begin an answer (100 ms unless a slower line asks more).
    void SetAnswerWindow(qint64 Ms) { FAnswerWindow = Ms; }
    qint64 AnswerWindow() const { return FAnswerWindow; }
    // A reading whose answer came but did not read is asked this many times in all.
    void SetReadAttempts(int Attempts) { FReadAttempts = Attempts; }

    // --- What the holder of the port tells ---
    void PortOpened();
    void PortClosed();
    void DataArrived();

    // --- Requests ---
    // The presence poll: dropped while the user types into a field or the line is busy.
    void Poll();
    // One reading, not dropped; Then gets it once the answer is in.
    void Read(std::function<void(const TReading&)> Then);
    // Sends Command (a carriage return is added) as a change transaction; Text names it for
    // the user. ChangeDone tells the verdict, and so does Then, when given.
    void Change(const std::string& Command, const QString& Text,
                std::function<void(const TChangeResult&)> Then = {});
    // A line typed by the user, sent as it stands once the line is free; what comes back is
    // unasked text. Throws the port's write error when the port is closed.
    void SendLine(const QByteArray& Line);
    // Listens for WindowMs without asking anything; comes before anything queued.
    void Listen(qint64 WindowMs, std::function<void(const QByteArray&)> Then);
    // Drops whatever runs or waits; nothing more goes out until the next request.
    void Stop();
    // Nothing more goes out, for good (a stop signal): what runs ends; a request that would
    // write ends at once without an answer (a reading empty, a change unanswered).
    void Halt() { FCore->Halt(); }

    // Every action of the user's on a setting: an answer asked for before it shows nothing.
    void UserActed() { ++FUserActions; }
    // The user types into a field whose command goes out when they leave it: no poll meanwhile.
    void SetEditing(bool Editing) { FEditing = Editing; }
    // The user changed a setting or opened the port: a report seen before may be news again.
    void ForgetReports() { FShown.clear(); }

    // Reads Text as the repeater's words, used as Use says; Times tells when its bytes were
    // read (none: now).
    TReplyOutcome ProcessReply(const QByteArray& Text, const TReplyUse& Use,
                               const TReadTimes* Times = nullptr);
    // The wall-clock time (ms since the epoch) of a time of the link's clock.
    qint64 WallTime(qint64 At) const;

    // --- What it knows ---
    // The repeater did not answer the last exchange, or nothing was heard since the port opened.
    bool NoReply() const { return FNoReply; }
    bool Editing() const { return FEditing; }
    // An "M[99]" came and the repeater has not fallen silent since.
    bool ConfigOffSeen() const { return FConfigOffSeen; }
    // An "M[99]" came since the port was opened.
    bool ConfigOffHeard() const { return FConfigOffHeard; }
    bool Busy() const { return FCore->Busy(); }
    TExchangeCore& Core() { return *FCore; }

signals:
    // A line for the log (a command with its carriage return, a line of the repeater's), with
    // the link clock's time it went out or its first byte was read. A line that comes in
    // pieces (over several reads or answers) is told once, whole, when its end has come.
    void Traffic(const QByteArray& Line, TTraffic Kind, qint64 At);
    // Bytes nobody asked for, as they came, before they are read.
    void Unasked(const QByteArray& Text);
    // A settings line to show: the answer of a poll asked after the user's last action, while
    // the repeater is known to answer.
    void SettingsRead(const TSettingsLine& Reading);
    // An error report that is news (a report seen already is only logged); AfterTypedLine: it
    // came after a line the user typed.
    void ReportArrived(const TReplyReport& Report, bool AfterTypedLine);
    void ChangeDone(const TChangeResult& Result);
    // A poll found the repeater silent after it had answered, and it had not announced its
    // Config switch Off; not while the port itself is lost.
    void RepeaterLost();
    // The repeater answers, or falls silent (NoReply changed).
    void StateChanged();
    // A write failed; the message is for the user.
    void WriteFailed(const QString& Message);

private:
    struct TTransaction;
    // Bytes as they were received, with the times of their reads.
    struct TReceived {
        QByteArray Bytes;
        TReadTimes Times;
        bool Endless = false; // followed for the most pieces, and still going
        void Append(const TReceived& More) {
            Times.Append(More.Times, Bytes.size());
            Bytes += More.Bytes;
        }
    };
    using TThen = std::function<void(const TReceived&, bool BrokenOff)>;
    // A received line whose end has not come yet.
    struct TOpenLine {
        QByteArray Text;
        qint64 At = 0;
        bool Echo = false;
        TTraffic Kind = TTraffic::Received;
    };

    void Wire();
    TExchangeTiming Widened(TExchangeTiming Timing) const;
    // One exchange whose answer, when it stops in the middle (or before its prompt when
    // UntilPrompt), is followed for another answer window, a few times at most.
    void Ask(const QByteArray& Command, const TExchangeTiming& Timing, bool UntilPrompt,
             std::function<void()> BeforeWrite, bool Droppable, bool Next, TThen Then);
    void Follow(TReceived SoFar, int Round, bool UntilPrompt, TThen Then);
    void ListenFor(qint64 WindowMs, std::function<void(const TReceived&)> Then);
    // Droppable: a presence poll, dropped when the line is busy; Next: before what waits.
    void ReadOnce(int Attempt, bool Droppable, bool Next,
                  std::function<void(const TReading&)> Then);
    void PollAnswered(const TReceived& Answer, bool Current);
    void ChangeAnswered(const std::shared_ptr<TTransaction>& Change, const TReceived& Answer);
    void Decide(const std::shared_ptr<TTransaction>& Change, TChangeResult::TVerdict Verdict);
    void UnaskedArrived(const QByteArray& Text);
    // Whether its lines are to be logged besides what Use logs: a report that is no news.
    bool Report(const TReplyReport& Report, const TReplyUse& Use);
    // One received line for the log; a line without its end stays open for the next piece.
    void LogReceived(const TReplyLine& Line, bool First, bool Echo, TTraffic Kind, qint64 At);
    void CloseOpenLine();
    void SetWallOffset();

    TLinkPort* FPort;
    TLinkClock* FClock;
    std::unique_ptr<TExchangeCore> FCore;
    qint64 FAnswerWindow = 100;
    int FReadAttempts = 1;

    bool FNoReply = true;
    bool FEditing = false;
    bool FConfigOffSeen = false;
    bool FConfigOffHeard = false;
    quint64 FUserActions = 0;
    // Reports shown already, as their text.
    QSet<QString> FShown;
    // Reports of the change whose answer or check runs now.
    std::shared_ptr<TTransaction> FCollecting;
    // What arrives unasked now answers a line the user typed.
    bool FAfterTypedLine = false;
    // A follow-up listens: unasked bytes belong to the answer.
    bool FListening = false;
    TReceived FHeard;
    std::optional<TOpenLine> FOpenLine;
    qint64 FWallOffset = 0; // the wall clock's time at the link clock's zero
    std::shared_ptr<bool> FAlive;
};
