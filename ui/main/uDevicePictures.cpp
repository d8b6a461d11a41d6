/*
 * Builds a fixed 449x209 panel of child widgets that draws one of three device generations: rails,
 * body, dark zones, label and logo pictures, screw terminals, an optional plug, LED indicators and
 * a switch bank. CreateDevicePicture makes a TBuilder, whose constructor creates the QFrame and
 * whose Build adds the children in a fixed order; Qt stacks later siblings over earlier ones, so
 * that order decides what covers what. Every child's object name ends with the version suffix
 * "10", "30" or "51". TShape paints a rectangle, rounded rectangle or ellipse with flat, metal or
 * lamp shading, and TVectorPicture scales a drawing function from its design size to its real
 * size.
 */
#include "ui/main/uDevicePictures.h"

#include "ui/main/uFormUtils.h"

#include <QFrame>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

namespace {

// Hint becomes the tooltip of both pin shapes; the captions are white text beside the pin, used
// only on V30 or V51, because V10 never picks a caption in BuildConnector.
struct TPinDef {
    const char* Hint;
    const char* Caption30; // null: no caption
    const char* Caption51;
};

// Array order is pin order: index 0 is pin 1. Power pins have no caption in any version, and RS232
// pins have only a V30 caption.
constexpr TPinDef PowerPins[] = {{"1 - U+", nullptr, nullptr}, {"2 - GND", nullptr, nullptr}};
constexpr TPinDef LinePins[] = {{"1 - Uout (5V/15mA)", "5V", "5Vout"},
                                {"2 - GND", "GND", "GND"},
                                {"3 - Tx+/RxTx+ (A)", "RxTx+", "RxTx+"},
                                {"4 - Tx-/RxTx- (B)", "RxTx-", "RxTx-"},
                                {"5 - Rx+", "Rx+", "Rx+"},
                                {"6 - Rx-", "Rx-", "Rx-"}};
constexpr TPinDef Rs232Pins[] = {
    {"1 - TxD", "TxD", nullptr}, {"2 - RxD", "RxD", nullptr}, {"3 - GND", "GND", nullptr}};

// Top is the y of the connector body in panel pixels; Pins views the constexpr arrays above, so it
// never outlives its data.
struct TConnectorDef {
    const char* Code;
    std::span<const TPinDef> Pins;
    bool Right; // on the right the connector is turned round: pin 1 at the bottom
    int Top;
};

// A connector body is Count * PinPitch + 2 * ConnectorPad high: six pins give 6 * 17 + 6 = 108, so
// the line connectors span y 88 to 196, inside the body's 7 to 202.
constexpr int PinPitch = 17;
constexpr int ConnectorPad = 3;
constexpr int ConnectorWidth = 34;
constexpr int LeftConnectorX = 10;
constexpr int RightConnectorX = 405;
constexpr int LineConnectorTop = 88;

// Left-side entries come first, then the right side. V10 and V30 get four connectors; V51 gets
// three.
std::vector<TConnectorDef> Connectors(TPictureVersion Version) {
    std::vector<TConnectorDef> List = {{"Pwr", PowerPins, false, 14},
                                       {"A", LinePins, false, LineConnectorTop}};
    // The newest generation has a plug instead of the RS232 terminal.
    if (Version != TPictureVersion::V51)
        List.push_back({"Cfg", Rs232Pins, true, 14});
    List.push_back({"B", LinePins, true, LineConnectorTop});
    return List;
}

struct TLedDef {
    const char* Code;
    const char* Hint;
    const char* Caption10;
    const char* Caption30;
    QColor Colour;
};

const TLedDef Leds[] = {
    {"Power", "indikuje připojené napájení", "ON", "ON", QColor(0, 245, 0)},
    {"TxA", "vysílání na linku A (vedle napájení)", "TX A", "A <= B", QColor(245, 245, 0)},
    {"TxB", "vysílání na linku B (vedle RS232)", "TX B", "A => B", QColor(245, 245, 0)}};

struct TSwitchDef {
    const char* Code;
    const char* Hint;
    const char* Caption10;
    const char* Caption30;
    bool Upper;
    bool OtherEnd;
};

const TSwitchDef Switches[] = {{"Imp485B", "IMP 485B", "IMP 485B", "TERM 485B", true, false},
                               {"Imp422B", "IMP 422B", "IMP 422B", "TERM 422B", true, false},
                               {"Imp485A", "IMP 485A", "IMP 485A", "TERM 485A", false, false},
                               {"Imp422A", "IMP 422A", "IMP 422A", "TERM 422A", false, false},
                               {"Config", "Config", "Config", "Config", false, true},
                               {"Reserved", "Reserved", "Reserved", "Reserved", false, false}};

// Any value that is not V10 or V30 falls through to "51".
QString Suffix(TPictureVersion Version) {
    switch (Version) {
    case TPictureVersion::V10:
        return QStringLiteral("10");
    case TPictureVersion::V30:
        return QStringLiteral("30");
    case TPictureVersion::V51:
        break;
    }
    return QStringLiteral("51");
}

// For example ("A", 3, "Contact", {}) gives "shAPin3Contact"; Shape then appends the version
// suffix, giving "shAPin3Contact30" on V30.
QString PinName(const char* Connector, int Pin, const char* Part, const QString& Suffix) {
    return QStringLiteral("sh%1Pin%2%3%4")
        .arg(QLatin1String(Connector))
        .arg(Pin)
        .arg(QLatin1String(Part))
        .arg(Suffix);
}

// Callers pass an empty suffix because Shape and Caption append FSuffix themselves.
QString Name(const char* Prefix, const char* Code, const char* Part, const QString& Suffix) {
    return QLatin1String(Prefix) + QLatin1String(Code) + QLatin1String(Part) + Suffix;
}

// Green and Orange double as caption colours: Green for V10 text, Orange for the newer versions.
const QColor Silver(200, 200, 200);
const QColor PinBorder(29, 92, 20);
const QColor Navy(0, 0, 128);
const QColor Dark(52, 60, 68); // under white captions
const QColor Green(0, 143, 59);
const QColor Orange(240, 128, 64);

QFont CaptionFont(int PixelSize, bool Bold, bool Italic = false) {
    return FormUtils::Font(FormUtils::Arial, PixelSize, Bold, QFont::AnyStyle, Italic);
}

// Our own label strip: a blue heading, lines of print, marks and a bar code.
void DrawLabel(QPainter& Painter) {
    Painter.setPen(QPen(QColor(150, 150, 150), 1));
    Painter.setBrush(QColor(252, 252, 246));
    // The half-unit offset puts the 1-wide outline on pixel centres, so it stays sharp at scale 1.
    Painter.drawRoundedRect(QRectF(0.5, 0.5, 35, 143), 2, 2);
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(QColor(16, 64, 208));
    Painter.drawRect(QRectF(3, 3, 30, 14));
    Painter.setBrush(Qt::white);
    Painter.drawRect(QRectF(6, 9, 18, 2));
    Painter.setPen(QPen(QColor(120, 120, 120), 1.5, Qt::SolidLine, Qt::RoundCap));
    const int Lengths[] = {26, 20, 24, 14, 26, 22, 18, 26, 12, 24, 20};
    qreal Y = 24;
    for (int Length : Lengths) {
        Painter.drawLine(QPointF(5, Y), QPointF(5 + Length, Y));
        Y += 6;
    }
    Painter.setPen(QPen(QColor(90, 90, 90), 1));
    const QColor Marks[] = {QColor(70, 70, 70), QColor(0, 143, 59), QColor(240, 128, 64)};
    for (int I = 0; I < 3; ++I) {
        Painter.setBrush(Marks[I]);
        Painter.drawRect(QRectF(5.5 + 9 * I, 93.5, 7, 7));
    }
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(QColor(30, 30, 30));
    // Even indices are dark bars and odd indices are gaps; X moves on by every entry, so the 22
    // units of widths cover x 5 to 27.
    const qreal Bars[] = {1, 2, 1, 1, 3, 1, 2, 1, 1, 2, 3, 1, 1, 2};
    qreal X = 5;
    for (std::size_t I = 0; I < std::size(Bars); ++I) {
        if (I % 2 == 0)
            Painter.drawRect(QRectF(X, 108, Bars[I], 28));
        X += Bars[I];
    }
}

// Our own mark: two linked rings and three bars.
void DrawLogo(QPainter& Painter) {
    Painter.setBrush(Qt::NoBrush);
    Painter.setPen(QPen(QColor(16, 64, 208), 5));
    Painter.drawEllipse(QPointF(20, 21), 14, 14);
    Painter.setPen(QPen(Orange, 5));
    Painter.drawEllipse(QPointF(38, 21), 14, 14);
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(QColor(80, 80, 80));
    const qreal Lengths[] = {58, 46, 34};
    for (int I = 0; I < 3; ++I)
        Painter.drawRoundedRect(QRectF(60, 9 + 10 * I, Lengths[I], 5), 2.5, 2.5);
}

// Used once per picture: the builder keeps only a raw pointer to the panel and never deletes it,
// so the returned panel belongs to Parent or, when Parent is null, to the caller.
class TBuilder {
public:
    TBuilder(TPictureVersion Version, QWidget* Parent)
        : FVersion(Version), FSuffix(Suffix(Version)), FPanel(new QFrame(Parent)) {
        FPanel->setObjectName(QStringLiteral("pImageV") + FSuffix);
        FPanel->setFrameShape(QFrame::NoFrame);
        // The size matches the rails, which run along the full width and height.
        FPanel->setFixedSize(449, 209);
        FPanel->setFocusPolicy(Qt::NoFocus);
    }

