/*
 * Shows the link's message boxes one at a time. Owe opens a message at once or appends it to
 * FWaiting. When the open box goes, its close callback runs Closed, which shows the oldest waiting
 * message.
 */
#include "ui/main/uLinkBoxes.h"

#include <algorithm>

TLinkBoxes::TLinkBoxes() : FSelf(std::make_shared<TLinkBoxes*>(this)) {}

// Clearing the shared pointer means a close callback that arrives after destruction finds null and
// calls nothing.
TLinkBoxes::~TLinkBoxes() {
    *FSelf = nullptr;
}

void TLinkBoxes::Owe(const TMessage& Message, bool Once) {
    if (Once && ((FOpen && FOpenText == Message.Text) || IsWaiting(Message.Text)))
        return;
    if (FOpen)
        FWaiting.push_back(Message);
    else
        Show(Message);
}

bool TLinkBoxes::IsWaiting(const QString& Text) const {
    return std::any_of(FWaiting.begin(), FWaiting.end(),
                       [&](const TMessage& Waiting) { return Waiting.Text == Text; });
}

void TLinkBoxes::Show(const TMessage& Message) {
    FOpen = true;
    FOpenText = Message.Text;
    OpenMessageBox(Message, [Self = std::weak_ptr<TLinkBoxes*>(FSelf)] {
        if (const auto Boxes = Self.lock(); Boxes && *Boxes)
            (*Boxes)->Closed();
    });
}

void TLinkBoxes::Closed() {
    FOpen = false;
    if (FWaiting.empty())
        return;
    const TMessage Next = FWaiting.front();
    FWaiting.pop_front();
    Show(Next);
}
