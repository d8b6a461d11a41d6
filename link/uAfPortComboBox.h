// The port picker: lists the serial ports of the computer and opens the one the user picks
// on the bound TAfComPort. Outside Windows a device path can be typed and confirmed with
// Enter, which is how pseudo-terminals and symlinks are reached.
//
// The list is looked for when the window has shown its first frame (the walk through the
// system's devices takes tens of milliseconds) and again each time it drops down, so an adapter
// plugged in meanwhile shows up; only then is it also looked which ports other programs hold.
#pragma once

#include "link/uAfComPort.h"
#include "link/uPortList.h"

#include <QComboBox>
#include <QPointer>

class TAfPortComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit TAfPortComboBox(QWidget* Parent = nullptr);

    TAfComPort* ComPort() const { return FComPort; }
    // Binds the port; the port is set to the entry shown, so the open button opens what
    // the user sees.
    void SetComPort(TAfComPort* Port);

    // Rebuilds the list from the system and shows the bound port's entry.
    void UpdatePortList(bool LookForHeld = true);
    // True once the list has been looked for.
    bool IsFilled() const { return FFilled; }

    // Looks for the ports again, then drops the list down.
    void showPopup() override;

signals:
    void DropDown();

protected:
    void paintEvent(QPaintEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // Whether another program holds it, the adapter, its serial number, the device and its
    // stable name.
    static QString ToolTipOf(const TPortEntry& Entry);
    void EntryActivated(int Index);
    void ConfirmTyped();
    void PickPort(const QString& Name);
    void ShowBoundPort();

    QPointer<TAfComPort> FComPort;
    QMetaObject::Connection FReopened;
    bool FFilled = false;
    bool FFillQueued = false;
};
