/*
 * Implements the spin arrows and the base of the numeric edits. TUpDown keeps a counter in a range
 * and emits Clicked only when a press, or a timer repeat while the button is held, moves it.
 * TMyCustomNumEdit turns each Clicked into the derived class's StepValue. Keys pass CharacterOf
 * and CharacterAllowed before QLineEdit sees them, and arrow and page keys step instead of moving
 * the caret. FEventModifiers carries the modifiers of the event being handled, so CtrlHeld answers
 * for that event. Leaving the field runs CheckValue, and a refusal takes the focus back.
 */
#include "controls/uCustomNumEdit.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

// --- The up-down ---

namespace {
// The first repeat comes 400 ms after the press, and later ones every 60 ms. Repeat shortens the
// interval, and each new press restarts it at 400.
constexpr int FirstRepeatMs = 400;
constexpr int RepeatMs = 60;
} // namespace

TUpDown::TUpDown(QWidget* Parent) : QWidget(Parent) {
    // The arrows never take the focus; UpDownClick hands it to the edit instead.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    connect(&FRepeat, &QTimer::timeout, this, &TUpDown::Repeat);
}

void TUpDown::SetRange(int Min, int Max) {
    FMin = Min;
    // Max is raised to Min when smaller, so the range is never empty: SetRange(5, 2) gives 5..5,
    // and the position is clamped into it.
    FMax = std::max(Min, Max);
    FPosition = std::clamp(FPosition, FMin, FMax);
}

QSize TUpDown::sizeHint() const {
    // The width follows the style's scroll bar thickness. The height of 20 is only a hint, because
    // PlaceUpDown sets the real geometry.
    return {style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this), 20};
}

QRect TUpDown::ArrowRect(TUpDownDirection Direction) const {
    // For an odd height the lower arrow gets the extra row: a height of 21 gives 10 rows up and 11
    // down.
    const int Half = height() / 2;
    return Direction == TUpDownDirection::Up ? QRect(0, 0, width(), Half)
                                             : QRect(0, Half, width(), height() - Half);
}

void TUpDown::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    for (const auto Direction : {TUpDownDirection::Up, TUpDownDirection::Down}) {
        QStyleOption Option;
        Option.initFrom(this);
        Option.rect = ArrowRect(Direction);
        const bool Down = FPressed && FDirection == Direction;
        Option.state |= Down ? QStyle::State_Sunken : QStyle::State_Raised;
        // initFrom may already carry State_Sunken, so a released arrow has it cleared and only the
        // held half looks pushed.
        if (!Down)
            Option.state &= ~QStyle::State_Sunken;
        style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &Option, &Painter, this);
        style()->drawPrimitive(Direction == TUpDownDirection::Up ? QStyle::PE_IndicatorSpinUp
                                                                 : QStyle::PE_IndicatorSpinDown,
                               &Option, &Painter, this);
    }
}

void TUpDown::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton)
        return;
    FPressed = true;
    FDirection =
        Event->position().y() < height() / 2.0 ? TUpDownDirection::Up : TUpDownDirection::Down;
    update();
    // The first step happens at once on the press; the timer only adds the repeats.
    Press(Event->modifiers());
    FRepeat.start(FirstRepeatMs);
}

void TUpDown::mouseReleaseEvent(QMouseEvent*) {
    FPressed = false;
    FRepeat.stop();
    update();
}

void TUpDown::changeEvent(QEvent* Event) {
    // A release may never arrive at a widget that was disabled mid-press, so the repeat must stop
    // here or it would keep stepping.
    if (Event->type() == QEvent::EnabledChange && !isEnabled()) {
        FPressed = false;
        FRepeat.stop();
    }
    QWidget::changeEvent(Event);
}

void TUpDown::Repeat() {
    FRepeat.setInterval(RepeatMs);
    // A timer tick carries no event, so the modifiers are read from the keyboard as it is now.
    Press(QGuiApplication::queryKeyboardModifiers());
}

