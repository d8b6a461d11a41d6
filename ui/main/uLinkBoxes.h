// The link's message boxes: never more than one open, and a line that repeats its error
// reports must not bury the window under boxes.
//
// A box the user is owed (their own change refused or unanswered, the repeater gone, the port
// lost) waits for the open one to close. A report of the repeater's gets a box once; the same
// report again is only logged until the user changes a setting or opens the port again, since
// only then can it mean something new. A different report waits its turn like an owed box.
#pragma once

#include "controls/uMessageBox.h"

#include <QSet>
#include <QString>

#include <deque>
#include <memory>

class TLinkBoxes {
public:
    TLinkBoxes();
    ~TLinkBoxes();
    TLinkBoxes(const TLinkBoxes&) = delete;
    TLinkBoxes& operator=(const TLinkBoxes&) = delete;

    // Once: not when the same text is open or waiting already.
    void Owe(const TMessage& Message, bool Once = false);
    // False when the report gets no box (the caller logs it). OwnChange: it answers the user's
    // own change, which always gets its box.
    bool Report(const TMessage& Message, bool OwnChange);
    // The user changed a setting or opened the port.
    void Forget();

    bool IsOpen() const { return FOpen; }
    qsizetype Waiting() const { return static_cast<qsizetype>(FWaiting.size()); }

private:
    bool IsWaiting(const QString& Text) const;
    void Show(const TMessage& Message);
    void Closed();

    bool FOpen = false;
    QString FOpenText;
    std::deque<TMessage> FWaiting;
    QSet<QString> FShown;
    // The box's closing may come after this object has gone.
    std::shared_ptr<TLinkBoxes*> FSelf;
};
