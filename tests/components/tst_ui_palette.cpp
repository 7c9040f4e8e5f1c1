#include "components/ui_palette.h"

#include <QtTest>

class TstUiPalette : public QObject
{
    Q_OBJECT
private slots:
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
        QVERIFY2(std::abs(ui::contrastRatio(a, b) - ratio) < 0.01,
                 qPrintable(QString::number(ui::contrastRatio(a, b))));
        QCOMPARE(ui::contrastRatio(a, b), ui::contrastRatio(b, a));
    }

    void everyTextReadsAtAA()
    {
        QVERIFY(ui::textColours().size() > 10);
        for (const ui::TextOnBackground &pair : ui::textColours()) {
            const double ratio = ui::contrastRatio(pair.text, pair.background);
            QVERIFY2(ratio >= 4.5,
                     qPrintable(QStringLiteral("%1: %2 on %3 is %4:1")
                                    .arg(pair.use, pair.text.name(), pair.background.name())
                                    .arg(ratio, 0, 'f', 2)));
        }
    }
};

QTEST_MAIN(TstUiPalette)
#include "tst_ui_palette.moc"
