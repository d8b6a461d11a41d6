// The port picker: lists the serial ports of the computer and opens the one the user picks
// on the bound TAfComPort. Outside Windows a device path can be typed and confirmed with
// Enter, which is how pseudo-terminals and symlinks are reached.
#pragma once

#include <QComboBox>
#include <QList>
#include <QPointer>

#include <functional>

class TAfComPort;

struct TPortEntry {
    QString Name;        // what TAfComPort::SetPortName takes: "COM3", "ttyUSB0"
    QString Caption;     // what the list shows: "COM 3", "ttyUSB0"
    QString Description; // shown as the entry's tool tip
    bool Busy = false;   // another program holds it open
};

using TPortLister = std::function<QList<TPortEntry>()>;

class TAfPortComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit TAfPortComboBox(QWidget* Parent = nullptr);

    TAfComPort* ComPort() const { return FComPort; }
    // Binds the port; the port is set to the entry shown, so the open button opens what
    // the user sees.
    void SetComPort(TAfComPort* Port);

    // Rebuilds the list from the system and shows the bound port's entry.
    void UpdatePortList();

    // The ports of this computer, in the order they are listed.
    static QList<TPortEntry> SystemPorts();
    // Tests list ports of their own; an empty lister restores the system's.
    static void SetPortLister(TPortLister Lister);

signals:
    void DropDown();

protected:
    void showPopup() override;
    void keyPressEvent(QKeyEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void EntryActivated(int Index);
    void ConfirmTyped();
    void PickPort(const QString& Name);
    void ShowBoundPort();

    QPointer<TAfComPort> FComPort;
};
