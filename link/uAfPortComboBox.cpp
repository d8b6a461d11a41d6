/*
 * Keeps a combo box of the system's serial ports in step with one bound TAfComPort. The list is
 * filled from SystemPorts on demand: once by a zero-delay timer after the first paint, and again
 * before every drop-down. Each rebuild ends in ShowBoundPort, which selects the port's current
 * name or, when the port is idle and its name is not listed, points the port at the first entry. A
 * pick, either an activated entry or text confirmed with Enter, goes through PickPort, which
 * closes, renames and reopens the port inside RunGuarded. Signals are blocked while the box
 * changes itself.
 */
#include "link/uAfPortComboBox.h"

#include "controls/uErrorReport.h"
#include "link/uAfComPort.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

// The box is editable only outside Windows. NoInsert keeps a typed path from becoming a list
// entry, and the filter on the line edit catches Enter before the line edit acts on it.
TAfPortComboBox::TAfPortComboBox(QWidget* Parent) : QComboBox(Parent) {
#ifndef Q_OS_WIN
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    lineEdit()->setPlaceholderText(tr("device or path"));
    lineEdit()->installEventFilter(this);
#endif
    connect(this, &QComboBox::activated, this, &TAfPortComboBox::EntryActivated);
}

// The manufacturer is added only when the adapter text lacks it. For example, adapter "USB Serial"
// with manufacturer "Maker" gives "USB Serial — Maker", while adapter "Maker USB" stays as it is.
// Empty fields add no line, so an entry with nothing known yields an empty tip.
QString TAfPortComboBox::ToolTipOf(const TPortEntry& Entry) {
    QStringList Lines;
    if (Entry.Busy)
        Lines << tr("In use by another program");
    QString Adapter = Entry.Adapter;
    if (!Entry.Manufacturer.isEmpty() && !Adapter.contains(Entry.Manufacturer))
        Adapter += (Adapter.isEmpty() ? QString() : QStringLiteral(" — ")) + Entry.Manufacturer;
    if (!Adapter.isEmpty())
        Lines << Adapter;
    if (!Entry.SerialNumber.isEmpty())
        Lines << tr("Serial number %1").arg(Entry.SerialNumber);
    if (!Entry.Device.isEmpty())
        Lines << Entry.Device;
    if (!Entry.StableName.isEmpty())
        Lines << Entry.StableName;
    return Lines.join(QLatin1Char('\n'));
}

void TAfPortComboBox::SetComPort(TAfComPort* Port) {
    // Dropping the old connection first keeps a port that was bound before from still updating
    // this box.
    disconnect(FReopened);
    FComPort = Port;
    // The device may come back under another number.
    if (Port)
        FReopened = connect(Port, &TAfComPort::Reopened, this, [this] { ShowBoundPort(); });
    ShowBoundPort();
}

void TAfPortComboBox::UpdatePortList(bool LookForHeld) {
    // Set before the walk, so a first fill still queued by paintEvent skips itself once a
    // drop-down has filled the list.
    FFilled = true;
    const QSignalBlocker Quiet(this);
    // What the user is typing stays.
    const QString Typed = isEditable() && lineEdit()->isModified() ? lineEdit()->text() : QString();
    clear();
    const QColor Grey = palette().color(QPalette::Disabled, QPalette::Text);
    for (const TPortEntry& Entry : SystemPorts(LookForHeld)) {
        addItem(Entry.Caption, Entry.Name);
        const int Row = count() - 1;
        if (Entry.Busy)
            setItemData(Row, Grey, Qt::ForegroundRole);
        if (const QString Tip = ToolTipOf(Entry); !Tip.isEmpty())
            setItemData(Row, Tip, Qt::ToolTipRole);
    }
    ShowBoundPort();
    if (!Typed.isEmpty()) {
        setEditText(Typed);
        lineEdit()->setModified(true);
    }
}