    // The order is the paint order: the body overlaps the rails, the dark zones lie under the
    // connector captions, and the plug is drawn after the connectors.
    QWidget* Build() {
        Rails();
        Body();
        Zones();
        Pictures();
        for (const TConnectorDef& Connector : Connectors(FVersion))
            BuildConnector(Connector);
        if (FVersion == TPictureVersion::V51)
            Plug();
        Indicators();
        SwitchBank();
        return FPanel;
    }

private:
    bool Old() const { return FVersion == TPictureVersion::V10; }

    // The version suffix is appended to Name here. A PenWidth of 0 draws no outline at all (see
    // TShape::paintEvent).
    TShape* Shape(const QString& Name, TShapeKind Kind, const QRect& Rect, const QColor& Fill,
                  const QColor& Pen, qreal PenWidth = 1, TShading Shading = TShading::Flat,
                  const QString& Hint = {}) {
        auto* Item = new TShape(Kind, FPanel);
        Item->setObjectName(Name + FSuffix);
        Item->setGeometry(Rect);
        Item->SetBrush(Fill, Shading);
        Item->SetPen(Pen, PenWidth);
        Item->setToolTip(Hint);
        return Item;
    }

    // The text colour goes through the palette's WindowText role, which QLabel uses for its text.
    QLabel* Caption(const QString& Name, const QString& Text, const QRect& Rect, const QFont& Font,
                    const QColor& Colour, Qt::Alignment Alignment, const QString& Hint = {}) {
        auto* Label = new QLabel(Text, FPanel);
        Label->setObjectName(Name + FSuffix);
        Label->setGeometry(Rect);
        Label->setFont(Font);
        QPalette Palette = Label->palette();
        Palette.setColor(QPalette::WindowText, Colour);
        Label->setPalette(Palette);
        Label->setAlignment(Alignment);
        Label->setFocusPolicy(Qt::NoFocus);
        Label->setToolTip(Hint);
        return Label;
    }

