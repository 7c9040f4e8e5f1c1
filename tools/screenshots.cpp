// Renders the main window's pages in both languages to PNG files, on the offscreen platform.
//   tavolin_screenshots OUTPUT_DIR

#include "components/animated_indexed_stack.h"
#include "components/side_rail.h"
#include "main/home_page.h"
#include "main/tavolin_app.h"
#include "utils/localization.h"
#include "utils/settings.h"
#include "utils/ui_font.h"
#include "utils/url_launcher.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(TAVOLIN_VERSION));
    QApplication::setFont(uiFont(14));
    const QString output = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    QDir().mkpath(output);
    QTemporaryDir settingsDir;
    Settings::useFile(settingsDir.filePath(QStringLiteral("settings.ini")));

    TavolinApp window(QString(), std::make_shared<UrlLauncher>());
    window.resize(1500, 864);
    window.show();
    const QList<std::pair<int, QString>> pages{{0, QStringLiteral("devices")}, {1, QStringLiteral("coding")}};
    for (const QString &locale : Localization::supportedLocales()) {
        Localization::instance().setLocale(locale);
        for (const auto &[index, name] : pages) {
            QTest::mouseClick(window.homePage()->sideRail()->stopWidgets()[index], Qt::LeftButton);
            QTest::qWait(2 * AnimatedIndexedStack::kFadeMs + 200);
            const QString file = QStringLiteral("%1/%2-%3.png").arg(output, name, locale);
            if (!window.grab().save(file)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                return 1;
            }
            std::printf("%s\n", qPrintable(file));
        }
    }
    return 0;
}