void TAfPortComboBox::ShowBoundPort() {
    const QSignalBlocker Quiet(this);
    // Measured before the selection changes, so the cursor is left alone while the user types.
    const bool Typing = isEditable() && lineEdit()->hasFocus() && lineEdit()->isModified();
    if (!FComPort) {
        setCurrentIndex(count() > 0 ? 0 : -1);
    } else {
        const QString Name = FComPort->PortName();
        // findData matches the entry's data, the port name, not its caption.
        const int Row = Name.isEmpty() ? -1 : findData(Name);
        if (Row >= 0) {
            setCurrentIndex(Row);
        } else if (!Name.isEmpty() && isEditable()) {
            // A typed device path stays as typed.
            setCurrentIndex(-1);
            setEditText(Name);
        } else if (count() > 0 && !FComPort->IsOpen() && !FComPort->IsWatching() &&
                   !FComPort->IsOpening()) {
            // The port follows what the picker shows, never a port the user cannot see.
            setCurrentIndex(0);
            // This is reached only when the port is neither open, watching nor opening, so a port
            // in use is never renamed under it.
            FComPort->SetPortName(itemData(0).toString());
        } else {
            setCurrentIndex(-1);
        }
    }
    // A name longer than the box shows its start: the scheme and the host of a network port.
    if (isEditable() && !Typing)
        lineEdit()->setCursorPosition(0);
    // The box tells which adapter it shows, as its entry does in the list.
    setToolTip(currentIndex() >= 0 ? itemData(currentIndex(), Qt::ToolTipRole).toString()
                                   : QString());
}

void TAfPortComboBox::showPopup() {
    // Emitted before the rebuild, so listeners act before the list is walked.
    emit DropDown();
    UpdatePortList();
    QComboBox::showPopup();
}

void TAfPortComboBox::paintEvent(QPaintEvent* Event) {
    QComboBox::paintEvent(Event);
    // The first fill waits for the window's first frame.
    if (!FFilled && !FFillQueued) {
        FFillQueued = true;
        QTimer::singleShot(0, this, [this] {
            if (!FFilled)
                UpdatePortList(false);
        });
    }
}

// Enter confirms a typed device; it reaches the box or its line edit, depending on which
// one holds the focus.
void TAfPortComboBox::keyPressEvent(QKeyEvent* Event) {
    if (isEditable() && (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter)) {
        ConfirmTyped();
        return;
    }
    QComboBox::keyPressEvent(Event);
}

bool TAfPortComboBox::eventFilter(QObject* Watched, QEvent* Event) {
    // Returning true consumes Enter, so neither the line edit nor the combo box handles it again.
    if (Watched == lineEdit() && Event->type() == QEvent::KeyPress) {
        const int Key = static_cast<QKeyEvent*>(Event)->key();
        if (Key == Qt::Key_Return || Key == Qt::Key_Enter) {
            ConfirmTyped();
            return true;
        }
    }
    return QComboBox::eventFilter(Watched, Event);
}

void TAfPortComboBox::ConfirmTyped() {
    const QString Typed = lineEdit()->text().trimmed();
    if (Typed.isEmpty())
        return;
    // A typed caption is matched to its entry and replaced by that entry's name. Text that matches
    // no caption, such as "/dev/pts/3", is used as the port name as it stands.
    const int Row = findText(Typed);
    PickPort(Row >= 0 ? itemData(Row).toString() : Typed);
}

void TAfPortComboBox::EntryActivated(int Index) {
    // An index of -1 means no entry and is ignored.
    if (Index >= 0)
        PickPort(itemData(Index).toString());
}

void TAfPortComboBox::PickPort(const QString& Name) {
    if (FComPort) {
        // The lambda runs at once, so capturing by reference is enough. A throw from Close,
        // SetPortName or Open is reported and does not reach Qt.
        RunGuarded([&] {
            if (FComPort->IsOpen() || FComPort->IsOpening())
                FComPort->Close();
            FComPort->SetPortName(Name);
            FComPort->Open();
        });
    }
    if (isEditable())
        lineEdit()->setModified(false);
    ShowBoundPort();
}
