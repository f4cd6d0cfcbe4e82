#include "app/AppearanceSetup.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QStyleFactory>

namespace {
const char *const TahomaFiles[] = {
    "/usr/share/wine/fonts/tahoma.ttf",
    "/usr/share/wine/fonts/tahomabd.ttf",
};

// Wine's Tahoma is added to the program's fonts once; its family, or a plain sans font.
QString designedFamily()
{
    static const QString family = [] {
        QString found = QStringLiteral("Sans Serif");
        for (const char *file : TahomaFiles) {
            if (!QFile::exists(QLatin1String(file)))
                continue;
            const int id = QFontDatabase::addApplicationFont(QLatin1String(file));
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty())
                found = families.first();
        }
        return found;
    }();
    return family;
}
} // namespace

QFont designedFont()
{
    QFont font(designedFamily());
    font.setPointSizeF(8.25);
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Normal);
    font.setStyle(QFont::StyleNormal);
    // Every property counts as set, so none of them is taken from a font further up.
    font.setResolveMask(QFont::AllPropertiesResolved);
    return font;
}

void applyAppearance(QApplication &app)
{
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);
    app.setFont(designedFont());
}
