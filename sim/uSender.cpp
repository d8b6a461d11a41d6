/*
 * Schedules the bytes written on one simulated line. The Queue functions build a TMessage, and
 * Queue1 appends it with its final piece end. Head fixes when the front piece starts, based on
 * LineFree. Due hands out the bytes whose deadlines have passed, and Consumed advances by what the
 * caller wrote and moves LineFree when a piece completes. The caller loops over Due, the write,
 * Consumed, and a sleep until NextDue. Only the front message is ever offered, so two messages
 * never interleave on the line.
 */
#include "sim/uSender.h"

#include <algorithm>

std::vector<std::size_t> SplitPoints(std::size_t Size) {
    std::vector<std::size_t> Points;
    // The candidates are min(3, Size-1) and Size/2, each kept only when strictly inside the
    // message and not already present. So 10 bytes split at {3, 5}, 4 bytes at {2, 3}, and 2 bytes
    // only at {1}. Sizes 0 and 1 are not split at all: for 0, Size-1 wraps around, min gives 3,
    // and 3 is then rejected.
    for (std::size_t At : {std::min<std::size_t>(3, Size - 1), Size / 2})
        if (At > 0 && At < Size && std::find(Points.begin(), Points.end(), At) == Points.end())
            Points.push_back(At);
    std::sort(Points.begin(), Points.end());
    return Points;
}

void TSender::QueueAnswer(std::string Bytes, TClock::time_point Now, TClock::duration Late,
                          TClock::duration Gap) {
    TMessage M;
    // Without a gap the answer stays one piece, and Queue1 adds its only end.
    if (Gap > TClock::duration::zero()) {
        M.Ends = SplitPoints(Bytes.size());
        M.Gap = Gap;
    }
    M.Bytes = std::move(Bytes);
    M.NotBefore = Now + Late;
    M.Paced = PaceAnswers;
    Queue1(std::move(M));
}

void TSender::QueuePaced(std::string Bytes, TClock::time_point Now, bool Logged) {
    TMessage M;
    M.Bytes = std::move(Bytes);
    M.NotBefore = Now;
    M.Logged = Logged;
    Queue1(std::move(M));
}

void TSender::QueueUnasked(std::string Bytes, TClock::time_point Now) {
    TMessage M;
    M.Bytes = std::move(Bytes);
    M.NotBefore = Now;
    M.Paced = PaceAnswers;
    M.Logged = false;
    Queue1(std::move(M));
}

void TSender::QueueBurst(std::string Bytes, TClock::time_point Now, bool Logged) {
    TMessage M;
    M.Bytes = std::move(Bytes);
    M.NotBefore = Now;
    M.Paced = false;
    M.Logged = Logged;
    Queue1(std::move(M));
}

void TSender::Queue1(TMessage Message) {
    // Empty messages are dropped. As a result every queued message has at least one byte, and its
    // Ends holds at least the end of the whole message as the last entry.
    if (Message.Bytes.empty())
        return;
    Message.Ends.push_back(Message.Bytes.size());
    Queue.push_back(std::move(Message));
}

std::size_t TSender::PieceBegin(const TMessage& M) const {
    // Piece k starts where piece k-1 ended, and the first piece starts at byte 0.
    return M.Piece == 0 ? 0 : M.Ends[M.Piece - 1];
}

TSender::TMessage* TSender::Head() {
    if (Queue.empty())
        return nullptr;
    TMessage& M = Queue.front();
    // A message starts once the line is free, and an idle line was free long ago, so it starts
    // when it was queued (Late after, for an answer). A later piece waits out the gap.
    if (!M.PieceStart)
        M.PieceStart = M.Piece == 0 ? std::max(M.NotBefore, LineFree) : LineFree + M.Gap;
    return &M;
}

std::string_view TSender::Due(TClock::time_point Now) {
    TMessage* M = Head();
    if (!M || Now < *M->PieceStart)
        return {};
    const std::size_t Begin = PieceBegin(*M);
    const std::size_t End = M->Ends[M->Piece];
    std::size_t DueEnd = End;
    if (M->Paced) {
        // Byte i of the piece leaves at PieceStart + i byte times.
        const auto Elapsed = Now - *M->PieceStart;
        // The count includes the byte whose deadline is exactly PieceStart. For example, 3.5 ms
        // into a paced piece, with ByteTime of about 1.04 ms, 3 + 1 = 4 bytes are due, capped at
        // the piece's end.
        const auto Count = static_cast<std::size_t>(Elapsed / ByteTime) + 1;
        DueEnd = std::min(End, Begin + Count);
    }
    // Sent has reached the due end, so the next byte's deadline has not come yet.
    if (DueEnd <= M->Sent)
        return {};
    // The view points into the front message's Bytes. Use it before calling Consumed, which may
    // move those bytes out and pop the message.
    return std::string_view(M->Bytes).substr(M->Sent, DueEnd - M->Sent);
}

void TSender::Consumed(std::size_t Count, TClock::time_point Now) {
    if (Queue.empty() || Count == 0)
        return;
    TMessage& M = Queue.front();
    // Count may be less than Due offered when the terminal was full, and the rest is offered again
    // by the next Due.
    M.Sent += Count;
    const std::size_t End = M.Ends[M.Piece];
    if (M.Sent < End)
        return;
    // The piece is out: the line is busy until its last byte has been clocked out.
    if (M.Paced) {
        const auto Length = static_cast<TClock::rep>(End - PieceBegin(M));
        // Usually the line frees at the piece's own end, counted from its start. For example, take
        // a 4-byte piece started at t0 with Slack 2 ms, whose last byte is written 1.5 ms after
        // its deadline at t0 + 3 byte times. Then Now + ByteTime - Slack is t0 + 4 byte times -
        // 0.5 ms, so the line still frees at t0 + 4 byte times. A write later than Slack after the
        // deadline pushes LineFree later instead.
        LineFree = std::max(*M.PieceStart + Length * ByteTime, Now + ByteTime - Slack);
    } else {
        // Unpaced bytes have no deadline, so the line counts as free as soon as they are written.
        LineFree = Now;
    }
    ++M.Piece;
    // Head computes the next piece's start afresh from the new LineFree, adding the message's Gap.
    M.PieceStart.reset();
    if (M.Piece < M.Ends.size())
        return;
    if (M.Logged)
        Finished.push_back(std::move(M.Bytes));
    Queue.pop_front();
}

std::optional<TClock::time_point> TSender::NextDue() {
    TMessage* M = Head();
    if (!M)
        return std::nullopt;
    // An unpaced piece is wholly due from its start, and its start also stands as the wake-up time
    // while the terminal is full.
    if (!M->Paced)
        return *M->PieceStart;
    const auto InPiece = static_cast<TClock::rep>(M->Sent - PieceBegin(*M));
    // This is the deadline of the next unsent byte. Sent - begin bytes of the piece are out, so
    // byte number (Sent - begin) is due that many byte times after PieceStart.
    return *M->PieceStart + InPiece * ByteTime;
}

std::vector<std::string> TSender::TakeFinished() {
    std::vector<std::string> Out;
    Out.swap(Finished);
    return Out;
}

void TSender::Clear() {
    // LineFree keeps its value, so a message queued right after still starts no earlier than the
    // end of the last byte written.
    Queue.clear();
    Finished.clear();
}
