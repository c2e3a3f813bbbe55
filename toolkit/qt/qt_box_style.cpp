#include "qt_box_style.h"

#include "qt_high_contrast.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QProxyStyle>
#include <QFocusFrame>
#include <QPushButton>
#include <QStyleOption>
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace toolkit::qt {

namespace {

// Non-text contrast that controls need against what surrounds them.
constexpr double needed_contrast = 3.0;
// The focused box's outline stands out more, so that a focus the style shows only by a hue
// still shows where both outlines had to be mended.
constexpr double needed_focus_contrast = 4.5;
// A style's outline just at the limit falls below it where its anti-aliased edge is laid over
// the window: the limit is held with a little to spare, and with more at a fractional scale,
// where a rounded frame's edge is blended over two pixels all round (Breeze at 1.25: 2.8:1 of a
// mended 3.3).
constexpr double headroom = 1.1;
constexpr double fractional_headroom = 1.25;
// High contrast: the theme's foreground, which stands out from its background at 7:1 or more.
constexpr double needed_high_contrast = 7.0;

double channel_luminance(unsigned value)
{
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(unsigned red, unsigned green, unsigned blue)
{
    return 0.2126 * channel_luminance(red) + 0.7152 * channel_luminance(green) + 0.0722 * channel_luminance(blue);
}

// The contrast ratio of two colours (1 to 21), from their relative luminance.
double contrast(QColor a, QColor b)
{
    const double luminance_a = luminance(unsigned(a.red()), unsigned(a.green()), unsigned(a.blue()));
    const double luminance_b = luminance(unsigned(b.red()), unsigned(b.green()), unsigned(b.blue()));
    return (std::max(luminance_a, luminance_b) + 0.05) / (std::min(luminance_a, luminance_b) + 0.05);
}

QColor blend(QColor from, QColor to, double share)
{
    const auto mix = [share](int a, int b) { return int(std::lround(a + (b - a) * share)); };
    return {mix(from.red(), to.red()), mix(from.green(), to.green()), mix(from.blue(), to.blue())};
}

// The colour nearest to the style's own outline, on the way to the window's text, that stands
// out from the window enough.
QColor mended_outline(QColor outline, const QPalette& palette, double needed)
{
    const QColor window = palette.color(QPalette::Window);
    QColor towards = palette.color(QPalette::WindowText);
    if (contrast(towards, window) < needed)
        towards = contrast(Qt::black, window) > contrast(Qt::white, window) ? QColor(Qt::black) : QColor(Qt::white);
    double low = 0.0;
    double high = 1.0;
    for (int step = 0; step < 12; ++step) {
        const double middle = (low + high) / 2;
        (contrast(blend(outline, towards, middle), window) >= needed ? high : low) = middle;
    }
    return blend(outline, towards, high);
}

QColor seen_over(QColor pixel, QColor window)
{
    return blend(window, QColor(pixel.red(), pixel.green(), pixel.blue()), pixel.alphaF());
}

// The style's outline as drawn: from each side of the image, along every row and column, the
// first band of pixels that show. It follows a rounded frame round its corners as it follows a
// square one.
struct Drawn_Outline {
    std::vector<QPoint> pixels;
    std::vector<std::pair<QPoint, int>> depths;  // each pixel with its least depth inside the edge
    QColor colour;  // the colour most of its outermost pixels have, seen over the window
};

Drawn_Outline drawn_outline(const QImage& drawn, QColor window, int band)
{
    const int width = drawn.width();
    const int height = drawn.height();
    std::vector<int> taken(std::size_t(width) * std::size_t(height), 0);  // depth + 1, 0 where none
    const auto slot = [width](int x, int y) { return std::size_t(y) * std::size_t(width) + std::size_t(x); };
    // Where the style painted: a pixel that stands apart from the window, or one painted over
    // it (an outline in the window's own colour), not a faint shadow beyond the frame.
    const auto shows = [&](int x, int y) {
        const QColor pixel = drawn.pixelColor(x, y);
        return pixel.alphaF() >= 0.5 || contrast(seen_over(pixel, window), window) >= 1.05;
    };
    std::map<QRgb, int> outermost;
    const auto walk = [&](int x, int y, int step_x, int step_y) {
        int left = band;
        for (bool inside = false; x >= 0 && y >= 0 && x < width && y < height && left > 0; x += step_x, y += step_y) {
            if (!inside && shows(x, y)) {
                inside = true;
                ++outermost[seen_over(drawn.pixelColor(x, y), window).rgb()];
            }
            if (inside) {
                int& depth = taken[slot(x, y)];
                const int here = band - left + 1;
                depth = depth == 0 ? here : std::min(depth, here);
                --left;
            }
        }
    };
    for (int y = 0; y < height; ++y) {
        walk(0, y, 1, 0);
        walk(width - 1, y, -1, 0);
    }
    for (int x = 0; x < width; ++x) {
        walk(x, 0, 0, 1);
        walk(x, height - 1, 0, -1);
    }
    Drawn_Outline outline{{}, {}, window};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (const int depth = taken[slot(x, y)]) {
                outline.pixels.emplace_back(x, y);
                outline.depths.push_back({QPoint(x, y), depth - 1});
            }
    const auto most = std::max_element(outermost.begin(), outermost.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    if (most != outermost.end())
        outline.colour = QColor::fromRgb(most->first);
    return outline;
}

// The style's outline pixels in the mended colour, each with as much of it as it had of the
// style's outline colour: the shape, its rounding and its anti-aliasing stay the style's. A
// pixel that is not of the outline (the box's fill, lighter where the outline is darker) keeps
// its colour.
void recolour(QImage& drawn, const Drawn_Outline& outline, QColor window, QColor mended)
{
    const QColor style = outline.colour;
    const double towards[3] = {double(style.red() - window.red()), double(style.green() - window.green()),
                               double(style.blue() - window.blue())};
    const double length = towards[0] * towards[0] + towards[1] * towards[1] + towards[2] * towards[2];
    if (length == 0) {
        // Drawn in the window's colour: its outermost pixels take the colour, as far as painted.
        for (const auto& [at, depth] : outline.depths)
            if (depth == 0)
                drawn.setPixelColor(at, blend(window, mended, drawn.pixelColor(at).alphaF()));
        return;
    }
    for (const QPoint& at : outline.pixels) {
        const QColor seen = seen_over(drawn.pixelColor(at), window);
        const double share = ((seen.red() - window.red()) * towards[0] + (seen.green() - window.green()) * towards[1] +
                              (seen.blue() - window.blue()) * towards[2]) /
                             length;
        if (share <= 0.1)
            continue;
        drawn.setPixelColor(at, blend(window, mended, std::min(share, 1.0)));
    }
}

// How a control's outline is to stand out.
struct Outline_Rule {
    double needed;  // its contrast against the window; 0: as the style draws it
    std::optional<QColor> colour;  // the colour it takes where it falls short, else one moved towards the text's
    bool thick;  // two rings of the colour rather than one (the focus, where every outline has the colour)
};

// High contrast: the outline one crisp ring of the foreground, and what the style blended
// into the window just inside it the background, so that nothing grey is left beside it.
void recolour_crisp(QImage& drawn, const Drawn_Outline& outline, QColor window, QColor foreground, int ring)
{
    const QColor style = outline.colour;
    const double towards[3] = {double(style.red() - window.red()), double(style.green() - window.green()),
                               double(style.blue() - window.blue())};
    const double length = towards[0] * towards[0] + towards[1] * towards[1] + towards[2] * towards[2];
    for (const auto& [at, depth] : outline.depths) {
        const QColor seen = seen_over(drawn.pixelColor(at), window);
        const double share = length == 0 ? drawn.pixelColor(at).alphaF()
                                         : ((seen.red() - window.red()) * towards[0] +
                                            (seen.green() - window.green()) * towards[1] +
                                            (seen.blue() - window.blue()) * towards[2]) / length;
        if (share <= 0.1)
            continue;
        drawn.setPixelColor(at, depth < ring ? foreground : window);
    }
}

// The focus in high contrast: the outer ring crisp, as the other outlines there (at a fractional
// scale an edge between two pixels would be a blend far below 7:1), and rings inside it up to
// width.
void recolour_thick(QImage& drawn, const Drawn_Outline& outline, QColor window, QColor mended, int width)
{
    recolour_crisp(drawn, outline, window, mended, 1);
    for (const auto& [at, depth] : outline.depths)
        if (depth >= 1 && depth < width)
            drawn.setPixelColor(at, mended);
}

// Where a fractional scale puts a control's edges between pixels, the move (under a pixel each
// way) that puts its opposite edges alike on the pixel grid, so that an anti-aliased frame is
// as wide and as soft on all four sides; kept inside the pixels Qt gives the widget (its place
// and size each rounded), which cut off whatever lies beyond. None on whole pixels.
QPointF even_edges_shift(const QRectF& device, const QRectF& widget)
{
    const auto along = [](double start, double length, double room_start, double room_length) {
        const double room_begin = std::round(room_start);
        const double room_end = room_begin + std::round(room_length);
        const double phase = (std::ceil(length - 1e-6) - length) / 2;
        double best = 0;
        bool found = false;
        for (const double to : {std::floor(start) + phase - 1, std::floor(start) + phase, std::floor(start) + phase + 1}) {
            const bool fits = to >= room_begin - 1e-6 && to + length <= room_end + 1e-6;
            if (fits && (!found || std::abs(to - start) < std::abs(best)))
                best = to - start, found = true;
        }
        return std::abs(best) < 1e-6 ? 0.0 : best;
    };
    return {along(device.left(), device.width(), widget.left(), widget.width()),
            along(device.top(), device.height(), widget.top(), widget.height())};
}

class Visible_Controls_Style final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element != PE_IndicatorCheckBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        draw_mended(true, false, option, painter, widget,
                    [&](QPainter* target) { QProxyStyle::drawPrimitive(element, option, target, widget); });
    }

    // A push button whole, its frame and focus with it: a style may draw its frame without the
    // primitive or the bevel of its own proxy (Breeze does).
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        // A button's focus drawn by a frame of its own round it (Breeze's) is its focus ring.
        const auto* frame = qobject_cast<const QFocusFrame*>(widget);
        const bool button_focus = element == CE_FocusFrame && frame && qobject_cast<const QPushButton*>(frame->widget());
        if (element != CE_PushButton && !button_focus) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        draw_mended(false, button_focus, option, painter, widget,
                    [&](QPainter* target) { QProxyStyle::drawControl(element, option, target, widget); });
    }

private:
    template <typename Draw>
    void draw_mended(bool box, bool focus_frame, const QStyleOption* option, QPainter* painter, const QWidget* widget,
                     const Draw& draw) const
    {
        const bool focus_shown =
            focus_frame || ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange));
        const qreal ratio = painter->device()->devicePixelRatioF();
        const double spare = ratio == std::round(ratio) ? headroom : fractional_headroom;
        Outline_Rule rule{0, std::nullopt, false};
        if (const auto high_contrast = desktop_high_contrast())
            rule = {needed_high_contrast, high_contrast->foreground, focus_shown};
        else if (box)
            rule.needed = spare * (focus_shown ? needed_focus_contrast : needed_contrast);
        else if (focus_shown)
            rule.needed = spare * needed_contrast;
        if (rule.needed == 0 || option->rect.isEmpty()) {
            draw(painter);
            return;
        }
        const QColor window = option->palette.color(QPalette::Window);

        // Drawn aside first, on whole device pixels, to see what the style made of the outline:
        // a copy moved by a fraction of a pixel would blur the style's clean edges.
        const QTransform placed = painter->deviceTransform();
        const QRectF room = placed.mapRect(QRectF(widget ? QRectF(widget->rect()) : QRectF(option->rect)));
        // A box only: a button's caption would move with its frame whenever the focus comes.
        const QPointF shift = box ? even_edges_shift(placed.mapRect(QRectF(option->rect)), room) : QPointF();
        const QTransform to_device = placed * QTransform::fromTranslate(shift.x(), shift.y());
        const QRect pixels = to_device.mapRect(QRectF(option->rect)).toAlignedRect();
        QImage drawn(pixels.size(), QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        drawn.setDevicePixelRatio(ratio);
        {
            QPainter aside(&drawn);
            aside.setTransform(to_device * QTransform::fromTranslate(-pixels.left(), -pixels.top()) *
                               QTransform::fromScale(1 / ratio, 1 / ratio));
            draw(&aside);
        }

        // What the user sees of the outline is the colour of its outer edge, seen over the window.
        const int ring = std::max(1, int(std::lround(ratio)));
        const Drawn_Outline outline = drawn_outline(drawn, window, rule.colour ? 2 * ring : ring);
        if (rule.thick)
            // Two logical pixels, rounded down at a fractional scale: two whole rings there
            // would reach into the room the caption fit left (1.5: 4 pixels where 3 are its due).
            recolour_thick(drawn, outline, window, *rule.colour, std::max(2, int(std::floor(2 * ratio))));
        else if (rule.colour)
            recolour_crisp(drawn, outline, window, *rule.colour, ring);
        else if (focus_shown && ratio != std::round(ratio))
            // A focus at a fractional scale: its outer edge, which falls between two pixels there,
            // crisp in its colour (or the mended one), so that the ring stands out all round.
            recolour_crisp(drawn, outline, window,
                           contrast(outline.colour, window) < rule.needed
                               ? mended_outline(outline.colour, option->palette, rule.needed)
                               : outline.colour,
                           ring);
        else if (contrast(outline.colour, window) < rule.needed)
            recolour(drawn, outline, window, mended_outline(outline.colour, option->palette, rule.needed));

        painter->save();
        painter->setWorldTransform(QTransform());
        const QTransform back = painter->deviceTransform().inverted();
        painter->drawImage(back.map(QPointF(pixels.topLeft())), drawn);
        painter->restore();
    }
};

}  // namespace

QStyle* visible_controls_style()
{
    static QStyle* style = [] {
        // A fresh instance of the application's style: a proxy owns the style it wraps.
        auto* made = new Visible_Controls_Style(QApplication::style()->name());
        made->setParent(qApp);
        return made;
    }();
    return style;
}

}  // namespace toolkit::qt
