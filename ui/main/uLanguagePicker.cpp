/*
 * The picker draws each entry, in the closed box and in the open list alike, through one routine:
 * the flag at a fixed offset, then the name from TextLeft on. Each entry keeps its language item
 * as a pointer held in an integer. The delegate paints the row's background and picks the pen,
 * then hands over to DrawItem. The closed box lets the style draw its frame without text and then
 * draws the current entry itself.
 */
#include "ui/main/uLanguagePicker.h"

#include "ui/main/uFormUtils.h"
#include "localization/uLanguage.h"

#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace {
// Rows of the open list have this height, and the closed box centres an entry of this height in
// its edit field.
constexpr int EntryHeight = 18;
constexpr int FlagLeft = 3;
constexpr int FlagTop = 3;
} // namespace

TLanguageComboBox::TLanguageComboBox(QWidget* Parent) : QComboBox(Parent) {
    setItemDelegate(new TLanguageItemDelegate(this));
}

void TLanguageComboBox::AddLanguage(const QString& Text, TLanguageItem* Item) {
    // The box does not own the item, so it must outlive its entry.
    addItem(Text, QVariant::fromValue(reinterpret_cast<quintptr>(Item)));
}

TLanguageItem* TLanguageComboBox::LanguageAt(int Index) const {
    // An entry without data gives zero, so a null item, and then no flag is drawn.
    return reinterpret_cast<TLanguageItem*>(itemData(Index).value<quintptr>());
}

QFont TLanguageComboBox::ItemFont() const {
    QFont Face = font();
    Face.setFamilies(FormUtils::Trebuchet);
    Face.setPointSize(10);
    return Face;
}

void TLanguageComboBox::DrawItem(QPainter* Painter, int Index, const QRect& Rect) const {
    Painter->setFont(ItemFont());
    const QRect TextRect(Rect.left() + TextLeft, Rect.top(), Rect.width() - TextLeft,
                         Rect.height());
    Painter->drawText(TextRect, Qt::AlignLeft | Qt::AlignVCenter, itemText(Index));
    if (TLanguageItem* Item = LanguageAt(Index))
        if (const QPixmap* Flag = Item->FlagBitmap())
            Painter->drawPixmap(Rect.left() + FlagLeft, Rect.top() + FlagTop, *Flag);
}

void TLanguageComboBox::paintEvent(QPaintEvent*) {
    QStylePainter Painter(this);
    QStyleOptionComboBox Option;
    initStyleOption(&Option);
    Option.currentText.clear(); // the entry is drawn below, with its flag
    Painter.drawComplexControl(QStyle::CC_ComboBox, Option);
    // With no entry chosen (index -1), only the empty frame shows.
    if (currentIndex() < 0)
        return;
    const QRect Field =
        style()->subControlRect(QStyle::CC_ComboBox, &Option, QStyle::SC_ComboBoxEditField, this);
    Painter.setPen(palette().color(QPalette::Text));
    // For example, a field 22 high at top 4 gives an entry rect from 6 to 24.
    DrawItem(&Painter, currentIndex(),
             QRect(Field.left(), Field.top() + (Field.height() - EntryHeight) / 2, Field.width(),
                   EntryHeight));
}

TLanguageItemDelegate::TLanguageItemDelegate(TLanguageComboBox* Picker)
    : QStyledItemDelegate(Picker), FPicker(Picker) {}

void TLanguageItemDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option,
                                  const QModelIndex& Index) const {
    const bool Selected = Option.state & QStyle::State_Selected;
    Painter->save();
    // DrawItem paints no background of its own, so the row is filled here first.
    Painter->fillRect(Option.rect,
                      Option.palette.brush(Selected ? QPalette::Highlight : QPalette::Base));
    Painter->setPen(Option.palette.color(Selected ? QPalette::HighlightedText : QPalette::Text));
    FPicker->DrawItem(Painter, Index.row(), Option.rect);
    Painter->restore();
}

QSize TLanguageItemDelegate::sizeHint(const QStyleOptionViewItem& Option,
                                      const QModelIndex& Index) const {
    // TextLeft is added so the flag does not crowd the name.
    return {QStyledItemDelegate::sizeHint(Option, Index).width() + TLanguageComboBox::TextLeft,
            EntryHeight};
}
