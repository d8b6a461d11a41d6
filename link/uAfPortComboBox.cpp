#include "link/uAfPortComboBox.h"

#include "link/uAfComPort.h"
#include "controls/uErrorReport.h"
#include "link/uSerialDevice.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QTimer>

#include <algorithm>

namespace {

TPortLister& Lister() {
    static TPortLister Instance;
    return Instance;
}

QString DescriptionOf(const QSerialPortInfo& Info) {
    QStringList Lines;
    QString Adapter = Info.description();
    if (!Info.manufacturer().isEmpty() && !Adapter.contains(Info.manufacturer()))
        Adapter += (Adapter.isEmpty() ? QString() : QStringLiteral(" — ")) + Info.manufacturer();
    if (!Adapter.isEmpty())
        Lines << Adapter;
    if (!Info.serialNumber().isEmpty())
        Lines << TAfPortComboBox::tr("Serial number %1").arg(Info.serialNumber());
    Lines << Info.systemLocation();
    return Lines.join(QLatin1Char('\n'));
}

} // namespace

bool NaturalLess(const QString& A, const QString& B) {
    qsizetype I = 0, J = 0;
    while (I < A.size() && J < B.size()) {
        if (A[I].isDigit() && B[J].isDigit()) {
            const qsizetype StartA = I, StartB = J;
            while (I < A.size() && A[I].isDigit())
                ++I;
            while (J < B.size() && B[J].isDigit())
                ++J;
            // Leading zeros aside, the longer run of digits is the larger number.
            QStringView NumberA = QStringView(A).mid(StartA, I - StartA);
            QStringView NumberB = QStringView(B).mid(StartB, J - StartB);
            while (NumberA.size() > 1 && NumberA.front() == QLatin1Char('0'))
                NumberA = NumberA.mid(1);
            while (NumberB.size() > 1 && NumberB.front() == QLatin1Char('0'))
                NumberB = NumberB.mid(1);
            if (NumberA.size() != NumberB.size())
                return NumberA.size() < NumberB.size();
            if (const int Order = NumberA.compare(NumberB); Order != 0)
                return Order < 0;
            continue;
        }
        if (A[I] != B[J])
            return A[I] < B[J];
        ++I;
        ++J;
    }
    return A.size() - I < B.size() - J;
}

TAfPortComboBox::TAfPortComboBox(QWidget* Parent) : QComboBox(Parent) {
#ifndef Q_OS_WIN
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    lineEdit()->setPlaceholderText(tr("device or path"));
    lineEdit()->installEventFilter(this);
#endif
    connect(this, &QComboBox::activated, this, &TAfPortComboBox::EntryActivated);
}

QList<TPortEntry> TAfPortComboBox::SystemPorts(bool LookForHeld) {
    if (Lister())
        return Lister()(LookForHeld);

    QList<TPortEntry> Ports;
    const QSet<QString> Held = LookForHeld ? SerialDevice::HeldByOthers() : QSet<QString>();
    const QHash<QString, QString> StableNames = SerialDevice::StableNames();
    for (const QSerialPortInfo& Info : QSerialPortInfo::availablePorts()) {
        TPortEntry Entry{Info.portName(), Info.portName(), DescriptionOf(Info), false, {}};
#ifdef Q_OS_WIN
        static const QRegularExpression ComName(QStringLiteral("^COM(\\d+)$"),
                                                QRegularExpression::CaseInsensitiveOption);
        const auto Match = ComName.match(Entry.Name);
        const int Number = Match.hasMatch() ? Match.captured(1).toInt() : 0;
        if (Number < 1 || Number > 100)
            continue;
        Entry.Caption = QStringLiteral("COM %1").arg(Number);
#endif
        const QString Device = SerialDevice::Canonical(Entry.Name);
        Entry.Busy = Held.contains(Device);
        Entry.StableName = StableNames.value(Device);
        Ports << Entry;
    }
    std::sort(Ports.begin(), Ports.end(),
              [](const TPortEntry& A, const TPortEntry& B) { return NaturalLess(A.Name, B.Name); });
    return Ports;
}

void TAfPortComboBox::SetPortLister(TPortLister NewLister) {
    Lister() = std::move(NewLister);
}

void TAfPortComboBox::SetComPort(TAfComPort* Port) {
    disconnect(FReopened);
    FComPort = Port;
    // The device may come back under another number.
    if (Port)
        FReopened = connect(Port, &TAfComPort::Reopened, this, [this] { ShowBoundPort(); });
    ShowBoundPort();
}

void TAfPortComboBox::UpdatePortList(bool LookForHeld) {
    FFilled = true;
    const QSignalBlocker Quiet(this);
    // What the user is typing stays.
    const QString Typed = isEditable() && lineEdit()->isModified() ? lineEdit()->text() : QString();
    clear();
    const QColor Grey = palette().color(QPalette::Disabled, QPalette::Text);
    for (const TPortEntry& Entry : SystemPorts(LookForHeld)) {
        addItem(Entry.Caption, Entry.Name);
        const int Row = count() - 1;
        QStringList Tip;
        if (Entry.Busy) {
            setItemData(Row, Grey, Qt::ForegroundRole);
            Tip << tr("In use by another program");
        }
        if (!Entry.Description.isEmpty())
            Tip << Entry.Description;
        if (!Entry.StableName.isEmpty())
            Tip << Entry.StableName;
        if (!Tip.isEmpty())
            setItemData(Row, Tip.join(QLatin1Char('\n')), Qt::ToolTipRole);
    }
    ShowBoundPort();
    if (!Typed.isEmpty()) {
        setEditText(Typed);
        lineEdit()->setModified(true);
    }
}

void TAfPortComboBox::ShowBoundPort() {
    const QSignalBlocker Quiet(this);
    if (!FComPort) {
        setCurrentIndex(count() > 0 ? 0 : -1);
    } else {
        const QString Name = FComPort->PortName();
        const int Row = Name.isEmpty() ? -1 : findData(Name);
        if (Row >= 0) {
            setCurrentIndex(Row);
        } else if (!Name.isEmpty() && isEditable()) {
            // A typed device path stays as typed.
            setCurrentIndex(-1);
            setEditText(Name);
        } else if (count() > 0 && !FComPort->IsOpen() && !FComPort->IsWatching()) {
            // The port follows what the picker shows, never a port the user cannot see.
            setCurrentIndex(0);
            FComPort->SetPortName(itemData(0).toString());
        } else {
            setCurrentIndex(-1);
        }
    }
    // The box tells which adapter it shows, as its entry does in the list.
    setToolTip(currentIndex() >= 0 ? itemData(currentIndex(), Qt::ToolTipRole).toString()
                                   : QString());
}

void TAfPortComboBox::showPopup() {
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
    const int Row = findText(Typed);
    PickPort(Row >= 0 ? itemData(Row).toString() : Typed);
}

void TAfPortComboBox::EntryActivated(int Index) {
    if (Index >= 0)
        PickPort(itemData(Index).toString());
}

void TAfPortComboBox::PickPort(const QString& Name) {
    if (FComPort) {
        RunGuarded([&] {
            if (FComPort->IsOpen())
                FComPort->Close();
            FComPort->SetPortName(Name);
            FComPort->Open();
        });
    }
    if (isEditable())
        lineEdit()->setModified(false);
    ShowBoundPort();
}
