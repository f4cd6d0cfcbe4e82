#include "app/modManifest.h"

#include <QApplication>

namespace modManifest {

int StartUp(int argc, char **argv)
{
    QApplication app(argc, argv);
    return app.exec();
}

} // namespace modManifest
