#include "qt_box_style.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>
#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace toolkit::qt {

namespace {

// Non-text contrast that controls need against what surrounds them.
constexpr double needed_contrast = 3.0;
// The focused box's outline stands out more, so that a focus the style shows only by a hue
// still shows where both outlines had to be mended.
constexpr double needed_focus_contrast = 4.5;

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
    QColor colour;  // the colour most of its outermost pixels have, seen over the window
};

Drawn_Outline drawn_outline(const QImage& drawn, QColor window, int band)
{
    const int width = drawn.width();
    const int height = drawn.height();
    std::vector<char> taken(std::size_t(width) * std::size_t(height), 0);
    const auto slot = [width](int x, int y) { return std::size_t(y) * std::size_t(width) + std::size_t(x); };
    const auto shows = [&](int x, int y) { return contrast(seen_over(drawn.pixelColor(x, y), window), window) >= 1.05; };
    std::map<QRgb, int> outermost;
    const auto walk = [&](int x, int y, int step_x, int step_y) {
        int left = band;
        for (bool inside = false; x >= 0 && y >= 0 && x < width && y < height && left > 0; x += step_x, y += step_y) {
            if (!inside && shows(x, y)) {
                inside = true;
                ++outermost[seen_over(drawn.pixelColor(x, y), window).rgb()];
            }
            if (inside) {
                taken[slot(x, y)] = 1;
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
    Drawn_Outline outline{{}, window};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (taken[slot(x, y)])
                outline.pixels.emplace_back(x, y);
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
    if (length == 0)
        return;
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

class Visible_Box_Style final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element != PE_IndicatorCheckBox || option->rect.isEmpty()) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const QColor window = option->palette.color(QPalette::Window);
        const bool focus_shown = (option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange);
        const double needed = focus_shown ? needed_focus_contrast : needed_contrast;

        // Drawn aside first, on whole device pixels, to see what the style made of the outline:
        // a copy moved by a fraction of a pixel would blur the style's clean edges.
        const qreal ratio = painter->device()->devicePixelRatioF();
        const QTransform to_device = painter->deviceTransform();
        const QRect pixels = to_device.mapRect(QRectF(option->rect)).toAlignedRect();
        QImage drawn(pixels.size(), QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        drawn.setDevicePixelRatio(ratio);
        {
            QPainter aside(&drawn);
            aside.setTransform(to_device * QTransform::fromTranslate(-pixels.left(), -pixels.top()) *
                               QTransform::fromScale(1 / ratio, 1 / ratio));
            QProxyStyle::drawPrimitive(element, option, &aside, widget);
        }

        // What the user sees of the outline is the colour of its outer edge, seen over the window.
        const Drawn_Outline outline = drawn_outline(drawn, window, std::max(1, int(std::lround(ratio))));
        if (contrast(outline.colour, window) < needed)
            recolour(drawn, outline, window, mended_outline(outline.colour, option->palette, needed));

        painter->save();
        painter->setWorldTransform(QTransform());
        const QTransform back = painter->deviceTransform().inverted();
        painter->drawImage(back.map(QPointF(pixels.topLeft())), drawn);
        painter->restore();
    }
};

}  // namespace

QStyle* visible_box_style()
{
    static QStyle* style = [] {
        // A fresh instance of the application's style: a proxy owns the style it wraps.
        auto* made = new Visible_Box_Style(QApplication::style()->name());
        made->setParent(qApp);
        return made;
    }();
    return style;
}

}  // namespace toolkit::qt
