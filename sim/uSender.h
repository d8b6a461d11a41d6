// What the simulator writes, and when: answers leave at the configuration line's pace
// (9600 Bd 8N1), each byte at a deadline counted from the start of its piece, so late
// wake-ups never add up to drift. Time is passed in, which keeps this free of I/O.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using TClock = std::chrono::steady_clock;

// Ten bits a byte (start, eight data, stop) at 9600 Bd.
inline constexpr auto ByteTime = std::chrono::nanoseconds(10'000'000'000 / 9600);

// Where an answer sent in pieces is cut: after its first few bytes and in its middle.
std::vector<std::size_t> SplitPoints(std::size_t Size);

class TSender {
public:
    // Paced false: answers leave as fast as the terminal takes them. A loop that writes only
    // every Slack (see TWakePlan) gives that much leeway: a piece's last byte written no later
    // than that after its deadline still frees the line on time, so the next piece does not
    // start late and back-to-back messages keep the line's pace.
    explicit TSender(bool Paced, TClock::duration Slack = {}) : PaceAnswers(Paced), Slack(Slack) {}

    // An answer starts Late after Now at the soonest; a non-zero Gap sends it in pieces that
    // far apart.
    void QueueAnswer(std::string Bytes, TClock::time_point Now, TClock::duration Late = {},
                     TClock::duration Gap = {});
    // Always at the line's pace, whatever the answers do (the flood, the switch notice).
    // Logged false keeps it out of TakeFinished.
    void QueuePaced(std::string Bytes, TClock::time_point Now, bool Logged = true);
    // At the answers' pace but unasked and kept out of TakeFinished (the error-report flood).
    void QueueUnasked(std::string Bytes, TClock::time_point Now);
    // All at once (line garbage, a batch of lines).
    void QueueBurst(std::string Bytes, TClock::time_point Now, bool Logged = true);

    // The bytes due by Now that are not written yet; tell Consumed how many were taken.
    std::string_view Due(TClock::time_point Now);
    void Consumed(std::size_t Count, TClock::time_point Now);

    // When the next byte falls due (may be now or past while the terminal is full);
    // nothing when the queue is empty.
    std::optional<TClock::time_point> NextDue();

    bool Idle() const { return Queue.empty(); }
    // Messages queued, the one being sent included.
    std::size_t Waiting() const { return Queue.size(); }
    bool Paced() const { return PaceAnswers; }

    // Messages written completely since the last call, for the log; the flood is left out.
    std::vector<std::string> TakeFinished();

    // Forgets everything queued (the line was hung up).
    void Clear();

private:
    struct TMessage {
        std::string Bytes;
        std::vector<std::size_t> Ends; // where each piece ends; the last is Bytes.size()
        TClock::time_point NotBefore;
        TClock::duration Gap{};
        bool Paced = true;
        bool Logged = true;
        std::size_t Piece = 0; // the piece being sent
        std::size_t Sent = 0;  // bytes of the message written
        std::optional<TClock::time_point> PieceStart;
    };

    void Queue1(TMessage Message);
    TMessage* Head();
    std::size_t PieceBegin(const TMessage& M) const;

    bool PaceAnswers;
    TClock::duration Slack;
    std::deque<TMessage> Queue;
    // When the line is free again: the end of the last byte written.
    TClock::time_point LineFree{};
    std::vector<std::string> Finished;
};

// How long one loop serving many lines sleeps at the least while several of them are busy.
inline constexpr auto CoalescePeriod = std::chrono::milliseconds(2);

// When one loop serving many lines wakes next. Each line's byte deadlines (and its other
// timers) are added; while two or more lines have something due before LastWake + Period,
// the loop holds until then without watching its input and serves them all at once, so that
// it wakes at most once a period however many lines are busy. A lone busy line is woken at
// its own deadlines, byte by byte, as with one line alone.
class TWakePlan {
public:
    TWakePlan(TClock::time_point LastWake, TClock::time_point Now,
              TClock::duration Period = CoalescePeriod)
        : Soon(LastWake + Period), Now(Now) {}

    void Add(std::optional<TClock::time_point> LineWake) {
        if (!LineWake)
            return;
        if (!Earliest || *LineWake < *Earliest)
            Earliest = LineWake;
        if (*LineWake < Soon)
            ++DueSoon;
    }

    // True: sleep until At() deaf to input, then look at everything without waiting.
    bool Hold() const { return DueSoon > 1 && Now < Soon; }
    // When to wake; nothing: only when input comes.
    std::optional<TClock::time_point> At() const { return Hold() ? Soon : Earliest; }

private:
    TClock::time_point Soon;
    TClock::time_point Now;
    std::optional<TClock::time_point> Earliest;
    int DueSoon = 0;
};