    // Four metal bars make a frame: the top and bottom bars are 10 high, the sides 8 wide.
    void Rails() {
        const QColor Edge(130, 130, 130);
        Shape("shRailTop", TShapeKind::Rectangle, {0, 0, 449, 10}, Silver, Edge, 1,
              TShading::Metal);
        Shape("shRailBottom", TShapeKind::Rectangle, {0, 199, 449, 10}, Silver, Edge, 1,
              TShading::Metal);
        Shape("shRailLeft", TShapeKind::Rectangle, {0, 0, 8, 209}, Silver, Edge, 1,
              TShading::Metal);
        Shape("shRailRight", TShapeKind::Rectangle, {441, 0, 8, 209}, Silver, Edge, 1,
              TShading::Metal);
    }

    void Body() {
        // V10 gets a slightly darker grey body than the later versions.
        const QColor Fill = Old() ? QColor(224, 224, 224) : QColor(240, 240, 240);
        Shape("shBody", TShapeKind::RoundRect, {28, 7, 393, 195}, Fill, QColor(150, 150, 150))
            ->SetRadius(6);
    }

    // Dark ground for the white captions beside the pins and of the isolation zones.
    void Zones() {
        // 6 * 17 + 2 * 3 = 108, the same height BuildConnector gives a six-pin line connector, so
        // each legend lines up with its connector.
        const int LineHeight = 6 * PinPitch + 2 * ConnectorPad;
        // V30 puts 28-wide legends between each connector and the body, where BuildConnector
        // places the pin captions at x 48 and 376.
        if (FVersion == TPictureVersion::V30) {
            Shape("shALegend", TShapeKind::RoundRect, {46, LineConnectorTop, 28, LineHeight}, Dark,
                  Dark, 0);
            Shape("shBLegend", TShapeKind::RoundRect, {375, LineConnectorTop, 28, LineHeight}, Dark,
                  Dark, 0);
            Shape("shCfgLegend", TShapeKind::RoundRect,
                  {375, 14, 28, 3 * PinPitch + 2 * ConnectorPad}, Dark, Dark, 0);
        }
        // Only V51 goes on to draw the wider isolation zones and their captions.
        if (FVersion != TPictureVersion::V51)
            return;
        const QFont Font = CaptionFont(8, false, true);
        const int ZoneTop = 64;
        // 88 + 108 - 64 = 132, so each zone ends at y 196, level with the bottom of the line
        // connectors.
        const int ZoneHeight = LineConnectorTop + LineHeight - ZoneTop;
        Shape("shIsoA", TShapeKind::RoundRect, {30, ZoneTop, 44, ZoneHeight}, Dark, Dark, 0);
        Shape("shIsoB", TShapeKind::RoundRect, {375, ZoneTop, 44, ZoneHeight}, Dark, Dark, 0);
        Shape("shIsoCfg", TShapeKind::RoundRect, {375, 12, 44, 48}, Dark, Dark, 0);
        Caption("lIsoA", QStringLiteral("Isolated I."), {30, ZoneTop + 3, 44, 14}, Font, Qt::white,
                Qt::AlignCenter);
        Caption("lIsoB", QStringLiteral("Isolated II."), {375, ZoneTop + 3, 44, 14}, Font,
                Qt::white, Qt::AlignCenter);
        Caption("lIsoCfg", QStringLiteral("Isolated III."), {375, 44, 44, 14}, Font, Qt::white,
                Qt::AlignCenter);
    }