// The direction is the arrow pressed, also when the position wraps around its range.
void TUpDown::Press(Qt::KeyboardModifiers Modifiers) {
    // With wrap on, a step past an end jumps to the other end: at 32000 in -32000..32000, Up gives
    // -32000. With wrap off, Next stays at the end, equals FPosition, and nothing is emitted. A
    // 0..0 range never emits.
    const int Step = FDirection == TUpDownDirection::Up ? FIncrement : -FIncrement;
    int Next = FPosition + Step;
    if (Next > FMax)
        Next = FWrap ? FMin : FMax;
    else if (Next < FMin)
        Next = FWrap ? FMax : FMin;
    if (Next == FPosition)
        return;
    FPosition = Next;
    emit Clicked(FDirection, Modifiers);
}

// --- The edit ---

namespace {

// The character a key types, as a character message would carry it; -1 for keys that type
// none (arrows, Delete, function keys).
int CharacterOf(const QKeyEvent* Event) {
    // Return gives 0x0D, Backspace 0x08 and Escape 0x1B. Ctrl with a letter gives its position in
    // the alphabet, so Ctrl+V is 22 - 1 + 1 = 0x16. Other keys give the first UTF-16 unit of their
    // text, or -1 when they type none.
    const int Key = Event->key();
    switch (Key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 0x0D;
    case Qt::Key_Backspace:
        return 0x08;
    case Qt::Key_Escape:
        return 0x1B;
    case Qt::Key_Delete:
    case Qt::Key_Insert:
        return -1;
    default:
        break;
    }
    const bool Ctrl = Event->modifiers() & Qt::ControlModifier;
    if (Ctrl && Key >= Qt::Key_A && Key <= Qt::Key_Z)
        return Key - Qt::Key_A + 1;
    const QString Text = Event->text();
    return Text.isEmpty() ? -1 : Text.front().unicode();
}

bool CharacterAllowed(int Char) {
    // Allows digits, minus, Backspace, and the Ctrl+C (0x03) and Ctrl+V (0x16) codes. A plus sign,
    // a decimal point and letters are refused.
    return (Char >= '0' && Char <= '9') || Char == '-' || Char == 0x08 || Char == 0x03 ||
           Char == 0x16;
}

// Restores the optional on every way out of an event handler.
class TEventModifiers {
public:
    // The old value is saved and put back when the object is destroyed, so nested scopes restore
    // the outer event's modifiers.
    TEventModifiers(std::optional<Qt::KeyboardModifiers>& Slot, Qt::KeyboardModifiers Value)
        : FSlot(Slot), FPrevious(Slot) {
        FSlot = Value;
    }
    ~TEventModifiers() { FSlot = FPrevious; }

private:
    std::optional<Qt::KeyboardModifiers>& FSlot;
    std::optional<Qt::KeyboardModifiers> FPrevious;
};

} // namespace

TMyCustomNumEdit::TMyCustomNumEdit(QWidget* Parent)
    : QLineEdit(Parent), FUpDown(new TUpDown(this)) {
    // Dropped text would pass neither the key filter nor the cut/paste gate.
    setAcceptDrops(false);
    setFocusPolicy(Qt::StrongFocus);
    // With wrap over -32000..32000 and a step of 1, every press moves the counter, so every click
    // reaches StepValue. The counter itself never holds the edit's value.
    FUpDown->SetRange(-32000, 32000);
    FUpDown->SetWrap(true);
    FUpDown->SetIncrement(1);
    connect(FUpDown, &TUpDown::Clicked, this, &TMyCustomNumEdit::UpDownClick);
    // Both signals fire on every text change, including the setText in ShowValue.
    connect(this, &QLineEdit::textChanged, this, [this] {
        emit ChangeText();
        emit Change();
    });
    PlaceUpDown();
}

