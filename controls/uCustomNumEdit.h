// The base of the numeric entry fields: a line edit with a small up-down inside its right
// end, a key filter, stepping by keys and arrows, and a check of the text when the field is
// left or Enter is pressed. What a step does, how the value is shown and how the text is
// checked belong to the derived class.
#pragma once

#include <QLineEdit>
#include <QTimer>

#include <optional>

enum class TUpDownDirection { Up, Down };

// Two small spin arrows, drawn by the style like a spin box's own. A press moves the
// position within its range; only a press that moves it is reported.
class TUpDown : public QWidget {
    Q_OBJECT

public:
    explicit TUpDown(QWidget* Parent = nullptr);

    void SetRange(int Min, int Max);
    int Minimum() const { return FMin; }
    int Maximum() const { return FMax; }
    int Position() const { return FPosition; }
    void SetWrap(bool Wrap) { FWrap = Wrap; }
    void SetIncrement(int Increment) { FIncrement = Increment; }

    QSize sizeHint() const override;

signals:
    // Modifiers are those of the press (or of the keyboard when it repeats).
    void Clicked(TUpDownDirection Direction, Qt::KeyboardModifiers Modifiers);

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void changeEvent(QEvent* Event) override;

private:
    QRect ArrowRect(TUpDownDirection Direction) const;
    void Press(Qt::KeyboardModifiers Modifiers);
    void Repeat();

    int FMin = -32000;
    int FMax = 32000;
    int FPosition = 0;
    int FIncrement = 1;
    bool FWrap = true;
    bool FPressed = false;
    TUpDownDirection FDirection = TUpDownDirection::Up;
    QTimer FRepeat;
};

class TMyCustomNumEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(bool UpDownEnable READ UpDownEnable WRITE SetUpDownEnable)
    Q_PROPERTY(QString ShowName READ ShowName WRITE SetShowName)
    Q_PROPERTY(bool AutoCorrect READ AutoCorrect WRITE SetAutoCorrect)
    Q_PROPERTY(bool FailureBeep READ FailureBeep WRITE SetFailureBeep)
    Q_PROPERTY(bool EditorEnabled READ EditorEnabled WRITE SetEditorEnabled)
    Q_PROPERTY(bool Colored READ Colored WRITE SetColored)

public:
    explicit TMyCustomNumEdit(QWidget* Parent = nullptr);

    bool UpDownEnable() const { return FUpDownEnable; }
    void SetUpDownEnable(bool Enable);
    QString ShowName() const { return FShowName; }
    void SetShowName(const QString& Name) { FShowName = Name; }
    bool AutoCorrect() const { return FAutoCorrect; }
    void SetAutoCorrect(bool Correct) { FAutoCorrect = Correct; }
    bool FailureBeep() const { return FFailureBeep; }
    void SetFailureBeep(bool Beep) { FFailureBeep = Beep; }
    bool EditorEnabled() const { return FEditorEnabled; }
    void SetEditorEnabled(bool Enable) { FEditorEnabled = Enable; }
    bool Colored() const { return FColored; }
    void SetColored(bool Colour);

    TUpDown* UpDown() const { return FUpDown; }

    virtual void StepValue(TUpDownDirection Direction, bool Page) = 0;
    virtual void ShowValue();
    // True when the text was accepted (or corrected).
    virtual bool CheckValue();

signals:
    void Enter();
    void Exit();
    // The typed character as the filter left it: 0 for one it refused. Enter never comes.
    void KeyPress(QChar Key);
    void ChangeText();
    void Change();
    // Escape: the shown value is back, the typing is dropped.
    void Cancel();
    // Leaving or Enter replaced a text out of range with the nearest allowed value.
    void Corrected(const QString& Typed);

protected:
    // True when Ctrl is held at this moment (for the event being handled, as it carries).
    bool CtrlHeld() const;
    void SetTextColour(const QColor& Colour);
    virtual void Beep();

    void keyPressEvent(QKeyEvent* Event) override;
    void inputMethodEvent(QInputMethodEvent* Event) override;
    void focusInEvent(QFocusEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    void contextMenuEvent(QContextMenuEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    void UpDownClick(TUpDownDirection Direction, Qt::KeyboardModifiers Modifiers);
    void PlaceUpDown();
    bool CutPasteAllowed() const { return FEditorEnabled && !isReadOnly(); }

    TUpDown* FUpDown;
    bool FUpDownEnable = true;
    QString FShowName = QStringLiteral("Hodnota");
    bool FAutoCorrect = true;
    bool FFailureBeep = false;
    bool FEditorEnabled = true;
    bool FColored = false;
    bool FChecking = false;
    // Modifiers of the key or mouse event being handled; queried live otherwise.
    std::optional<Qt::KeyboardModifiers> FEventModifiers;
};