    void Pictures() {
        const QSizeF LabelSize(36, 144);
        const QSizeF LogoSize(120, 42);
        // The V10 rectangles are much narrower than the 36-wide design size, and the V10 logo is
        // 51 high against 42; TVectorPicture scales each axis on its own, so these drawings come
        // out squeezed or stretched.
        const QRect Left = Old() ? QRect(50, 32, 17, 145) : QRect(78, 33, 36, 143);
        const QRect Right = Old() ? QRect(382, 32, 16, 145) : QRect(335, 32, 37, 144);
        const QRect Logo = Old() ? QRect(120, 88, 120, 51) : QRect(120, 92, 120, 42);
        Picture("imLabelLeft", LabelSize, DrawLabel, Left);
        Picture("imLabelRight", LabelSize, DrawLabel, Right);
        Picture("imLogo", LogoSize, DrawLogo, Logo);
        if (!Old()) {
            // QRect::bottom() is y + height - 1, so the name starts at 92 + 41 + 5 = 138, under
            // the logo; word wrap lets it break over the 120-pixel width.
            QLabel* Name = Caption("lDeviceName", QStringLiteral("Enhanced RS485/RS422 repeater"),
                                   {Logo.x(), Logo.bottom() + 5, Logo.width(), 28},
                                   CaptionFont(9, true), Orange, Qt::AlignHCenter | Qt::AlignTop);
            Name->setWordWrap(true);
        }
    }

    void Picture(const QString& Name, const QSizeF& DesignSize, TVectorPicture::TDraw Draw,
                 const QRect& Rect) {
        auto* Item = new TVectorPicture(DesignSize, std::move(Draw), FPanel);
        Item->setObjectName(Name + FSuffix);
        Item->setGeometry(Rect);
    }