void TMyCustomNumEdit::SetUpDownEnable(bool Enable) {
    // The -100..100 range also wraps, so with Enable true every press still moves the counter and
    // is reported.
    FUpDownEnable = Enable;
    // A range of 0..0 never moves, so the arrows stay visible but step nothing.
    if (Enable)
        FUpDown->SetRange(-100, 100);
    else
        FUpDown->SetRange(0, 0);
}

void TMyCustomNumEdit::SetColored(bool Colour) {
    FColored = Colour;
    // The text goes back to black only when colouring is turned off; a derived ShowValue recolours
    // only while Colored is set.
    if (!Colour)
        SetTextColour(Qt::black);
    ShowValue();
}

void TMyCustomNumEdit::SetTextColour(const QColor& Colour) {
    QPalette Palette = palette();
    Palette.setColor(QPalette::Text, Colour);
    setPalette(Palette);
}

void TMyCustomNumEdit::ShowValue() {
    // The base shows an empty text; the derived class shows its value.
    setText(QString());
}

bool TMyCustomNumEdit::CheckValue() {
    // The base accepts any text.
    return true;
}

void TMyCustomNumEdit::Beep() {
    QApplication::beep();
}

bool TMyCustomNumEdit::CtrlHeld() const {
    // Inside a key or mouse handler this is the event's own modifiers; otherwise it is the
    // keyboard's state at this moment.
    const Qt::KeyboardModifiers Held =
        FEventModifiers ? *FEventModifiers : QGuiApplication::queryKeyboardModifiers();
    return Held & Qt::ControlModifier;
}

