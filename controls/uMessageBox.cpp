#include "controls/uMessageBox.h"

#include <QPushButton>

#include <memory>
#include <utility>

namespace {

TMessageBoxHook& Hook() {
    static TMessageBoxHook Instance;
    return Instance;
}

QMessageBox* MakeBox(const TMessage& Message) {
    // A carriage return breaks a line of the message, as the repeater writes them.
    QString Shown = Message.Text;
    Shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    auto* Box = new QMessageBox(Message.Icon, Message.Caption, Shown, QMessageBox::NoButton,
                                Message.Owner.data());
    Box->setTextFormat(Qt::PlainText);
    // Not the standard OK button: where the desktop puts icons on buttons, Qt reads its icon
    // by trying every image format plugin there is (SVG, JPEG, GIF, ICO) on a PNG.
    QPushButton* Ok = Box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    Box->setDefaultButton(Ok);
    Box->setEscapeButton(Ok);
    return Box;
}

} // namespace

void ShowMessageBox(const TMessage& Message) {
    if (Hook()) {
        Hook()(Message, [] {});
        return;
    }
    QScopedPointer<QMessageBox> Box(MakeBox(Message));
    Box->exec();
}

void OpenMessageBox(const TMessage& Message, std::function<void()> Closed) {
    if (!Closed)
        Closed = [] {
        };
    if (Hook()) {
        Hook()(Message, std::move(Closed));
        return;
    }
    QMessageBox* Box = MakeBox(Message);
    Box->setAttribute(Qt::WA_DeleteOnClose);
    Box->setWindowModality(Qt::ApplicationModal);
    // Closed by its button, Escape or the window manager (finished), or gone with its owner
    // (destroyed, with no finished): the caller hears of it once, whichever comes.
    auto Once = std::make_shared<std::function<void()>>(std::move(Closed));
    const auto Tell = [Once] {
        if (auto Call = std::exchange(*Once, nullptr))
            Call();
    };
    QObject::connect(Box, &QDialog::finished, Box, Tell);
    QObject::connect(Box, &QObject::destroyed, Tell);
    Box->show();
}

void PrepareMessageBoxes() {
    if (Hook())
        return;
    QScopedPointer<QMessageBox> Box(
        MakeBox({nullptr, QMessageBox::Critical, QString(), QString()}));
    Box->ensurePolished();
    Box->adjustSize();
}

TMessageBoxHook SetMessageBoxHook(TMessageBoxHook NewHook) {
    return std::exchange(Hook(), std::move(NewHook));
}
