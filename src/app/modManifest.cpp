#include "app/modManifest.h"

#include "app/AppearanceSetup.h"
#include "app/BuildConfig.h"
#include "app/WindowPlacement.h"
#include "app/frmMain.h"

#include <QApplication>
#include <QIcon>

namespace modManifest {

int StartUp(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QLatin1String(BuildConfig::ApplicationTitle));
    QApplication::setApplicationVersion(QStringLiteral("%1.%2.%3")
                                            .arg(BuildConfig::VersionMajor)
                                            .arg(BuildConfig::VersionMinor)
                                            .arg(BuildConfig::VersionRevision));
    QIcon icon;
    for (const char *size : {"16", "24", "32"})
        icon.addFile(QStringLiteral(":/quendal/icon-%1.png").arg(QLatin1String(size)));
    QApplication::setWindowIcon(icon);
    applyAppearance(app);

    frmMain window;
    window.setWindowIcon(icon);
    window.Form_Load();
    centreOnScreen(&window);
    window.show();
    return app.exec();
}

} // namespace modManifest