void TMyCustomNumEdit::keyPressEvent(QKeyEvent* Event) {
    // The scope restores FEventModifiers on each of the returns below.
    const TEventModifiers Scope(FEventModifiers, Event->modifiers());
    switch (Event->key()) {
    // The page and arrow keys only step and never reach QLineEdit, so the caret does not move.
    case Qt::Key_PageUp:
        StepValue(TUpDownDirection::Up, true);
        return;
    case Qt::Key_PageDown:
        StepValue(TUpDownDirection::Down, true);
        return;
    case Qt::Key_Up:
        StepValue(TUpDownDirection::Up, false);
        return;
    case Qt::Key_Down:
        StepValue(TUpDownDirection::Down, false);
        return;
    default:
        break;
    }

    // This check comes before the character filter, because Ctrl+A maps to code 1 and would be
    // refused.
    if (Event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    // Escape with a modifier falls through to the filter: 0x1B is not allowed, so KeyPress gets 0
    // and the key is dropped.
    if (Event->key() == Qt::Key_Escape && !Event->modifiers()) {
        ShowValue();
        selectAll();
        emit Cancel();
        return;
    }

    const int Char = CharacterOf(Event);
    if (Char == 0x0D) {
        // Enter only checks; it goes no further (no key press, no default button).
        CheckValue();
        return;
    }
    // Keys that type nothing, such as cursor keys and Delete, go to QLineEdit, except cut or paste
    // while the text may not change.
    if (Char < 0) {
        // Shift+Delete and Shift+Insert cut and paste without typing a character.
        if ((Event->matches(QKeySequence::Cut) || Event->matches(QKeySequence::Paste)) &&
            !CutPasteAllowed())
            return;
        QLineEdit::keyPressEvent(Event);
        return;
    }
    // Observers hear of every typed key before it reaches the text, with a refused one as 0.
    // Ctrl+C passes at all times, but Ctrl+V only when the text may change.
    const int Passed = CharacterAllowed(Char) ? Char : 0;
    emit KeyPress(QChar(Passed));
    if (Passed == 0 || (Passed == 0x16 && !CutPasteAllowed()))
        return;
    QLineEdit::keyPressEvent(Event);
}

void TMyCustomNumEdit::inputMethodEvent(QInputMethodEvent* Event) {
    QString Commit = Event->commitString();
    // Committed text is filtered like typed keys: a commit of "1a2" becomes "12" and keeps the
    // preedit and the replacement span.
    Commit.removeIf([](QChar Char) { return !CharacterAllowed(Char.unicode()); });
    if (Commit != Event->commitString()) {
        QInputMethodEvent Filtered(Event->preeditString(), Event->attributes());
        Filtered.setCommitString(Commit, Event->replacementStart(), Event->replacementLength());
        QLineEdit::inputMethodEvent(&Filtered);
        return;
    }
    QLineEdit::inputMethodEvent(Event);
}

void TMyCustomNumEdit::focusInEvent(QFocusEvent* Event) {
    QLineEdit::focusInEvent(Event);
    // A mouse click keeps the caret where it landed; every other way in selects the whole text.
    if (Event->reason() != Qt::MouseFocusReason)
        selectAll();
    // Enter is not emitted when the window is reactivated or a popup closes.
    if (Event->reason() != Qt::ActiveWindowFocusReason && Event->reason() != Qt::PopupFocusReason)
        emit Enter();
}

void TMyCustomNumEdit::focusOutEvent(QFocusEvent* Event) {
    QLineEdit::focusOutEvent(Event);
    // Switching to another window or opening a menu is no leaving of the field; nor is
    // the check's own message box taking the focus.
    if (FChecking || Event->reason() == Qt::ActiveWindowFocusReason ||
        Event->reason() == Qt::PopupFocusReason)
        return;
    // FChecking stays set while CheckValue runs, so any focus change it causes does not start a
    // second check.
    FChecking = true;
    const bool Accepted = CheckValue();
    FChecking = false;
    if (Accepted) {
        emit Exit();
    } else {
        // Qt cannot refuse a focus change: take the focus back once it has moved.
        QTimer::singleShot(0, this, [this] {
            setFocus(Qt::OtherFocusReason);
            selectAll();
        });
    }
}

void TMyCustomNumEdit::contextMenuEvent(QContextMenuEvent* Event) {
    // The menu is created here and deleted by Qt once it closes. popup returns at once.
    QMenu* Menu = createStandardContextMenu();
    if (!CutPasteAllowed())
        for (QAction* Action : Menu->actions())
            if (Action->objectName() == QLatin1String("edit-cut") ||
                Action->objectName() == QLatin1String("edit-paste"))
                Action->setEnabled(false);
    Menu->setAttribute(Qt::WA_DeleteOnClose);
    Menu->popup(Event->globalPos());
}

void TMyCustomNumEdit::resizeEvent(QResizeEvent* Event) {
    QLineEdit::resizeEvent(Event);
    PlaceUpDown();
}

void TMyCustomNumEdit::PlaceUpDown() {
    // An up-down that was explicitly hidden is left alone. One that is hidden only because the
    // edit is not yet shown is still placed.
    if (FUpDown->isHidden() && FUpDown->testAttribute(Qt::WA_WState_ExplicitShowHide))
        return;
    const int Frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    const int Width = FUpDown->sizeHint().width();
    // For example, with a frame of 2, an arrow width of 16 and a 100x24 edit, the up-down sits at
    // (82, 2) and is 16x20.
    FUpDown->setGeometry(width() - Width - Frame, Frame, Width, height() - 2 * Frame);
    // Keep the text clear of the arrows.
    setTextMargins(0, 0, Width + 2, 0);
}

void TMyCustomNumEdit::UpDownClick(TUpDownDirection Direction, Qt::KeyboardModifiers Modifiers) {
    {
        // The scope ends before setFocus, so handlers of the focus change read the live keyboard
        // state, not the click's.
        const TEventModifiers Scope(FEventModifiers, Modifiers);
        StepValue(Direction, false);
    }
    // A click on the arrows pulls the focus into the edit only when the edit accepts Tab focus.
    if (focusPolicy() & Qt::TabFocus && isEnabled() && isVisible() && !hasFocus())
        setFocus(Qt::OtherFocusReason);
}
