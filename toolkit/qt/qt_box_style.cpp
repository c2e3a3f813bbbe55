#include "qt_box_style.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>
#include <algorithm>
#include <cmath>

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
        // Drawn aside first, to see what the style made of the outline.
        const qreal ratio = painter->device()->devicePixelRatioF();
        QImage drawn((option->rect.size() * ratio), QImage::Format_ARGB32_Premultiplied);
        drawn.setDevicePixelRatio(ratio);
        drawn.fill(Qt::transparent);
        {
            QPainter aside(&drawn);
            aside.translate(-option->rect.topLeft());
            QProxyStyle::drawPrimitive(element, option, &aside, widget);
        }
        painter->drawImage(option->rect.topLeft(), drawn);

        const QColor window = option->palette.color(QPalette::Window);
        // The outline is the band of two device pixels along the box's edge; its most visible
        // pixel, seen over the window, is what the user sees of it.
        QColor outline = window;
        double best = 1.0;
        const int band = std::max(2, int(std::lround(2 * ratio)));
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                if (x >= band && y >= band && x < drawn.width() - band && y < drawn.height() - band)
                    continue;
                const QColor pixel = drawn.pixelColor(x, y);
                const QColor seen = blend(window, QColor(pixel.red(), pixel.green(), pixel.blue()), pixel.alphaF());
                const double ratio_here = contrast(seen, window);
                if (ratio_here > best) {
                    best = ratio_here;
                    outline = seen;
                }
            }
        const bool focus_shown = (option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange);
        const double needed = focus_shown ? needed_focus_contrast : needed_contrast;
        if (best >= needed)
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        // One pixel wide at the box's edge, as the style's own outline.
        painter->setPen(QPen(mended_outline(outline, option->palette, needed), 1.0));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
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