    // Each pin gets a contact square and a slotted screw head, plus a caption on V30 and V51.
    void BuildConnector(const TConnectorDef& Connector) {
        const int Count = static_cast<int>(Connector.Pins.size());
        const int X = Connector.Right ? RightConnectorX : LeftConnectorX;
        Shape(QStringLiteral("sh%1Body").arg(QLatin1String(Connector.Code)), TShapeKind::RoundRect,
              {X, Connector.Top, ConnectorWidth, Count * PinPitch + 2 * ConnectorPad},
              QColor(96, 176, 80), QColor(40, 112, 32))
            ->SetRadius(2);
        const QFont Font = CaptionFont(8, false);
        for (int Pin = 1; Pin <= Count; ++Pin) {
            const TPinDef& Def = Connector.Pins[static_cast<std::size_t>(Pin - 1)];
            // A right-side connector is turned round: with six pins, pin 1 goes to row 5. Pin 3 on
            // the left A connector lands at RowTop 88 + 3 + 2 * 17 = 125.
            const int Row = Connector.Right ? Count - Pin : Pin - 1;
            const int RowTop = Connector.Top + ConnectorPad + Row * PinPitch;
            // The wire enters from the outer edge; the screw is further in.
            const QRect Contact(Connector.Right ? X + 20 : X + 3, RowTop + 3, 11, 11);
            const QRect Head(Connector.Right ? X + 3 : X + 18, RowTop + 2, 13, 13);
            const QString Hint = QString::fromUtf8(Def.Hint);
            Shape(PinName(Connector.Code, Pin, "Contact", {}), TShapeKind::Rectangle, Contact,
                  QColor(68, 146, 60), PinBorder, 1, TShading::Flat, Hint);
            Shape(PinName(Connector.Code, Pin, "Head", {}), TShapeKind::Ellipse, Head, Silver,
                  PinBorder, 1, TShading::Metal, Hint)
                ->SetSlotted(true);
            // V10 has no caption field, so its pins stay without text.
            const char* Text = FVersion == TPictureVersion::V30   ? Def.Caption30
                               : FVersion == TPictureVersion::V51 ? Def.Caption51
                                                                  : nullptr;
            if (!Text)
                continue;
            // These rectangles fall inside the V30 legends and the V51 isolation zones, which is
            // why the text is white.
            const QRect Where = Connector.Right ? QRect(376, RowTop, 26, PinPitch)
                                                : QRect(48, RowTop, 26, PinPitch);
            Caption(QStringLiteral("l%1Pin%2").arg(QLatin1String(Connector.Code)).arg(Pin),
                    QLatin1String(Text), Where, Font, Qt::white,
                    (Connector.Right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        }
    }

    // A small socket for the configuration cable.
    void Plug() {
        // Only V51 calls this; it replaces the Cfg screw terminal that Connectors leaves out for
        // that version.
        Shape("shCfgPlug", TShapeKind::RoundRect, {409, 16, 28, 24}, Silver, QColor(90, 90, 90), 1,
              TShading::Metal);
        Shape("shCfgPlugOpening", TShapeKind::RoundRect, {413, 20, 20, 16}, QColor(40, 40, 40),
              QColor(20, 20, 20))
            ->SetRadius(2);
        Shape("shCfgPlugTongue", TShapeKind::Rectangle, {416, 26, 14, 4}, QColor(210, 210, 210),
              QColor(120, 120, 120));
    }

    // Each LED is 12 wide with its caption 15 to the right of its x. X then moves on by 15, the
    // measured caption width and an 8-pixel gap, so the spacing follows the text, which differs
    // between V10 and the later versions.
    void Indicators() {
        const QFont Font = CaptionFont(9, true);
        int X = 122;
        for (const TLedDef& Led : Leds) {
            const QString Hint = QString::fromUtf8(Led.Hint);
            const QString Text = QLatin1String(Old() ? Led.Caption10 : Led.Caption30);
            const bool Power = QLatin1String(Led.Code) == QLatin1String("Power");
            // V10 shows every caption in green; later versions keep green only for Power and show
            // the rest in orange.
            const QColor Colour = Old() || Power ? Green : Orange;
            Shape(Name("shLed", Led.Code, "", {}), TShapeKind::Ellipse, {X, 20, 12, 12}, Led.Colour,
                  Led.Colour.darker(190), 1, TShading::Lamp, Hint);
            // The extra 4 pixels leave room past the measured advance so the bold text is not
            // clipped.
            const int Width = QFontMetrics(Font).horizontalAdvance(Text) + 4;
            Caption(Name("lLed", Led.Code, "", {}), Text, {X + 15, 19, Width, 14}, Font, Colour,
                    Qt::AlignLeft | Qt::AlignVCenter, Hint);
            X += 15 + Width + 8;
        }
    }

    // The upper block holds two rows (2 * 15 + 4 = 34 high, y 56 to 89) and the lower block four
    // (64 high, y 104 to 167). The Upper flags in Switches must give exactly two upper and four
    // lower entries to fill them.
    void SwitchBank() {
        constexpr int BlockX = 246;
        constexpr int BlockWidth = 24;
        constexpr int Pitch = 15;
        constexpr int UpperTop = 56;
        constexpr int LowerTop = 104;
        constexpr int CaptionX = BlockX + BlockWidth + 4;
        constexpr int CaptionWidth = 54;
        const QRect Upper(BlockX, UpperTop, BlockWidth, 2 * Pitch + 4);
        const QRect Lower(BlockX, LowerTop, BlockWidth, 4 * Pitch + 4);
        // Upper.right() is 269 and the caption strip ends at 274 + 54 = 328, so the right edge
        // moves out by 59. The frame covers x 242 to 328 and y 52 to 93, around the upper block
        // and its captions.
        const QRect FrameRect = Upper.adjusted(-4, -4, CaptionX + CaptionWidth - Upper.right(), 4);
        // V10 draws no frame; V30 gets a pale frame and V51 a solid orange one.
        if (FVersion == TPictureVersion::V30)
            Shape("shSwitchFrame", TShapeKind::RoundRect, FrameRect, QColor(255, 244, 232),
                  QColor(255, 69, 0), 2)
                ->SetRadius(6);
        else if (FVersion == TPictureVersion::V51)
            Shape("shSwitchFrame", TShapeKind::RoundRect, FrameRect, QColor(230, 104, 30),
                  QColor(200, 84, 20))
                ->SetRadius(6);
        for (const auto& [Block, Rect] :
             {std::pair("shSwitchBlockUpper", Upper), std::pair("shSwitchBlockLower", Lower)})
            Shape(QLatin1String(Block), TShapeKind::Rectangle, Rect, QColor(16, 64, 208), Navy);

        const QFont Font = CaptionFont(9, true);
        int UpperRow = 0;
        int LowerRow = 0;
        for (const TSwitchDef& Switch : Switches) {
            // Rows follow table order within each block: Imp485B at y 58 and Imp422B at 73;
            // Imp485A at 106, Imp422A at 121, Config at 136 and Reserved at 151.
            const int RowTop = (Switch.Upper ? UpperTop + 2 + Pitch * UpperRow++
                                             : LowerTop + 2 + Pitch * LowerRow++);
            const QString Hint = QString::fromUtf8(Switch.Hint);
            const QRect Slot(BlockX + 3, RowTop + 3, BlockWidth - 6, 9);
            // The slot runs from x 249 to 266, so the lever sits at 258 to 265 when OtherEnd is
            // set and at 250 to 257 otherwise.
            const int LeverX = Switch.OtherEnd ? Slot.right() - 8 : Slot.x() + 1;
            Shape(Name("shSwitch", Switch.Code, "Slot", {}), TShapeKind::Rectangle, Slot, Silver,
                  Navy, 1, TShading::Metal, Hint);
            Shape(Name("shSwitch", Switch.Code, "Lever", {}), TShapeKind::Rectangle,
                  {LeverX, Slot.y() + 1, 8, 7}, Qt::white, Navy, 1, TShading::Flat, Hint);
            // Captions beside the upper block turn white only on V51, whose orange frame lies
            // behind them; on V30's pale frame they stay orange.
            const bool OnFrame = Switch.Upper && FVersion == TPictureVersion::V51;
            Caption(Name("lSwitch", Switch.Code, "", {}),
                    QLatin1String(Old() ? Switch.Caption10 : Switch.Caption30),
                    {CaptionX, RowTop, CaptionWidth, Pitch}, Font,
                    OnFrame ? QColor(Qt::white)
                    : Old() ? Green
                            : Orange,
                    Qt::AlignLeft | Qt::AlignVCenter);
        }
    }

    TPictureVersion FVersion;
    QString FSuffix;
    QFrame* FPanel;
};

} // namespace

QWidget* CreateDevicePicture(TPictureVersion Version, QWidget* Parent) {
    return TBuilder(Version, Parent).Build();
}

TShape::TShape(TShapeKind Kind, QWidget* Parent) : QWidget(Parent), FKind(Kind) {
    setFocusPolicy(Qt::NoFocus);
}

// Each setter calls update(), so a change made after the widget is shown is repainted.
void TShape::SetPen(const QColor& Colour, qreal Width) {
    FPenColour = Colour;
    FPenWidth = Width;
    update();
}

void TShape::SetBrush(const QColor& Colour, TShading Shading) {
    FColour = Colour;
    FShading = Shading;
    update();
}

void TShape::SetRadius(qreal Radius) {
    FRadius = Radius;
    update();
}

void TShape::SetSlotted(bool Slotted) {
    FSlotted = Slotted;
    update();
}

// Insetting by half the pen width keeps the whole stroke inside the widget; a 2-wide pen insets by
// 1 on each side.
void TShape::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    Painter.setRenderHint(QPainter::Antialiasing);
    const qreal Half = FPenWidth / 2;
    const QRectF Area = QRectF(rect()).adjusted(Half, Half, -Half, -Half);

