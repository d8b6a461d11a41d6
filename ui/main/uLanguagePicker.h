// The language picker: a drop-down list whose entries show a language's flag and name.
// Each entry carries the TLanguageItem it was built from (Qt::UserRole, as a pointer).
#pragma once

#include <QComboBox>
#include <QStyledItemDelegate>

class TLanguageItem;

class TLanguageComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit TLanguageComboBox(QWidget* Parent = nullptr);

    void AddLanguage(const QString& Text, TLanguageItem* Item);
    TLanguageItem* LanguageAt(int Index) const;

    // Draws one entry as the list and the closed box show it: the flag, then from TextLeft on
    // the name in ItemFont.
    void DrawItem(QPainter* Painter, int Index, const QRect& Rect) const;
    QFont ItemFont() const;
    static constexpr int TextLeft = 30;

protected:
    void paintEvent(QPaintEvent* Event) override;
};

// The entries of the open list, drawn by the picker's own DrawItem.
class TLanguageItemDelegate : public QStyledItemDelegate {
public:
    explicit TLanguageItemDelegate(TLanguageComboBox* Picker);
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option,
               const QModelIndex& Index) const override;
    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;

private:
    TLanguageComboBox* FPicker;
};
