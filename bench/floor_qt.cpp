// The floors lptpanel is measured against, built from the same toolkit:
//   floor_qt             one empty window of the panel's size (client 3495 x 1695 twips,
//                        mapped to pixels the way the panel does it), nothing else;
//   floor_qt --controls  the same window with the panel's ten controls and captions and no
//                        logic, except that "Alle - Ein" prints one line when clicked: what
//                        Qt alone costs to show and click this layout.
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <cstdio>
#include <cstring>

namespace {

int twips_to_pixels(int twips, double dots_per_inch)
{
    return static_cast<int>(twips * dots_per_inch / 1440.0 + 0.5);
}

}  // namespace

int main(int argc, char** argv)
{
    const bool with_controls = argc > 1 && std::strcmp(argv[1], "--controls") == 0;
    QApplication application(argc, argv);
    QWidget window;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi_x = screen ? screen->logicalDotsPerInchX() : 96.0;
    const double dpi_y = screen ? screen->logicalDotsPerInchY() : 96.0;
    auto place = [&](QWidget* control, int left, int top, int width, int height) {
        control->setGeometry(twips_to_pixels(left, dpi_x), twips_to_pixels(top, dpi_y), twips_to_pixels(width, dpi_x),
                             twips_to_pixels(height, dpi_y));
    };
    window.setWindowTitle(QStringLiteral("Form1"));
    window.resize(twips_to_pixels(3495, dpi_x), twips_to_pixels(1695, dpi_y));
    if (with_controls) {
        auto* alle_ein = new QPushButton(QStringLiteral("Alle - Ein"), &window);
        place(alle_ein, 240, 360, 855, 255);
        QObject::connect(alle_ein, &QPushButton::clicked, [] {
            std::fputs("clicked\n", stdout);
            std::fflush(stdout);
        });
        place(new QPushButton(QStringLiteral("Alle - Aus"), &window), 1200, 360, 855, 255);
        for (int k = 1; k <= 8; ++k)
            place(new QCheckBox(QStringLiteral("Check1"), &window), 240 * k, 840, 255, 255);
        alle_ein->setFocus();
    }
    window.show();
    return QApplication::exec();
}
