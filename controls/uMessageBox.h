// Every message box of the program goes through here, so that tests can see and answer them
// in one place. Texts are shown as they are: markup in them is not interpreted.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <functional>

struct TMessage {
    QPointer<QWidget> Owner; // none: the application owns the box
    QMessageBox::Icon Icon = QMessageBox::Information;
    QString Caption;
    QString Text;
};

// A modal box with an OK button; returns once the user has closed it.
void ShowMessageBox(const TMessage& Message);
// The same box, but returns at once; Closed runs once the box has gone, by any means (also
// with its owner).
void OpenMessageBox(const TMessage& Message, std::function<void()> Closed = {});

// Makes and drops one box, so that the first real one comes at once.
void PrepareMessageBoxes();

// Tests take the user's place: the hook gets every box instead of the screen and calls Closed
// when it "presses OK" (at once or later; for ShowMessageBox, Closed does nothing). Returns
// the previous hook (empty: real boxes).
using TMessageBoxHook = std::function<void(const TMessage& Message, std::function<void()> Closed)>;
TMessageBoxHook SetMessageBoxHook(TMessageBoxHook Hook);
