// The link's message boxes: never more than one open; the others wait their turn.
//
// Which report is news is the repeater link's to decide; here a box only waits until the open
// one has gone, whatever closed it (its button, Escape, the window manager, its owner).
#pragma once

#include "controls/uMessageBox.h"

#include <QString>

#include <deque>
#include <memory>

class TLinkBoxes {
public:
    TLinkBoxes();
    ~TLinkBoxes();
    TLinkBoxes(const TLinkBoxes&) = delete;
    TLinkBoxes& operator=(const TLinkBoxes&) = delete;

    // Shown now, or once the open box has gone. Once: not when the same text is open or
    // waiting already.
    void Owe(const TMessage& Message, bool Once = false);

    bool IsOpen() const { return FOpen; }
    qsizetype Waiting() const { return static_cast<qsizetype>(FWaiting.size()); }

private:
    bool IsWaiting(const QString& Text) const;
    void Show(const TMessage& Message);
    void Closed();

    bool FOpen = false;
    QString FOpenText;
    std::deque<TMessage> FWaiting;
    // The box's closing may come after this object has gone.
    std::shared_ptr<TLinkBoxes*> FSelf;
};
