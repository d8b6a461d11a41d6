// Small helpers the windows share to build their controls.
#pragma once

#include <QFont>
#include <QStringList>
#include <QWidget>

namespace FormUtils {

// The faces the windows were designed with, then the nearest ones a Linux desktop has.
inline const QStringList SansSerif{"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans",
                                   "Arimo", "DejaVu Sans"};
inline const QStringList Arial{"Arial", "Liberation Sans", "Arimo", "Nimbus Sans", "DejaVu Sans"};
inline const QStringList Trebuchet{"Trebuchet MS", "DejaVu Sans", "Liberation Sans"};
inline const QStringList CourierNew{"Courier New", "Liberation Mono", "Cousine", "Nimbus Mono PS",
                                    "DejaVu Sans Mono"};

inline QFont Font(const QStringList& Families, int PixelHeight, bool Bold = false,
                  QFont::StyleHint Hint = QFont::AnyStyle) {
    QFont Result;
    Result.setFamilies(Families);
    Result.setStyleHint(Hint);
    Result.setPixelSize(PixelHeight);
    Result.setBold(Bold);
    return Result;
}

// A control of kind T with its object name, the name language files address it by.
template <typename T> T* Make(QWidget* Parent, const char* Name) {
    auto* Control = new T(Parent);
    Control->setObjectName(QString::fromLatin1(Name));
    return Control;
}

} // namespace FormUtils
