/*
 * Exercises TIntEdit, a line edit for a whole number between a minimum and a maximum. It covers
 * reading text as a number (decimal, hex, sign, 32-bit overflow) and the setters' clamping. It
 * also covers what happens when the field is left: correction with a beep, or a modal box that
 * keeps the focus. The rest covers key filtering and the notifications it raises, stepping by keys
 * and by the arrow widget, selection on entry, the clipboard, and colouring by sign. TTestIntEdit
 * records beeps in place of sounding them, TForm gives the edit a second field to move the focus
 * to, and TBoxCloser answers the modal box that a failed check opens.
 */
#include "controls/uIntEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Records the beep, and what was on screen when it came.
class TTestIntEdit : public TIntEdit {
public:
    using TIntEdit::TIntEdit;
    // One entry per beep, in order, so a test can check both how many beeps there were and when
    // they came.
    QStringList Events;

protected:
    // Notes whether a modal widget was open at the time. That tells a beep before the range box
    // from one sounded while the box is up.
    void Beep() override {
        Events << (QApplication::activeModalWidget() ? "beep during box" : "beep");
    }
};

// A window with the edit and a second field to move the focus to.
struct TForm {
    // The maximum is raised before the value is set: at the default maximum of 100, SetValue(1000)
    // would be clamped to 100.
    TForm() {
        auto* Layout = new QVBoxLayout(&Window);
        Edit = new TTestIntEdit(&Window);
        Edit->setObjectName("ieTimeDelay");
        Other = new QLineEdit(&Window);
        Layout->addWidget(Edit);
        Layout->addWidget(Other);
        Edit->SetMaxValue(400000);
        Edit->SetMinValue(10);
        Edit->SetValue(1000);
        Window.show();
        Window.activateWindow();
        // Focus and Tab checks need an active window; failing to get one only warns, and the focus
        // checks that follow then fail on their own.
        if (!QTest::qWaitForWindowActive(&Window))
            qWarning("window not active");
    }
    QWidget Window;
    TTestIntEdit* Edit;
    QLineEdit* Other;
};

// Closes the next modal box and notes its caption, icon, text and buttons.
class TBoxCloser {
public:
    // singleShot(0) runs the first time an event loop runs, which is the modal box's own loop
    // started inside keyClick. The lambda waits up to 5000 ms for a modal widget and leaves Seen
    // empty if none appears or it is not a QMessageBox.
    TBoxCloser() {
        QTimer::singleShot(0, [this] {
            if (!QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000))
                return;
            if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // Seen reads "caption|question or other|text|button count", for example
                // "Confirm|question|...|1".
                Seen = Box->windowTitle() + "|" +
                       (Box->icon() == QMessageBox::Question ? "question" : "other") + "|" +
                       Box->text() + "|" + QString::number(Box->buttons().size());
                Box->accept();
            }
        });
    }
    QString Seen;
};

} // namespace

