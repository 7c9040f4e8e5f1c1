/*
 * Checks that the colours of the interface can be read. The contrast formula is tested first on
 * known values, then applied to every pair in the palette table; after that the style sheets built
 * from these pairs are searched for their colours. The last test shows a real tooltip and looks at
 * its pixels, since style sheets inherited from other widgets could recolour it.
 */
#include "components/brand_colors.h"
#include "components/ui_palette.h"
#include "components/ui_style.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QtTest>

class TstUiPalette : public QObject
{
    Q_OBJECT
private slots:
    // The ratio is (L1 + 0.05) / (L2 + 0.05) with the lighter luminance on top. Black on white
    // gives 1.05 / 0.05 = 21, the largest possible, and equal colours give 1, the smallest. The
    // orange has a luminance of about 0.392, so white on it gives 1.05 / 0.442, about 2.38.
    void contrastRatio_data()
    {
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("ratio");
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("same colour") << QColor(0x80, 0x40, 0x20) << QColor(0x80, 0x40, 0x20) << 1.0;
        // The grey pair the dialogs used to have, and white on the brand orange.
        QTest::newRow("#87979e on #eeeeee")
            << QColor(0x87, 0x97, 0x9e) << QColor(0xee, 0xee, 0xee) << 2.60;
        QTest::newRow("white on orange") << QColor(Qt::white) << QColor(0xf0, 0x92, 0x24) << 2.38;
    }

    void contrastRatio()
    {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, ratio);
        // The expected values are rounded to two decimals, hence the tolerance.
        QVERIFY2(std::abs(ui::contrastRatio(a, b) - ratio) < 0.01,
                 qPrintable(QString::number(ui::contrastRatio(a, b))));
        // The order of text and background must not matter.
        QCOMPARE(ui::contrastRatio(a, b), ui::contrastRatio(b, a));
    }

    // Every pair the widgets draw text in, at the WCAG AA minimum of its kind. Only a logotype
    // goes without one.
    void everyPairReadsAtAA()
    {
        int logotypes = 0;
        for (int i = 0; i < ui::kPairCount; ++i) {
            const ui::Look &look = ui::look(ui::Pair(i));
            // The ratio is meant for opaque colours: a translucent one would appear mixed with
            // whatever lies beneath, and the computed figure would not be what the user sees.
            QVERIFY2(look.text.alpha() == 255 && look.background.alpha() == 255, look.use);
            // A pair without a requirement gets 1.0, which every ratio reaches, so the check below
            // needs no special case.
            const double needed = look.needs == ui::Contrast::Text    ? 4.5
                                  : look.needs == ui::Contrast::Large ? 3.0
                                                                      : 1.0;
            // Adds 1 for a pair that is exempt. The exact count at the end makes the test fail
            // when another pair is exempted.
            logotypes += look.needs == ui::Contrast::None;
            const double ratio = ui::contrastRatio(look.text, look.background);
            QVERIFY2(ratio >= needed, qPrintable(QStringLiteral("%1: %2 on %3 is %4:1, under %5:1")
                                                     .arg(QLatin1String(look.use), look.text.name(),
                                                          look.background.name())
                                                     .arg(ratio, 0, 'f', 2)
                                                     .arg(needed)));
        }
        QCOMPARE(logotypes, 1); // the Scratch wordmark
    }

    // The sheets of the controls carry their pair's colours, and a focus ring that shows on the
    // control's own background.
    void sheetsTakeTheirPairsColours_data()
    {
        QTest::addColumn<QString>("sheet");
        // The pair travels as an int and is cast back in the test, so the enum needs no
        // registration as a metatype.
        QTest::addColumn<int>("pair");
        QTest::newRow("label") << ui::textSheet(ui::Pair::Failure) << int(ui::Pair::Failure);
        QTest::newRow("filled button")
            << ui::buttonSheet(ui::Pair::Accent, ui::Button::Dialog) << int(ui::Pair::Accent);
        QTest::newRow("button on the focus colour")
            << ui::buttonSheet(ui::Pair::Retry, ui::Button::Regular) << int(ui::Pair::Retry);
        QTest::newRow("ghost button")
            << ui::ghostSheet(ui::Pair::Disconnect, ui::Ghost::Text) << int(ui::Pair::Disconnect);
        QTest::newRow("ghost button on dark")
            << ui::ghostSheet(ui::Pair::Rail, ui::Ghost::Text) << int(ui::Pair::Rail);
        QTest::newRow("badge") << ui::chipSheet(ui::Pair::BadgeOk, ui::Chip::Badge)
                               << int(ui::Pair::BadgeOk);
    }

    void sheetsTakeTheirPairsColours()
    {
        QFETCH(QString, sheet);
        QFETCH(int, pair);
        const ui::Look &look = ui::look(ui::Pair(pair));
        // QColor::name() gives lower-case #rrggbb, so the sheets have to write their colours in
        // that form to be found.
        QVERIFY2(sheet.contains(QStringLiteral("color: ") + look.text.name()), qPrintable(sheet));
        // A focus ring in the control's own background would not show.
        const QRegularExpressionMatch focus =
            QRegularExpression(QStringLiteral(":focus \\{[^}]*\\}")).match(sheet);
        // Sheets without a focus rule pass here; where there is one, the first is examined.
        if (focus.hasMatch())
            QVERIFY2(!focus.captured().contains(look.background.name()), qPrintable(sheet));
    }

    // Style sheets of a widget and of its parents reach its tooltip in Qt: a label's grey text on
    // a transparent background, and a parent's cream background.
    void tooltipsKeepTheirColoursWhateverTheWidgetSays()
    {
        // Applies to the whole application and stays on after this test.
        ui::applyApplicationStyle(*qApp);
        QWidget window;
        auto *panel = new QWidget;
        panel->setStyleSheet(QStringLiteral("background: #fff6e0;"));
        // Not placed in a layout, so it sits at the top left of the panel, and the point (2, 2)
        // used below lies on it.
        auto *label = new QLabel(QStringLiteral("Group 7"), panel);
        label->setStyleSheet(QStringLiteral("color: #87979e; background: transparent;"));
        label->setToolTip(QStringLiteral("Group 7 (Tavolin Blue 01)"));
        (new QVBoxLayout(&window))->addWidget(panel);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Sending the event directly asks for the tooltip at once, without moving the mouse or
        // waiting for the hover delay.
        QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), label->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(label, &hover);
        // Qt shows a tooltip in a private top-level label that can be recognised only by its
        // object name.
        const auto shownTip = [] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible())
                    return w;
            return static_cast<QWidget *>(nullptr);
        };
        QWidget *tip = nullptr;
        // The found widget is assigned inside the condition, so the retries stop with tip already
        // set.
        QTRY_VERIFY((tip = shownTip()));
        QCOMPARE(static_cast<QLabel *>(tip)->text(), label->toolTip());
        QCOMPARE(tip->palette().color(tip->foregroundRole()), QColor(Qt::white));
        const QImage shown = tip->grab().toImage();
        // Reads a pixel near the top edge, halfway across, to get the background really painted
        // and not just the one the palette claims. Comparing rgb() leaves alpha out.
        QCOMPARE(shown.pixelColor(shown.width() / 2, 2).rgb(), kBrandDark.rgb());
    }
};

QTEST_MAIN(TstUiPalette)
#include "tst_ui_palette.moc"