    QBrush Brush(FColour);
    if (FShading == TShading::Metal) {
        // Lit along the long side, as a rolled bar is.
        QLinearGradient Gradient(0, 0, width() < height() ? 1 : 0, width() < height() ? 0 : 1);
        Gradient.setCoordinateMode(QGradient::ObjectMode);
        Gradient.setColorAt(0, FColour.lighter(122));
        Gradient.setColorAt(0.45, FColour);
        Gradient.setColorAt(1, FColour.darker(130));
        Brush = QBrush(Gradient);
    } else if (FShading == TShading::Lamp) {
        // The centre is in the middle with radius 0.5, and the focal point at 0.35 moves the
        // highlight toward the upper left.
        QRadialGradient Gradient(0.5, 0.5, 0.5, 0.35, 0.35);
        Gradient.setCoordinateMode(QGradient::ObjectMode);
        // The shine is 35% of the colour blended with 65% white: for the Power LED's (0, 245, 0),
        // green becomes about 0.99 while red and blue become 0.65.
        const QColor Shine =
            QColor::fromRgbF(0.35f * FColour.redF() + 0.65f, 0.35f * FColour.greenF() + 0.65f,
                             0.35f * FColour.blueF() + 0.65f);
        Gradient.setColorAt(0, Shine);
        Gradient.setColorAt(0.5, FColour);
        Gradient.setColorAt(1, FColour.darker(125));
        Brush = QBrush(Gradient);
    }
    Painter.setBrush(Brush);
    // Qt would draw a width-0 pen as a cosmetic one-pixel line, so zero is mapped to no pen.
    Painter.setPen(FPenWidth > 0 ? QPen(FPenColour, FPenWidth) : QPen(Qt::NoPen));
    switch (FKind) {
    case TShapeKind::Rectangle:
        Painter.drawRect(Area);
        break;
    case TShapeKind::RoundRect:
        Painter.drawRoundedRect(Area, FRadius, FRadius);
        break;
    case TShapeKind::Ellipse:
        Painter.drawEllipse(Area);
        break;
    }
    // The slot is a diagonal from lower left to upper right. For a 13x13 head the area is 12x12,
    // so Reach is 3.6 and the pen is max(1.2, 1.44) = 1.44.
    if (FSlotted) {
        const QPointF Centre = Area.center();
        const qreal Reach = 0.3 * std::min(Area.width(), Area.height());
        Painter.setPen(QPen(FPenColour, std::max<qreal>(1.2, 0.12 * Area.width()), Qt::SolidLine,
                            Qt::RoundCap));
        Painter.drawLine(Centre + QPointF(-Reach, Reach), Centre + QPointF(Reach, -Reach));
    }
}

TVectorPicture::TVectorPicture(const QSizeF& DesignSize, TDraw Draw, QWidget* Parent)
    : QWidget(Parent), FDesignSize(DesignSize), FDraw(std::move(Draw)) {
    setFocusPolicy(Qt::NoFocus);
}

void TVectorPicture::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    Painter.setRenderHint(QPainter::Antialiasing);
    // The two axes scale separately, so aspect is not kept: the V10 left label, 17x145 from a
    // 36x144 design, scales by about 0.47 across and 1.007 down.
    Painter.scale(width() / FDesignSize.width(), height() / FDesignSize.height());
    FDraw(Painter);
}
