// The port picker: lists the serial ports of the computer and opens the one the user picks
// on the bound TAfComPort. Outside Windows a device path can be typed and confirmed with
// Enter, which is how pseudo-terminals and symlinks are reached.
//
// The list is looked for when the window has shown its first frame (the walk through the
// system's devices takes tens of milliseconds) and again each time it drops down, so an adapter
// plugged in meanwhile shows up; only then is it also looked which ports other programs hold.
#pragma once

#include <QComboBox>
#include <QList>
#include <QPointer>

#include <functional>

class TAfComPort;

struct TPortEntry {
    QString Name;        // what TAfComPort::SetPortName takes: "COM3", "ttyUSB0"
    QString Caption;     // what the list shows: "COM 3", "ttyUSB0"
    QString Description; // shown as the entry's tool tip: adapter, maker, serial number
    bool Busy = false;   // another program holds it open
    QString StableName;  // /dev/serial/by-id/… where the system has one, also in the tool tip
};

// "ttyS2" before "ttyS10": runs of digits compare by their value. (QCollator does the same,
// but wakes up ICU's collation for a handful of device names.)
bool NaturalLess(const QString& A, const QString& B);

// LookForHeld: also find out which ports other programs hold (slower).
using TPortLister = std::function<QList<TPortEntry>(bool LookForHeld)>;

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

    // The ports of this computer, in the order they are listed.
    static QList<TPortEntry> SystemPorts(bool LookForHeld = true);
    // Tests list ports of their own; an empty lister restores the system's.
    static void SetPortLister(TPortLister Lister);

    // Looks for the ports again, then drops the list down.
    void showPopup() override;

signals:
    void DropDown();

protected:
    void paintEvent(QPaintEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void EntryActivated(int Index);
    void ConfirmTyped();
    void PickPort(const QString& Name);
    void ShowBoundPort();

    QPointer<TAfComPort> FComPort;
    QMetaObject::Connection FReopened;
    bool FFilled = false;
    bool FFillQueued = false;
};
