// The terminal window: a coloured log of the traffic with the repeater, where the user may
// also type raw lines; Enter sends the last line of the log through the line sink it is given.
// It lives from its creation to the end of the program, hidden between uses, so the log
// outlasts the window; it keeps the newest MaxLogLines lines.
#pragma once

#include <QColor>
#include <QTextEdit>
#include <QWidget>

#include <cstdint>
#include <functional>

class QFrame;
class QPushButton;

// A colour laid out 0x00BBGGRR, red in the low byte.
using TColor = std::uint32_t;
inline constexpr TColor clNavy = 0x800000, clRed = 0x0000FF, clGreen = 0x008000, clBlue = 0xFF0000;

QColor ToQColor(TColor Colour);

// Told of each character the keyboard is about to put into the edit: '\r' for Enter, '\b' for
// Backspace, 0x16 for a paste, otherwise the character typed.
using TKeyPressEvent = std::function<void(QObject* Sender, QChar Key)>;

// The log itself; pastes and drops bring plain text only.
class TTerminalEdit : public QTextEdit {
    Q_OBJECT

public:
    explicit TTerminalEdit(QWidget* Parent = nullptr);

    void SetOnKeyPress(TKeyPressEvent Handler) { FOnKeyPress = std::move(Handler); }

protected:
    void keyPressEvent(QKeyEvent* Event) override;
    void inputMethodEvent(QInputMethodEvent* Event) override;
    bool canInsertFromMimeData(const QMimeData* Source) const override;
    void insertFromMimeData(const QMimeData* Source) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    void KeyPress(QChar Key);

    TKeyPressEvent FOnKeyPress;
    bool FComposing = false;
};

class TfTerminal : public QWidget {
    Q_OBJECT

public:
    explicit TfTerminal(QWidget* Parent = nullptr);
    ~TfTerminal() override;

    // Text as received or sent: one new line of the log, control bytes shown as {0Ah}.
    void AppendText(const QByteArray& Text, TColor Colour, bool Bold);
    // The log's last line as it goes to the port (a kept carriage return included).
    QString LastLine() const;
    // Where typed lines go (the main window's link); none: they go nowhere.
    using TLineSink = std::function<void(const QByteArray& Line)>;
    void SetLineSink(TLineSink Sink) { FLineSink = std::move(Sink); }

    // Older lines go first; a babbling line at 9600 Bd fills this in about an hour.
    static constexpr int MaxLogLines = 50000;

    QFrame* pClient;
    TTerminalEdit* RichEdit1;
    QFrame* pBottom;
    QPushButton* Button1;
    QPushButton* bClose;

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    void SetInsertStyle(TColor Colour, bool Bold);
    void Button1Click();
    void bCloseClick();
    void RichEdit1KeyPress(QChar Key);

    TLineSink FLineSink;
    bool FAtEnd = true; // the log shows its end
};

// The one terminal window, from its construction to its destruction.
extern TfTerminal* fTerminal;
