// The drawings of the repeater on its rail, one per firmware generation, built from named
// child widgets so that language files can reach every caption and hint by name.
//
// Names end in the version's digits (10, 30, 51), so all three pictures can share a parent.
// Before that suffix:
//   sh<Conn>Pin<n>Head, sh<Conn>Pin<n>Contact   a pin's screw head and contact (hint)
//   sh<Conn>Body, l<Conn>Pin<n>                 a connector's body and a pin's caption
//       <Conn>: Pwr (power), A (line A), B (line B), Cfg (configuration)
//   shLed<Led>, lLed<Led>                       an indicator and its caption (both hint)
//       <Led>: Power, TxA, TxB
//   shSwitch<Sw>Slot, shSwitch<Sw>Lever         a switch (hint); lSwitch<Sw> its caption
//       <Sw>: Imp485B, Imp422B, Imp485A, Imp422A, Config, Reserved
//   shSwitchBlockUpper, shSwitchBlockLower, shSwitchFrame
//   shIso<Zone>, lIso<Zone>                     an isolation zone and its caption
//       <Zone>: A, B, Cfg
//   shCfgPlug, shCfgPlugOpening, shCfgPlugTongue
//   shRailTop, shRailBottom, shRailLeft, shRailRight, shBody, sh<Conn>Legend
//   imLabelLeft, imLabelRight, imLogo, lDeviceName
#pragma once

#include <QColor>
#include <QSizeF>
#include <QStringList>
#include <QWidget>

#include <functional>

class QPainter;

enum class TPictureVersion { V10, V30, V51 };

// A 449 × 209 panel without a bevel, named "pImageV10", "pImageV30" or "pImageV51".
QWidget* CreateDevicePicture(TPictureVersion Version, QWidget* Parent);

enum class TShapeKind { Rectangle, RoundRect, Ellipse };
enum class TShading { Flat, Metal, Lamp };

// A painted figure filling its widget; its outline stays inside the widget.
class TShape : public QWidget {
    Q_OBJECT

public:
    TShape(TShapeKind Kind, QWidget* Parent = nullptr);

    TShapeKind Kind() const { return FKind; }
    QColor PenColour() const { return FPenColour; }
    qreal PenWidth() const { return FPenWidth; }
    void SetPen(const QColor& Colour, qreal Width = 1);
    QColor Colour() const { return FColour; }
    TShading Shading() const { return FShading; }
    void SetBrush(const QColor& Colour, TShading Shading = TShading::Flat);
    void SetRadius(qreal Radius);
    // A screw's slot across the figure.
    void SetSlotted(bool Slotted);

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    TShapeKind FKind;
    QColor FPenColour = Qt::black;
    qreal FPenWidth = 1;
    QColor FColour = Qt::white;
    TShading FShading = TShading::Flat;
    qreal FRadius = 3;
    bool FSlotted = false;
};

// Artwork drawn in its own design size and stretched to the widget.
class TVectorPicture : public QWidget {
    Q_OBJECT

public:
    using TDraw = std::function<void(QPainter&)>;
    TVectorPicture(const QSizeF& DesignSize, TDraw Draw, QWidget* Parent = nullptr);

    QSizeF DesignSize() const { return FDesignSize; }

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    QSizeF FDesignSize;
    TDraw FDraw;
};