class TestIntEdit : public QObject {
    Q_OBJECT

private slots:
    // When the text is not a number, "value" holds Partial. For example "-7x" gives 7, so the
    // minus is not applied, and "12-3" gives 12. "$FFFFFFFF" is accepted as -1, wrapping to 32
    // bits, while "$100000000", "2147483648" and "-2147483649" fail with Partial 2147483647.
    void readInteger_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("number");
        QTest::addColumn<int>("value"); // the number, or the partial one when it is none
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("zero") << "0" << true << 0;
        QTest::newRow("leading blanks") << "  12" << true << 12;
        QTest::newRow("plus") << "+5" << true << 5;
        QTest::newRow("minus") << "-7" << true << -7;
        QTest::newRow("leading zeros") << "007" << true << 7;
        QTest::newRow("dollar hex") << "$FF" << true << 255;
        QTest::newRow("x hex") << "xff" << true << 255;
        QTest::newRow("X hex") << "X1a" << true << 26;
        QTest::newRow("0x hex") << "0x1F" << true << 31;
        QTest::newRow("0X hex") << "0X10" << true << 16;
        QTest::newRow("negative hex") << "-$1" << true << -1;
        QTest::newRow("eight F") << "$FFFFFFFF" << true << -1;
        QTest::newRow("hex beyond 32 bits") << "$100000000" << false << 2147483647;
        QTest::newRow("largest") << "2147483647" << true << 2147483647;
        QTest::newRow("smallest") << "-2147483648" << true << int(-2147483647 - 1);
        QTest::newRow("too large") << "2147483648" << false << 2147483647;
        QTest::newRow("too small") << "-2147483649" << false << 2147483647;
        QTest::newRow("lone minus") << "-" << false << 0;
        QTest::newRow("minus inside") << "12-3" << false << 12;
        QTest::newRow("letter after") << "-7x" << false << 7;
        QTest::newRow("letters") << "abc" << false << 0;
        // Leading blanks are accepted ("  12"), but a trailing blank makes the text no number.
        QTest::newRow("trailing blank") << "12 " << false << 12;
        QTest::newRow("prefix alone") << "0x" << false << 0;
        QTest::newRow("hex digit in decimal") << "1f" << false << 1;
        QTest::newRow("decimal comma") << "1,5" << false << 1;
        QTest::newRow("two signs") << "--1" << false << 0;
        // Only ASCII digits count: a digit from another script is no number, with Partial 0.
        QTest::newRow("arabic digit") << QString::fromUtf8("\u0661") << false << 0;
    }

    void readInteger() {
        QFETCH(QString, text);
        QFETCH(bool, number);
        QFETCH(int, value);
        const TIntReading Reading = ReadInteger(text);
        QCOMPARE(Reading.IsNumber, number);
        // Number is compared only for a number and Partial only for a failure, because the other
        // field of the reading is not checked.
        QCOMPARE(number ? Reading.Number : Reading.Partial, value);
    }

    // A new control shows "0", its ShowName defaults to "Hodnota", AutoCorrect is on, the failure
    // beep off, the editor enabled and colouring off.
    void newControlAndSetters() {
        TIntEdit Edit;
        QCOMPARE(Edit.text(), QStringLiteral("0"));
        QCOMPARE(Edit.Value(), 0);
        QCOMPARE(Edit.ShowName(), QStringLiteral("Hodnota"));
        QVERIFY(Edit.AutoCorrect() && !Edit.FailureBeep() && Edit.EditorEnabled() &&
                !Edit.Colored());

        // A minimum above the maximum of 100 is lowered to 100, and the shown text follows it from
        // 0 to 100.
        Edit.SetMinValue(200); // above the maximum of 100
        QCOMPARE(Edit.MinValue(), 100);
        QCOMPARE(Edit.text(), QStringLiteral("100"));

        TIntEdit Other;
        // Likewise a maximum below the minimum of 0 is raised to 0.
        Other.SetMaxValue(-5); // below the minimum of 0
        QCOMPARE(Other.MaxValue(), 0);

        Edit.SetMaxValue(400000);
        Edit.SetMinValue(10);
        // SetValue clamps into [10, 400000]: 5 shows as 10 and 500000 as 400000.
        Edit.SetValue(5);
        QCOMPARE(Edit.text(), QStringLiteral("10"));
        Edit.SetValue(500000);
        QCOMPARE(Edit.text(), QStringLiteral("400000"));

        Edit.SetIncrement(0);
        Edit.SetIncrement(-3);
        // Neither 0 nor -3 is kept; the step reads 1 after both.
        QCOMPARE(Edit.Increment(), 1);
        Edit.SetIncrement(5);
        QCOMPARE(Edit.Increment(), 5);

        // The value read is the text, not the stored number.
        Edit.setText("5");
        // Value() parses the current text: after setText("5") it gives 5 even though 5 is below
        // the minimum of 10, and non-number text gives 0.
        QCOMPARE(Edit.Value(), 5);
        Edit.setText("x");
        QCOMPARE(Edit.Value(), 0);
    }

    // Every setter is also reachable by property name. MaxValue 50 set first makes Value 70 show
    // as 50, and PageMult comes back as quint16.
    void propertiesByName() {
        TIntEdit Edit;
        QVERIFY(Edit.setProperty("MaxValue", 50));
        QVERIFY(Edit.setProperty("Value", 70));
        QCOMPARE(Edit.text(), QStringLiteral("50"));
        QVERIFY(Edit.setProperty("ShowName", QStringLiteral("Delay")));
        QCOMPARE(Edit.ShowName(), QStringLiteral("Delay"));
        QVERIFY(Edit.setProperty("PageMult", 5));
        QCOMPARE(Edit.PageMult(), quint16(5));
    }

    // "shown" is the text after Tab leaves the field, and "beeps" says whether correcting it was a
    // failure. "0x20" is rewritten as 32 without a beep. With min = max = 7 a number such as 123
    // becomes 7 silently, but "x" becomes 7 with a beep.
    void correctionOnLeaving_data() {
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("beeps");
        QTest::newRow("empty") << 10 << 400000 << ""
                               << "10" << true;
        QTest::newRow("minus inside") << 10 << 400000 << "12-3"
                                      << "12" << true;
        QTest::newRow("above") << 10 << 400000 << "500000"
                               << "400000" << true;
        QTest::newRow("negative") << 10 << 400000 << "-7"
                                  << "10" << true;
        QTest::newRow("below") << 10 << 400000 << "5"
                               << "10" << true;
        QTest::newRow("in range") << 10 << 400000 << "0x20"
                                  << "32" << false;
        QTest::newRow("letters") << -5 << 5 << "abc"
                                 << "0" << true;
        QTest::newRow("single value, number") << 7 << 7 << "123"
                                              << "7" << false;
        QTest::newRow("single value, no number") << 7 << 7 << "x"
                                                 << "7" << true;
    }

    void correctionOnLeaving() {
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(bool, beeps);
        TForm Form;
        // The minimum is dropped to the lowest int first so that any row's maximum is kept. With
        // the form's minimum of 10 still in place, the row max of 5 would be raised to 10.
        Form.Edit->SetMinValue(std::numeric_limits<int>::min());
        Form.Edit->SetMaxValue(max);
        Form.Edit->SetMinValue(min);
        Form.Edit->SetFailureBeep(true);
        QString SeenOnExit;
        // Recording the text inside the Exit handler shows that the correction is already made
        // when Exit fires.
        connect(Form.Edit, &TMyCustomNumEdit::Exit, this, [&] { SeenOnExit = Form.Edit->text(); });

        Form.Edit->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return Form.Edit->hasFocus(); }));
        Form.Edit->setText(typed);
        QTest::keyClick(Form.Edit, Qt::Key_Tab);
        QVERIFY(Form.Other->hasFocus());
        QCOMPARE(SeenOnExit, shown); // the exit handler sees the corrected text
        QCOMPARE(Form.Edit->Events, beeps ? QStringList{"beep"} : QStringList{});
    }

    // Return checks and corrects "5" to 10 but keeps the focus, raises no KeyPress and no Exit.
    void enterChecksAndGoesNoFurther() {
        TForm Form;
        QSignalSpy Keys(Form.Edit, &TMyCustomNumEdit::KeyPress);
        QSignalSpy Exits(Form.Edit, &TMyCustomNumEdit::Exit);
        Form.Edit->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return Form.Edit->hasFocus(); }));
        Form.Edit->setText("5");
        QTest::keyClick(Form.Edit, Qt::Key_Return);
        QCOMPARE(Form.Edit->text(), QStringLiteral("10"));
        QVERIFY(Form.Edit->hasFocus());
        QCOMPARE(Keys.count(), 0);
        QCOMPARE(Exits.count(), 0);
    }

    // With AutoCorrect off, an out-of-range text is not corrected: leaving opens a box and the
    // focus comes back.
    void failedCheckKeepsTheFocus() {
        TForm Form;
        Form.Edit->SetAutoCorrect(false);
        Form.Edit->SetFailureBeep(true);
        QSignalSpy Exits(Form.Edit, &TMyCustomNumEdit::Exit);
        Form.Edit->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return Form.Edit->hasFocus(); }));
        Form.Edit->setText("500000");

        // Built before the Tab so that its timer is pending when the box's modal loop starts.
        TBoxCloser Closer;
        QTest::keyClick(Form.Edit, Qt::Key_Tab);
        // A question box captioned "Confirm", with one button and a message naming the range 10 to
        // 400000.
        QCOMPARE(Closer.Seen,
                 QStringLiteral("Confirm|question|Hodnota musí být v rozmezí od 10 do 400000!|1"));
        // The box took the activation, so the window is activated again before waiting for the
        // focus to return to the edit.
        Form.Window.activateWindow();
        QVERIFY(QTest::qWaitFor([&] { return Form.Edit->hasFocus(); }));
        // The typed text is kept whole and selected for retyping.
        QCOMPARE(Form.Edit->text(), QStringLiteral("500000")); // kept as typed
        QCOMPARE(Form.Edit->selectedText(), QStringLiteral("500000"));
        QCOMPARE(Exits.count(), 0);
        QCOMPARE(Form.Edit->Events, QStringList{"beep"}); // before the box, not during it

        // With a valid text the field can be left again.
        Form.Edit->setText("2000");
        QTest::keyClick(Form.Edit, Qt::Key_Tab);
        QVERIFY(Form.Other->hasFocus());
        QCOMPARE(Exits.count(), 1);
    }

    // "seen" is the character KeyPress carries: 0 for a dropped key, 8 for Backspace. A minus is
    // accepted even at the end of "12", while plus, full stop, comma, space and letters are
    // dropped.
    void keyFilter_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("seen"); // the character the key-press notification carries
        QTest::newRow("digit") << int(Qt::Key_5) << "5"
                               << "125" << int('5');
        QTest::newRow("minus in the middle") << int(Qt::Key_Minus) << "-"
                                             << "12-" << int('-');
        QTest::newRow("plus") << int(Qt::Key_Plus) << "+"
                              << "12" << 0;
        QTest::newRow("full stop") << int(Qt::Key_Period) << "."
                                   << "12" << 0;
        QTest::newRow("comma") << int(Qt::Key_Comma) << ","
                               << "12" << 0;
        QTest::newRow("space") << int(Qt::Key_Space) << " "
                               << "12" << 0;
        QTest::newRow("letter") << int(Qt::Key_A) << "a"
                                << "12" << 0;
        QTest::newRow("backspace") << int(Qt::Key_Backspace) << ""
                                   << "1" << 8;
    }

    void keyFilter() {
        QFETCH(int, key);
        QFETCH(QString, typed);
        QFETCH(QString, text);
        QFETCH(int, seen);
        TForm Form;
        Form.Edit->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return Form.Edit->hasFocus(); }));
        Form.Edit->setText("12");
        // The cursor goes to the end of "12", so a typed digit gives "125" and Backspace gives
        // "1".
        Form.Edit->end(false);
        QStringList Order;
        QList<int> Seen;
        connect(Form.Edit, &TMyCustomNumEdit::KeyPress, this, [&](QChar Key) {
            Order << "key";
            Seen << Key.unicode();
        });
        connect(Form.Edit, &TMyCustomNumEdit::ChangeText, this, [&] { Order << "changetext"; });
        connect(Form.Edit, &TMyCustomNumEdit::Change, this, [&] { Order << "change"; });

        // The key event carries its text and is sent straight to the edit, so its own key handler
        // sees exactly this key and text.
        QKeyEvent Press(QEvent::KeyPress, key, Qt::NoModifier, typed);
        QApplication::sendEvent(Form.Edit, &Press);
        QCOMPARE(Form.Edit->text(), text);
        QCOMPARE(Seen, QList<int>{seen});
        // KeyPress always comes first; ChangeText and then Change follow only when the text
        // actually changed.
        const QStringList Expected =
            text == "12" ? QStringList{"key"} : QStringList{"key", "changetext", "change"};
        QCOMPARE(Order, Expected);
    }

    // Up and Down step by 1, PageUp by 10, Ctrl+Up by 10 and Ctrl+PageUp or Ctrl+PageDown by 100,
    // clamped at both ends. "1x" steps from the stored 1000 to 1001. A typed "5" gives 11, which
    // is its value raised to the minimum of 10 and then stepped by 1.
    void stepping_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("ctrl");
        QTest::addColumn<QString>("result");
        QTest::newRow("up at the maximum") << "400000" << int(Qt::Key_Up) << false << "400000";
        QTest::newRow("down at the minimum") << "10" << int(Qt::Key_Down) << false << "10";
        QTest::newRow("up") << "1000" << int(Qt::Key_Up) << false << "1001";
        QTest::newRow("down") << "1000" << int(Qt::Key_Down) << false << "999";
        QTest::newRow("page up") << "1000" << int(Qt::Key_PageUp) << false << "1010";
        QTest::newRow("ctrl page up") << "1000" << int(Qt::Key_PageUp) << true << "1100";
        QTest::newRow("ctrl up") << "1000" << int(Qt::Key_Up) << true << "1010";
        QTest::newRow("ctrl page down") << "1000" << int(Qt::Key_PageDown) << true << "900";
        QTest::newRow("from no number") << "1x" << int(Qt::Key_Up) << false << "1001";
        QTest::newRow("from a typed number") << "5" << int(Qt::Key_Up) << false << "11";
    }

    void stepping() {
        QFETCH(QString, start);
        QFETCH(int, key);
        QFETCH(bool, ctrl);
        QFETCH(QString, result);
        TForm Form;
        Form.Edit->setText(start);
        QTest::keyClick(Form.Edit, Qt::Key(key), ctrl ? Qt::ControlModifier : Qt::NoModifier);
        QCOMPARE(Form.Edit->text(), result);

        // Read-only fields step all the same.
        Form.Edit->SetValue(1000);
        // Read-only blocks typing but not stepping: Up on 1000 still gives 1001.
        Form.Edit->setReadOnly(true);
        QTest::keyClick(Form.Edit, Qt::Key_Up);
        QCOMPARE(Form.Edit->text(), QStringLiteral("1001"));
    }

    // The arrows are clicked 2 px from their top and bottom edges so each click lands on one
    // arrow.
    void upDown() {
        TForm Form;
        Form.Other->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return Form.Other->hasFocus(); }));
        QSignalSpy Enters(Form.Edit, &TMyCustomNumEdit::Enter);
        TUpDown* Arrows = Form.Edit->UpDown();
        QVERIFY(Arrows->isVisible());
        const QPoint Up(Arrows->width() / 2, 2), Down(Arrows->width() / 2, Arrows->height() - 2);

        // The first click both steps to 1001 and moves the focus in from the other field, which
        // fires Enter once.
        QTest::mouseClick(Arrows, Qt::LeftButton, Qt::NoModifier, Up);
        QCOMPARE(Form.Edit->text(), QStringLiteral("1001"));
        QVERIFY(Form.Edit->hasFocus()); // the click moves the focus into the field
        QCOMPARE(Enters.count(), 1);
        // Ctrl with the down arrow steps by 10: 1001 gives 991.
        QTest::mouseClick(Arrows, Qt::LeftButton, Qt::ControlModifier, Down);
        QCOMPARE(Form.Edit->text(), QStringLiteral("991"));

        // With the arrows disabled a click changes nothing.
        Form.Edit->SetUpDownEnable(false);
        QTest::mouseClick(Arrows, Qt::LeftButton, Qt::NoModifier, Up);
        QCOMPARE(Form.Edit->text(), QStringLiteral("991"));
        Form.Edit->SetUpDownEnable(true);
        // 150 clicks on 991 give 991 + 150 = 1141, one per click, however far the value goes.
        for (int Click = 0; Click < 150; ++Click) // past the arrows' own range and back
            QTest::mouseClick(Arrows, Qt::LeftButton, Qt::NoModifier, Up);
        QCOMPARE(Form.Edit->text(), QStringLiteral("1141"));

        // Disabling the field disables its arrows too.
        Form.Edit->setEnabled(false);
        QVERIFY(!Arrows->isEnabled());
    }

    // Entering by Tab selects the whole text ("1000") before Enter fires. Entering by a mouse
    // click leaves nothing selected.
    void focusAndSelection() {
        TForm Form;
        QStringList Order;
        connect(Form.Edit, &TMyCustomNumEdit::Enter, this,
                [&] { Order << "enter, selected: " + Form.Edit->selectedText(); });
        Form.Other->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return Form.Other->hasFocus(); }));
        QTest::keyClick(Form.Other, Qt::Key_Tab);
        QVERIFY(Form.Edit->hasFocus());
        Form.Other->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return Form.Other->hasFocus(); }));
        QTest::mouseClick(Form.Edit, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
        QCOMPARE(Order, (QStringList{"enter, selected: 1000", "enter, selected: "}));
    }

    // Ctrl+X never removes text, and its KeyPress carries 0. Ctrl+C copies and its KeyPress
    // carries 3.
    void cutAndPaste() {
        TForm Form;
        Form.Edit->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return Form.Edit->hasFocus(); }));
        Form.Edit->selectAll();
        QSignalSpy Keys(Form.Edit, &TMyCustomNumEdit::KeyPress);

        QTest::keyClick(Form.Edit, Qt::Key_X, Qt::ControlModifier); // never cuts
        QCOMPARE(Form.Edit->text(), QStringLiteral("1000"));
        QCOMPARE(Keys.takeFirst().at(0).value<QChar>(), QChar(0));

        QApplication::clipboard()->clear();
        QTest::keyClick(Form.Edit, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("1000"));
        QCOMPARE(Keys.takeFirst().at(0).value<QChar>(), QChar(3));

        QApplication::clipboard()->setText("2x");
        // With the editor disabled, neither Ctrl+V nor Shift+Insert pastes, and Shift+Delete does
        // not cut.
        Form.Edit->SetEditorEnabled(false);
        Form.Edit->selectAll();
        QTest::keyClick(Form.Edit, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(Form.Edit, Qt::Key_Insert, Qt::ShiftModifier);
        QTest::keyClick(Form.Edit, Qt::Key_Delete, Qt::ShiftModifier);
        QCOMPARE(Form.Edit->text(), QStringLiteral("1000"));

        Form.Edit->SetEditorEnabled(true);
        // Read-only also blocks pasting.
        Form.Edit->setReadOnly(true);
        QTest::keyClick(Form.Edit, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(Form.Edit->text(), QStringLiteral("1000"));

        Form.Edit->setReadOnly(false);
        Form.Edit->selectAll();
        QTest::keyClick(Form.Edit, Qt::Key_V, Qt::ControlModifier);
        // Pasting bypasses the key filter, so "2x" is taken as it stands.
        QCOMPARE(Form.Edit->text(), QStringLiteral("2x")); // pasted text is not filtered
    }

    // The minimum is lowered to -10 so that -1 can be shown. Negative values are dark red, zero is
    // black and positive values are dark blue. Turning colouring off goes back to black and leaves
    // the text alone.
    void colours() {
        TIntEdit Edit;
        Edit.SetMinValue(-10);
        Edit.SetColored(true);
        const auto Colour = [&](int Value) {
            Edit.SetValue(Value);
            return Edit.palette().color(QPalette::Text);
        };
        QCOMPARE(Colour(-1), QColor(0x80, 0, 0));
        QCOMPARE(Colour(0), QColor(Qt::black));
        QCOMPARE(Colour(5), QColor(0, 0, 0x80));
        Edit.SetColored(false);
        QCOMPARE(Edit.palette().color(QPalette::Text), QColor(Qt::black));
        QCOMPARE(Edit.text(), QStringLiteral("5"));
    }
};

// QTEST_MAIN, not the GUI-less form, because the widgets, focus and clipboard need a QApplication.
QTEST_MAIN(TestIntEdit)
#include "tst_intedit.moc"
